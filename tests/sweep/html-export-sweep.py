#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Exports every table of every shared fixture and reads each document back.

Each table of copies of ../shared/fixtures (Access files of mdb/, ace/ and index/, every
FoxPro and dBase folder of dbf/) is exported with `morvela-export` in four forms: the
default (code page 936, one table), UTF-8 in tables of one record, HTML5 in tables of
seven records with every column marked as a hyperlink column, and UTF-8 HTML5 in
tables of 1,000. Each document is decoded as a browser decodes the charset it declares
and tokenised with Python's html.parser, and must hold exactly: the head with the title,
the record-count line with the number of records the expected file lists, then tables
of at most R records (all but the last exactly R), each with the title as caption and
one header cell per column, and in the rows one cell per column whose text is the
expected value in the form the program shows it (given here from the expected file's
canonical forms, independently of the program). Link cells must point at their own
text, and only where the text is a web or mail address or a reference relative to the
page. The form's own promises are checked too: no byte-order mark, lines ended with
CR LF, the doctype and every element closed in HTML5, and nothing but the document in
the folder afterwards (no temporary file left). Last, every character of the Basic
Multilingual Plane, as a title, must read back from a page of code page 936.

usage: html-export-sweep.py MORVELA_EXPORT [FIXTURE_DIR] [--jobs=N] [--verbose]
Exit status 1 on any fault; each is printed.
"""
import concurrent.futures
import glob
import html.parser
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TITLE = "Morvela"
FORMS = [
    # name, options, rows per table (None: all in one), every text column a link
    ("cp936", [], None, False),
    ("utf8-rows1", ["--encoding", "utf-8", "--rows", "1"], 1, False),
    ("html5-rows7-links", ["--html5", "--rows", "7"], 7, True),  # every column a link column
    ("utf8-html5-rows1000", ["--encoding", "utf-8", "--html5", "--rows", "1000"], 1000, False),
]

# ---------------------------------------------------------------- value forms


def digits_of(x, precision, single):
    """Significant digits (trailing zeros dropped) and decimal exponent of x at most
    `precision` digits long, as the program rounds a Single or a Double."""
    if single:
        s = "%.*e" % (precision - 1, x)
    else:
        s = repr(x)
        mantissa, exponent = _split(s)
        if len(mantissa) <= precision:
            return mantissa, exponent
        s = "%.*e" % (precision - 1, x)
    return _split(s)


def _split(s):
    s = s.lstrip("-")
    if "e" in s:
        m, e = s.split("e")
        exponent = int(e)
    else:
        m, exponent = s, None
    if "." in m:
        whole, frac = m.split(".")
    else:
        whole, frac = m, ""
    if exponent is None:  # plain repr: 0.001, 123.5
        digits = (whole + frac).lstrip("0")
        lead = len(whole.lstrip("0"))
        if lead:
            exponent = lead - 1
        else:
            exponent = -(len(frac) - len(frac.lstrip("0"))) - 1
    else:
        digits = whole + frac
        exponent += 0
    digits = digits.rstrip("0") or "0"
    return digits, exponent


def floating_text(x, single):
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "-Infinity" if x < 0 else "Infinity"
    if x == 0:
        return "0"
    if single and abs(x) < 1e7 and x == int(x):
        return str(int(x))
    m, e = digits_of(x, 7 if single else 15, single)
    sign = "-" if x < 0 else ""
    if -5 <= e < 15:
        if e < 0:
            return sign + "0." + "0" * (-e - 1) + m
        whole = (m + "0" * (e + 1))[: e + 1]
        frac = m[e + 1 :]
        return sign + whole + ("." + frac if frac else "")
    return sign + m[0] + ("." + m[1:] if len(m) > 1 else "") + "E" + ("-" if e < 0 else "+") + "%02d" % abs(e)


def float32(s):
    return struct.unpack("<f", struct.pack("<f", float(s)))[0]


def bytes_text(n):
    return "[二进制数据 %d 字节]" % n


def hex_length(s):
    m = re.match(r"hex:([0-9a-f]*)(?:\.\.\.\((\d+) bytes\))?$", s)
    if not m:
        raise ValueError("not a hex form: " + s[:40])
    return int(m.group(2)) if m.group(2) else len(m.group(1)) // 2


def date_text(year, month, day, hour, minute, second, ms):
    """The program's date form, rounded to the second."""
    import datetime

    if ms >= 500:
        second += 1
    carry = datetime.timedelta(0)
    if second == 60:
        second = 0
        minute += 1
    if minute == 60:
        minute = 0
        hour += 1
    if hour == 24:
        hour = 0
        carry = datetime.timedelta(days=1)
    if year >= 1:
        d = datetime.date(year, month, day) + carry
        year, month, day = d.year, d.month, d.day
    has_time = (hour, minute, second) != (0, 0, 0)
    clock = "%02d:%02d:%02d" % (hour, minute, second)
    if (year, month, day) == (1899, 12, 30):
        return clock
    date = "%04d-%02d-%02d" % (year, month, day)
    return date + " " + clock if has_time else date


def parse_date(s):
    m = re.match(r"(-?\d+)-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d):(\d\d)(?:\.(\d{1,3}))?)?$", s)
    if not m:
        raise ValueError("not a date: " + s)
    y, mo, d = int(m.group(1)), int(m.group(2)), int(m.group(3))
    h, mi, se = (int(m.group(i) or 0) for i in (4, 5, 6))
    ms = int((m.group(7) or "0").ljust(3, "0"))
    return date_text(y, mo, d, h, mi, se, ms)


def access_text(value, column):
    """The cell text of an Access value in the expected file's canonical form."""
    if value is None:
        return ""
    kind = column.get("resultType", column["type"]) if column.get("calculated") else column["type"]
    if kind == 18:
        complex_kind = column.get("complex", "")
        if complex_kind == "attachment":
            return ", ".join(f["name"] for f in value)
        if complex_kind == "version-history":
            return value[-1]["value"] if value else ""
        inner = complex_kind.split(":", 1)[1] if ":" in complex_kind else "Text"
        code = {"Text": 10, "Long": 4, "Short": 3, "UnsignedByte": 2, "IEEESingle": 6, "IEEEDouble": 7}.get(inner, 10)
        return ", ".join(access_text(v, {"type": code}) for v in value)
    if kind in (10, 12):
        return value
    if kind == 1:
        return "True" if value else "False"
    if kind in (2, 3, 4, 19):
        return str(int(value))
    if kind in (5, 16):
        return value
    if kind == 6:
        return floating_text(float32(value), True)
    if kind == 7:
        return floating_text(float(value), False)
    if kind == 8:
        return parse_date(value)
    if kind in (9, 11):
        return bytes_text(hex_length(value))
    if kind == 15:
        return value
    raise ValueError("no form for type %r" % kind)


NUMBER = re.compile(r"^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")


def xbase_text(value, field, damaged):
    """The cell text of a FoxPro or dBase value in the expected file's form."""
    if value is None:
        return ""
    t = field["type"]
    if t == "C":
        return value.rstrip(" \0")
    if t in ("V", "M"):
        return value
    if t in ("N", "F"):
        if damaged or not NUMBER.match(value):
            return ""
        return floating_text(float(value), False)
    if t == "B" and field["length"] == 8:
        return floating_text(float(value), False)
    if t == "I":
        return str(int(value))
    if t == "L":
        return "True" if value else "False"
    if t in ("D", "T"):
        return parse_date(value)
    if t == "Y":
        whole, _, frac = value.partition(".")
        frac = frac.rstrip("0")
        text = whole + ("." + frac if frac else "")
        return "0" if text in ("-0", "") else text
    return bytes_text(hex_length(value))


# ---------------------------------------------------------------- decoding


def decode_gbk(data):
    """As a browser decodes a page labelled gb2312: the GBK decoder, in which 0x80 alone
    is the euro sign."""
    out = []
    i, n = 0, len(data)
    while i < n:
        b = data[i]
        if b < 0x80:
            out.append(chr(b))
            i += 1
        elif b == 0x80:
            out.append("\u20ac")
            i += 1
        elif b == 0xFF or i + 1 >= n:
            raise ValueError("byte %#x at %d starts no character" % (b, i))
        elif 0x30 <= data[i + 1] <= 0x39:
            out.append(data[i : i + 4].decode("gb18030"))
            i += 4
        else:
            out.append(data[i : i + 2].decode("gb18030"))
            i += 2
    return "".join(out)


def declared_charset(data):
    m = re.search(rb"<meta http-equiv='Content-Type' content='text/html; charset=([a-z0-9-]+)'>", data[:2000])
    return m.group(1).decode() if m else None


# What a browser makes of &#128; to &#159; (the others of them stay themselves).
WINDOWS_1252 = {n: bytes([n]).decode("cp1252") for n in range(0x80, 0xA0) if n not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)}


def character_of_reference(n):
    """A numeric reference as a browser reads it (Python's html.unescape drops
    noncharacters, which a browser keeps)."""
    if n == 0 or n > 0x10FFFF or 0xD800 <= n <= 0xDFFF:
        return "\ufffd"
    return WINDOWS_1252.get(n, chr(n))


def unescape(text):
    def one(m):
        ref = m.group(1)
        if ref.startswith("#"):
            return character_of_reference(int(ref[2:], 16) if ref[1:2] in "xX" else int(ref[1:]))
        return html.unescape(m.group(0))

    return re.sub(r"&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);", one, text)


class Tokens(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.tokens = []

    def handle_charref(self, name):
        self.handle_data(character_of_reference(int(name[1:], 16) if name[:1] in "xX" else int(name)))

    def handle_entityref(self, name):
        self.handle_data(html.unescape("&%s;" % name))

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a":  # the address as written, its references read as a browser reads them
            m = re.search(r"href='([^']*)'", self.get_starttag_text())
            if m:
                attrs["href"] = unescape(m.group(1))
        self.tokens.append(("start", tag, attrs))

    def handle_startendtag(self, tag, attrs):
        self.tokens.append(("start", tag, dict(attrs)))

    def handle_endtag(self, tag):
        self.tokens.append(("end", tag, None))

    def handle_data(self, data):
        if self.tokens and self.tokens[-1][0] == "data":
            self.tokens[-1] = ("data", None, self.tokens[-1][2] + data)
        else:
            self.tokens.append(("data", None, data))

    def handle_decl(self, decl):
        self.tokens.append(("decl", decl, None))

    def handle_comment(self, data):
        self.tokens.append(("comment", data, None))

    def handle_pi(self, data):
        self.tokens.append(("pi", data, None))

    def unknown_decl(self, data):
        self.tokens.append(("decl", data, None))


def safe_link(v):
    """Independently of the program: a web or mail address, or a reference that names
    no scheme."""
    if re.match(r" *(?i:https?://|ftp://|mailto:)", v):
        return True
    m = re.search(r"[:/?#]", v)
    return m is None or m.group(0) != ":"


class Reader:
    """Walks the tokens of one document against what it must hold."""

    def __init__(self, tokens, html5, where, faults):
        self.t = tokens
        self.i = 0
        self.html5 = html5
        self.where = where
        self.faults = faults

    def fail(self, what):
        self.faults.append("%s: %s" % (self.where, what))
        raise StopIteration

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else ("eof", None, None)

    def text(self):
        """The data up to the next tag ('' when a tag follows at once)."""
        kind, _, data = self.peek()
        if kind == "data":
            self.i += 1
            return data
        return ""

    def gap(self):
        d = self.text()
        if d.strip("\r\n") != "" or d not in ("", "\r\n"):
            self.fail("unexpected text %r at token %d" % (d[:60], self.i))

    def tag(self, kind, name, attrs=None):
        self.gap()
        k, n, a = self.peek()
        if k != kind or n != name:
            self.fail("expected %s %s, found %s %s %r at token %d" % (kind, name, k, n, (a or "")[:60] if isinstance(a, str) else a, self.i))
        if attrs is not None and a != attrs:
            self.fail("<%s> has %r, expected %r" % (name, a, attrs))
        self.i += 1

    def at(self, kind, name):
        j = self.i
        if j < len(self.t) and self.t[j][0] == "data" and self.t[j][2] in ("\r\n", ""):
            j += 1
        return j < len(self.t) and self.t[j][0] == kind and self.t[j][1] == name


def check_document(data, form, expected, where, faults):
    """expected: dict(title, headers, rows (lists of cell texts), links (bools per column),
    count)."""
    name, _, rows_per_table, _ = form
    html5 = "html5" in name
    utf8 = "utf8" in name
    if data.startswith(b"\xef\xbb\xbf"):
        faults.append(where + ": starts with a byte-order mark")
    charset = declared_charset(data)
    if charset != ("utf-8" if utf8 else "gb2312"):
        faults.append("%s: declares charset %r" % (where, charset))
        return
    try:
        text = data.decode("utf-8") if utf8 else decode_gbk(data)
    except (UnicodeDecodeError, ValueError) as e:
        faults.append("%s: the bytes are not %s: %s" % (where, charset, e))
        return
    if not text.endswith("</html>\r\n"):
        faults.append(where + ": does not end with </html> CR LF")
    if re.search(r"(?<!\r)\n", text) and not any("\n" in c for r in expected["rows"] for c in r):
        faults.append(where + ": a line ends without CR")
    p = Tokens()
    p.feed(text)
    p.close()
    r = Reader(p.tokens, html5, where, faults)
    try:
        if html5:
            k, n, _ = r.peek()
            if k != "decl" or n.lower() != "doctype html":
                r.fail("no doctype")
            r.i += 1
        r.tag("start", "html")
        r.tag("start", "head")
        r.tag("start", "title")
        if r.text() != expected["title"]:
            r.fail("title differs")
        r.tag("end", "title")
        r.tag("start", "meta", {"http-equiv": "Content-Type", "content": "text/html; charset=" + charset})
        r.tag("end", "head")
        r.tag("start", "body")
        r.tag("start", "p")
        count = r.text()
        if count != " 共有%d条记录!!!%s" % (expected["count"], "" if html5 else "\r\n"):
            r.fail("record count line %r, expected %d" % (count, expected["count"]))
        if html5:
            r.tag("end", "p")
        rows = expected["rows"]
        per = rows_per_table or max(1, len(rows))
        for start in range(0, len(rows), per):
            table = rows[start : start + per]
            attrs = (
                {"border": "1", "style": "margin-left:auto;margin-right:auto"}
                if html5
                else {"border": "1", "align": "center"}
            )
            r.tag("start", "table", attrs)
            r.tag("start", "caption")
            if r.text() != expected["title"]:
                r.fail("caption differs in the table from record %d" % start)
            r.tag("end", "caption")
            if html5:
                r.tag("start", "tr")
            for h in expected["headers"]:
                r.tag("start", "th")
                got = r.text()
                if got != h:
                    r.fail("header %r, expected %r" % (got, h))
                r.tag("end", "th")
            if html5:
                r.tag("end", "tr")
            for n_row, row in enumerate(table, start):
                r.tag("start", "tr")
                for c, want in enumerate(row):
                    r.tag("start", "td")
                    if r.peek()[0] == "start" and r.peek()[1] == "a":
                        href = r.peek()[2].get("href")
                        r.i += 1
                        got = r.text()
                        r.tag("end", "a")
                        if not expected["links"][c]:
                            r.fail("record %d column %d is a link in a column not marked" % (n_row, c))
                        if href != got or not safe_link(href):
                            r.fail("record %d column %d links to %r" % (n_row, c, href))
                        if want == "" and got == "":
                            pass
                    else:
                        got = r.text()
                        if expected["links"][c] and want and safe_link(want):
                            r.fail("record %d column %d: %r is no link" % (n_row, c, want[:60]))
                    if not same_text(got, want, expected["inexact"].get((n_row, c), False)):
                        at = next((k for k, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
                        r.fail("record %d column %d differs from character %d: %r, expected %r" % (
                            n_row, c, at, got[at : at + 60], want[at : at + 60]))
                    r.tag("end", "td")
                if html5:
                    r.tag("end", "tr")
            r.tag("end", "table")
        r.tag("end", "body")
        r.tag("end", "html")
        r.gap()
        if r.i != len(r.t):
            r.fail("tokens after </html>")
    except StopIteration:
        pass


def same_text(got, want, inexact):
    if got == want:
        return True
    if not inexact or len(got) != len(want):
        return False
    return all(g == w or w == "\ufffd" for g, w in zip(got, want))


# ---------------------------------------------------------------- the work


def run(cmd, cwd=None):
    p = subprocess.run(cmd, capture_output=True, cwd=cwd)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def access_tables(root):
    for sub in ("mdb", "ace", "index"):
        for path in sorted(glob.glob(os.path.join(root, sub, "*"))):
            stem = os.path.splitext(os.path.basename(path))[0]
            exp_path = os.path.join(root, "expected", sub, stem + ".json")
            if not os.path.exists(exp_path):
                continue
            exp = json.load(open(exp_path, encoding="utf-8"))
            password = exp.get("password")
            for t in exp["tables"]:
                cols = t["columns"]
                rows = [[access_text(v, c) for v, c in zip(row, cols)] for row in t["rows"]]
                kinds = [c["type"] if not c.get("calculated") else None for c in cols]
                yield path, password, t["name"], [c["name"] for c in cols], kinds, rows, {}


def xbase_tables(root):
    for folder in sorted(glob.glob(os.path.join(root, "dbf", "*"))):
        for exp_path in sorted(glob.glob(os.path.join(root, "expected", "dbf", os.path.basename(folder), "*.json"))):
            exp = json.load(open(exp_path, encoding="utf-8"))
            stem = os.path.splitext(os.path.basename(exp_path))[0]
            fields = [f for f in exp["fields"] if f["type"] != "0"]
            index = [i for i, f in enumerate(exp["fields"]) if f["type"] != "0"]
            rows, inexact = [], {}
            for rec in exp["records"]:
                if rec["deleted"]:
                    continue
                errors = rec.get("errors", {})
                raw = rec.get("raw", {})
                row = []
                for c, (i, f) in enumerate(zip(index, fields)):
                    row.append(xbase_text(rec["values"][i], f, f["name"] in errors))
                    if f["name"] in raw:
                        inexact[(len(rows), c)] = True
                rows.append(row)
            kinds = [{"C": 10, "V": 10, "M": 12}.get(f["type"]) for f in fields]
            yield folder, None, stem, [f["name"] for f in fields], kinds, rows, inexact


# In a page of code page 936 a C1 control is a reference, and a browser reads &#128; to
# &#159; as Windows-1252 characters but for the five bytes 1252 leaves undefined: the
# others cannot be given back and are written as U+FFFD.
C1_AS_1252 = {c for c in range(0x80, 0xA0)} - {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def shown_in_936(v):
    return "".join("\ufffd" if ord(ch) in C1_AS_1252 else ch for ch in v)


def first_text_is_http(rows, c):
    return bool(rows) and rows[0][c].lower().startswith("http://")


def export_one(tool, db, password, table, headers, kinds, rows, inexact, form, out_dir):
    name, options, per, all_links = form
    faults = []
    where = "%s %s [%s]" % (os.path.relpath(db, os.path.dirname(os.path.dirname(db))), table, name)
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "page.html")
    cmd = [tool, db, table, "-o", out, "--force", "--no-progress"] + options
    if password:
        cmd += ["--password", password]
    links = []
    for c, kind in enumerate(kinds):
        # The settings start with a Text column marked when its first value is a web
        # address; the sweep marks every column in one form.
        marked = all_links or (kind == 10 and first_text_is_http(rows, c))
        links.append(marked)
        if all_links:
            cmd += ["--link", str(c)]
    code, stdout, stderr = run(cmd)
    left = sorted(os.listdir(out_dir))
    if not rows:
        if code != 1 or "no records" not in stderr:
            faults.append("%s: a table without records gave status %d: %s" % (where, code, stderr.strip()))
        if left:
            faults.append("%s: a table without records left %s" % (where, left))
        return faults, 0, 0
    if code != 0:
        faults.append("%s: status %d: %s" % (where, code, stderr.strip()[:300]))
        return faults, 0, 0
    if left != ["page.html"]:
        faults.append("%s: the folder holds %s" % (where, left))
    if stdout != "%d record%s written to %s\n" % (len(rows), "" if len(rows) == 1 else "s", out):
        faults.append("%s: said %r" % (where, stdout))
    data = open(out, "rb").read()
    os.unlink(out)
    if "utf8" not in name:
        rows = [[shown_in_936(v) for v in row] for row in rows]
    expected = {"title": TITLE, "headers": headers, "rows": rows, "links": links, "count": len(rows), "inexact": inexact}
    check_document(data, form, expected, where, faults)
    return faults, 1, len(rows) * len(headers)


def check_every_character(tool, root):
    """Every character from U+0020 to U+FFFF (and a few beyond) as the title of a page of
    code page 936, read back as a browser reads it. Private-use characters that Windows
    keeps in GBK's user areas are left out: GB18030, whose decoder browsers use for
    gb2312, gives some of those codes characters of their own (A2E3 the euro sign)."""
    chars = [chr(c) for c in range(0x20, 0x10000) if not 0xD800 <= c <= 0xDFFF and c != 0x7F]
    chars += ["\U0001F600", "\U00020000", "\U0010FFFD"]
    faults, checked = [], 0
    for k in range(0, len(chars), 8000):
        title = "".join(chars[k : k + 8000])
        code, out, err = run_bytes([tool, os.path.join(root, "dbf", "generated"), "people", "-o", "-", "--columns", "0",
                                    "--title", title])
        if code != 0:
            return ["every character: status %d: %s" % (code, err.strip())], checked
        line = out.split(b"\r\n")[2]
        try:
            got = unescape(decode_gbk(line))
        except ValueError as e:
            return ["every character from %r: %s" % (title[0], e)], checked
        want = "<title>%s</title>" % shown_in_936(title)
        if len(got) != len(want):
            return ["every character from %r: %d characters back, %d written" % (title[0], len(got), len(want))], checked
        for g, w in zip(got, want):
            if g != w and not 0xE000 <= ord(w) <= 0xF8FF:
                faults.append("every character: U+%04X reads back as U+%04X" % (ord(w), ord(g)))
        checked += len(title)
    return faults, checked


def run_bytes(cmd):
    p = subprocess.run(cmd, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    jobs = next((int(a.split("=", 1)[1]) for a in argv if a.startswith("--jobs=")), 4)
    verbose = "--verbose" in argv
    if not args:
        print(__doc__)
        return 2
    tool = os.path.abspath(args[0])
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = args[1] if len(args) > 1 else os.path.join(here, "..", "..", "..", "shared", "fixtures")
    if not os.path.isdir(fixtures):
        print("no fixtures at " + fixtures)
        return 2
    scratch = tempfile.mkdtemp(prefix="morvela-html-sweep-")
    try:
        root = os.path.join(scratch, "fixtures")
        shutil.copytree(fixtures, root)
        for d, _, files in os.walk(root):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        tables = list(access_tables(root)) + list(xbase_tables(root))
        work = []
        for k, t in enumerate(tables):
            for form in FORMS:
                work.append((t, form, os.path.join(scratch, "out", "%d-%s" % (k, form[0]))))
        faults, documents, cells = [], 0, 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = [pool.submit(export_one, tool, *t, form, out) for t, form, out in work]
            for f in futures:
                fl, d, c = f.result()
                faults += fl
                documents += d
                cells += c
        every, characters = check_every_character(tool, root)
        faults += every
        files = len({t[0] for t in tables})
        empty = sum(1 for t in tables if not t[5])
        print("%d databases, %d tables (%d without records), %d documents in %d forms, %d cells checked" % (
            files, len(tables), empty, documents, len(FORMS), cells))
        print("%d characters written in code page 936 and read back" % characters)
        for f in faults if verbose else faults[:200]:
            print("FAULT " + f)
        if len(faults) > 200 and not verbose:
            print("... and %d more" % (len(faults) - 200))
        print("%d faults" % len(faults))
        return 1 if faults else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
