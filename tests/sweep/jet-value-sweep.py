#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Edits every kind of Access column with the values users type, edges included.

On copies of the shared Access fixtures (../shared/fixtures/mdb, ace and index; files
that do not open, such as Office-encrypted ones, are skipped), through
`morvela-export --set`:

- values: for every column kind a table holds (Byte, Integer, Long, Single, Double,
  Currency, Date/Time, Yes/No, Decimal, Large Number, Replication ID, Text, Memo,
  Hyperlink, OLE and binary), the kind's edges (min, max, 0, negative, fractions, the
  first and last day the column keeps, times, leap days), values just past them, text
  the code page cannot hold and Null. An edit past an edge must be refused and leave
  the file byte for byte as it was;
- growth: every text column (up to eight) of up to six rows of one data page filled to its full
  length (rows move to other pages), then set back, twice; the file may grow by what
  the moved rows need, and the second round must not grow it again;
- memos: 3,000 and 70,000 characters (Chinese where the file's text can hold it), a
  short text, Null and back; the file may grow by what the longest value needs.

The columns' definitions (kind, length, precision and scale, autonumber, hyperlink,
indexes) are read here from the table-definition pages and Required from mdb-prop,
not from Morvela, so that each outcome can be judged: an edit that should be written
must read back as set in mdb-export (compared by value; see MDB_FORMS) and every
other cell of every table must read as before in `--dump`; an edit that should be
refused must be refused for that reason. Refusals of edits whose outcome depends on
what only the engine knows (an index key, a duplicate value, a full page) count as
fair when their message is one of the reasons the README lists.

usage: jet-value-sweep.py MORVELA_EXPORT [FIXTURE_DIR...] [--jobs=N] [--verbose]
(N files at a time, default 4)
Exit status 1 when a file was damaged, a refused edit changed the file, an edit was
reported written but not seen as set, an edit past an edge was written, or an edit
was refused for a reason it does not have.
"""
import collections
import concurrent.futures
import datetime
import decimal
import fractions
import hashlib
import importlib.util
import json
import os
import shutil
import struct
import sys
import tempfile
import time

_here = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("jet_edit_sweep", os.path.join(_here, "jet-edit-sweep.py"))
base = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(base)
run, codepage_args, mdb_env, dump, tables = base.run, base.codepage_args, base.mdb_env, base.dump, base.tables

NULL_MARK = "\x02NULL\x02"
# Separators no cell holds (text can hold any control character: one fixture has them all).
CELL_END, ROW_END = "\x02|\x03", "\x02#\x03"
CP1252_UNDEFINED = (0x81, 0x8D, 0x8F, 0x90, 0x9D)
D = decimal.Decimal
decimal.getcontext().prec = 80

# mdb-export's text forms, as this sweep maps them to values (mdbtools 1.0):
MDB_FORMS = """\
  Yes/No             1 / 0
  Single             8 significant digits (%.8g of the float's value)
  Double             16 significant digits (%.16g)
  Currency           4 decimals always
  Date/Time          -T '%Y-%m-%d %H:%M:%S', whole seconds; a day before 1899-12-30 or after
                     day 1,000,000 (4637-11-26) prints as 1900-01-00 00:00:00
  Replication ID     {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} less the last hyphen; in Jet 3
                     files the hex of that text (it takes them as binary: -b hex)
  zero-length text   as Null
  outside the BMP    ?? for each surrogate pair
  Jet 3, code page   ? for the five bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
  1252               0x9D), which Windows and Morvela read as U+0081 ... U+009D
  Large Number       not read by mdbtools (checked by --dump only)"""

T_BOOL, T_BYTE, T_INT, T_LONG, T_MONEY, T_FLOAT, T_DOUBLE, T_DATE, T_BINARY, T_TEXT, T_OLE, T_MEMO = range(1, 13)
T_GUID, T_NUMERIC, T_COMPLEX, T_BIGINT = 15, 16, 18, 19
KIND = {T_BOOL: "Yes/No", T_BYTE: "Byte", T_INT: "Integer", T_LONG: "Long", T_MONEY: "Currency",
        T_FLOAT: "Single", T_DOUBLE: "Double", T_DATE: "Date/Time", T_BINARY: "Binary", T_TEXT: "Text",
        T_OLE: "OLE", T_MEMO: "Memo", T_GUID: "Replication ID", T_NUMERIC: "Decimal", T_BIGINT: "Large Number"}



def kind_of(col):
    if col.type == T_MEMO and col.hyperlink:
        return "Hyperlink"
    if col.autonumber:
        return "AutoNumber"
    if col.calculated:
        return "Calculated"
    return KIND.get(col.type, str(col.type)) + (" (fixed)" if col.type == T_TEXT and col.fixed else "")


# ---- the table definitions, read from the pages ----

HEADER_KEY = bytes([0xC7, 0xDA, 0x39, 0x6B])


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for k, b in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out[k] = b ^ s[(s[i] + s[j]) & 0xFF]
    return bytes(out)


class Column:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class JetFile:
    """Just enough of a Jet file to read table definitions."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.jet3 = self.data[0x14] == 0
        self.page_size = 2048 if self.jet3 else 4096
        head = rc4(HEADER_KEY, self.data[0x18:0x18 + (126 if self.jet3 else 128)])
        self.key = struct.unpack_from("<I", head, 0x3E - 0x18)[0]

    def page(self, n):
        p = self.data[n * self.page_size:(n + 1) * self.page_size]
        if self.key and n > 0 and any(p):
            p = rc4(struct.pack("<I", self.key ^ n), p)
        return p

    def definition(self, page):
        buf = bytearray(self.page(page))
        nxt = struct.unpack_from("<I", buf, 4)[0]
        seen = {page}
        while nxt and nxt not in seen:
            seen.add(nxt)
            p = self.page(nxt)
            buf += p[8:]
            nxt = struct.unpack_from("<I", p, 4)[0]
        return bytes(buf)

    def moved_rows(self, owner):
        """Slots of the table's data pages that point to a moved row."""
        n = 0
        for p in range(1, len(self.data) // self.page_size):
            d = self.page(p)
            if d[0] != 1 or struct.unpack_from("<I", d, 4)[0] != owner:
                continue
            at = 8 if self.jet3 else 12
            for k in range(struct.unpack_from("<H", d, at)[0]):
                if struct.unpack_from("<H", d, at + 2 + 2 * k)[0] & 0xC000 == 0x4000:
                    n += 1
        return n

    def columns(self, page):
        """The table's columns in column-number order, and the numbers of indexed ones."""
        t = self.definition(page)
        j3 = self.jet3
        ncols = struct.unpack_from("<H", t, 25 if j3 else 45)[0]
        nreal = struct.unpack_from("<I", t, 31 if j3 else 51)[0]
        at = (43 + 8 * nreal) if j3 else (63 + 12 * nreal)
        cols = []
        for _ in range(ncols):
            d = t[at:at + (18 if j3 else 25)]
            if j3:
                typ, number, flags = d[0], struct.unpack_from("<H", d, 1)[0], d[13]
                length = struct.unpack_from("<H", d, 16)[0]
                precision = scale = extra = 0
            else:
                typ, number = d[0], struct.unpack_from("<H", d, 5)[0]
                precision, scale, flags, extra = d[11], d[12], d[15], d[16]
                length = struct.unpack_from("<H", d, 23)[0]
            cols.append(Column(type=typ, number=number, flags=flags, length=length, precision=precision,
                               scale=scale, fixed=bool(flags & 1), autonumber=(bool(flags & 4) and typ == T_LONG) or (bool(flags & 0x40) and typ == T_GUID),
                               autoguid=bool(flags & 0x40) and typ == T_GUID, hyperlink=bool(flags & 0x80),
                               calculated=bool(extra & 0xC0), compressible=bool(extra & 1)))
            at += 18 if j3 else 25
        for _ in range(ncols):  # names
            if j3:
                at += 1 + t[at]
            else:
                at += 2 + struct.unpack_from("<H", t, at)[0]
        indexed = set()
        for _ in range(nreal):
            block = t[at:at + (39 if j3 else 52)]
            for k in range(10):
                n = struct.unpack_from("<H", block, (0 if j3 else 4) + 3 * k)[0]
                if n != 0xFFFF:
                    indexed.add(n)
            at += 39 if j3 else 52
        cols.sort(key=lambda c: c.number)
        return cols, indexed


def mdb_objects(path):
    """Table name -> definition page, from MSysObjects as mdb-export reads it."""
    code, out, _ = run(["mdb-export", "-Q", "-b", "strip", "-d", "\x1f", "-R", "\x1e", path, "MSysObjects"],
                       mdb_env(path))
    if code != 0:
        return {}
    rows = [r.split("\x1f") for r in out.decode("utf-8", "replace").split("\x1e") if r]
    head = rows[0]
    i_id, i_name, i_type = head.index("Id"), head.index("Name"), head.index("Type")
    return {r[i_name]: int(r[i_id]) & 0xFFFFFF for r in rows[1:]
            if len(r) == len(head) and r[i_type] == "1"}


def mdb_required(path, table):
    """Column name (lower case) -> Required, from mdb-prop."""
    code, out, _ = run(["mdb-prop", path, table], mdb_env(path))
    req, name = {}, None
    for line in out.decode("utf-8", "replace").split("\n"):
        if line.startswith("name: "):
            name = line[6:].strip().lower()
        elif name and line.strip().startswith("Required:"):
            req[name] = line.split(":", 1)[1].strip() == "yes"
    return req


# ---- the values ----

def float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def nearest_float32(text):
    """The float nearest to the decimal (ties to even), or None when it overflows."""
    exact = fractions.Fraction(D(text))
    try:
        f = float32(float(exact))
    except OverflowError:
        f = None
    bits = None if f is None else struct.unpack("<I", struct.pack("<f", f))[0]
    best = None
    cands = []
    if bits is not None:
        for b in (bits - 1, bits, bits + 1):
            if 0 <= b < 0x100000000:
                v = struct.unpack("<f", struct.pack("<I", b))[0]
                if v == v and abs(v) != float("inf"):
                    cands.append((b, v))
    for b, v in cands:
        d = abs(fractions.Fraction(v) - exact)
        if best is None or d < best[0] or (d == best[0] and b % 2 == 0):
            best = (d, b, v)
    if best is None:
        return None
    # Past the largest float by half a step or more: out of range.
    top = fractions.Fraction(struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0])
    if abs(exact) >= top + fractions.Fraction(2) ** 103:
        return None
    return best[2]


def round_half_even(text, places):
    return D(text).quantize(D(1).scaleb(-places), rounding=decimal.ROUND_HALF_EVEN)


EPOCH = datetime.datetime(1899, 12, 30)


def ole_days(dt):
    """The stored double of a date and time: days from 1899-12-30, the time counted
    forward from midnight also before that day."""
    day = (datetime.datetime(dt.year, dt.month, dt.day) - EPOCH).days
    frac = (dt.hour * 3600 + dt.minute * 60 + dt.second) / 86400
    return day - frac if day < 0 else day + frac


class Case:
    """One edit: the text typed (None for Null), and either the value expected or the
    reason it must be refused."""

    def __init__(self, text, value=None, refuse=None, label=None):
        self.text, self.value, self.refuse, self.label = text, value, refuse, label or text


def parse_date(s):
    return datetime.datetime.strptime(s, "%Y-%m-%d %H:%M:%S" if ":" in s else "%Y-%m-%d")


def date_text(dt):
    return "%04d-%02d-%02d %02d:%02d:%02d" % (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)


def date_case(s):
    return Case(s, ("date", parse_date(s)))


def number_cases(col, jet3, cp):
    t = col.type
    R = "range"
    if t == T_BYTE:
        return [Case("0", 0), Case("255", 255), Case("1", 1), Case("7.5", 8), Case("6.5", 6),
                Case("-1", refuse=R), Case("256", refuse=R), Case("x1", refuse="number")]
    if t == T_INT:
        return [Case("-32768", -32768), Case("32767", 32767), Case("0", 0), Case("-1", -1), Case("2.5", 2),
                Case("-32769", refuse=R), Case("32768", refuse=R)]
    if t == T_LONG:
        return [Case("-2147483648", -2147483648), Case("2147483647", 2147483647), Case("0", 0), Case("1e3", 1000),
                Case("-7.5", -8), Case("2147483648", refuse=R), Case("-2147483649", refuse=R)]
    if t == T_BIGINT:
        return [Case("9223372036854775807", 9223372036854775807), Case("-9223372036854775808", -9223372036854775808),
                Case("0", 0), Case("9223372036854775808", refuse=R), Case("-9223372036854775809", refuse=R)]
    if t == T_MONEY:
        return [Case(s, ("money", round_half_even(s, 4))) for s in
                ("922337203685477.5807", "-922337203685477.5808", "0", "0.0001", "-0.0001", "12.34565", "1.00015")] + \
               [Case("922337203685477.5808", refuse=R), Case("-922337203685477.5809", refuse=R)]
    if t == T_FLOAT:
        good = ["3.4028235e+38", "-3.4028235e+38", "3.4028234e38", "1.1754944e-38", "1e-45", "0", "0.1", "-2.5",
                "16777217"]
        return [Case(s, ("float", nearest_float32(s))) for s in good] + \
               [Case("3.5e38", refuse=R), Case("-1e39", refuse=R)]
    if t == T_DOUBLE:
        good = ["1.7976931348623157e308", "-1.7976931348623157e308", "2.2250738585072014e-308", "5e-324", "0",
                "0.1", "-123.456", "9007199254740993"]
        return [Case(s, ("double", float(s))) for s in good] + [Case("1.8e308", refuse=R), Case("-1e309", refuse=R)]
    if t == T_NUMERIC:
        p = col.precision or 18
        s = min(col.scale, p)
        top = "9" * (p - s) + ("." + "9" * s if s else "")
        over = "1" + "0" * (p - s)
        half = "2.5" if s == 0 else "0." + "0" * s + "5"  # halfway between two stored values
        cases = [Case(top, ("dec", D(top), s)), Case("-" + top, ("dec", -D(top), s)), Case("0", ("dec", D(0), s)),
                 Case("-1", ("dec", D(-1), s)), Case(half, ("dec", round_half_even(half, s), s)),
                 Case(over, refuse=R), Case("-" + over, refuse=R)]
        return cases
    if t == T_DATE:
        good = ["0100-01-01", "9999-12-31 23:59:59", "1899-12-30", "1899-12-30 12:00:00", "1899-12-29 06:00:00",
                "1900-02-28", "1900-03-01", "2000-02-29", "2024-02-29 23:59:59", "1582-10-14 08:00:00",
                "4637-11-25 23:59:59", "4637-11-26"]
        return [date_case(s) for s in good] + \
               [Case("12:30:45", ("date", datetime.datetime(1899, 12, 30, 12, 30, 45)))] + \
               [Case(s, refuse="date") for s in
                ("0099-12-31", "10000-01-01", "2023-02-29", "1900-02-29", "2024-13-01", "2024-01-01 24:00:00")]
    if t == T_BOOL:
        return [Case("true", True), Case("false", False), Case("是", True), Case("0", False), Case("-1", True),
                Case("maybe", refuse="boolean"), Case(None, refuse="boolean null")]
    if t == T_GUID:
        g = ["{00000000-0000-0000-0000-000000000000}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
             "{01234567-89AB-CDEF-0123-456789ABCDEF}"]
        return [Case(x, ("guid", x)) for x in g] + \
               [Case("89abcdef-0123-4567-89ab-cdef01234567", ("guid", "{89ABCDEF-0123-4567-89AB-CDEF01234567}")),
                Case("{0123}", refuse="guid")]
    return []


def wide_char(jet3, cp):
    """A character beyond ASCII that the file's text holds, and its size in the column."""
    if not jet3:
        return "汉", 1
    return ("汉", 2) if cp == 936 else ("é", 1)


def text_cases(col, jet3, cp):
    n = col.length if jet3 else col.length // 2  # every case fills a fixed column: no padding
    w, size = wide_char(jet3, cp)
    cases = [Case("x" * n, ("text", "x" * n), label="ascii x%d" % n),
             Case(w * (n // size) + "x" * (n % size), ("text", w * (n // size) + "x" * (n % size)),
                  label="wide, full length %d" % n),
             Case("x" * (n + 1), refuse="length", label="ascii x%d" % (n + 1)),
             Case(w * (n // size + 1), refuse="length", label="wide, one past the length")]
    if jet3:
        cases.append(Case("a\U0001F600", refuse=("codepage", "length") if n < 3 else "codepage",
                          label="emoji in a code page"))
        if cp != 936:
            cases.append(Case("汉", refuse="codepage", label="Chinese in code page %d" % cp))
            odd = "a\x81\x9d"[:n]  # bytes 1252 leaves undefined, kept as they are
            cases.append(Case(odd, ("text", odd, "cp1252"), label="U+0081 and U+009D"))
    elif n >= 3:
        cases.append(Case("a\U0001F600", ("text", "a\U0001F600"), label="emoji"))
        # A unit whose low byte is 0 (一 is U+4E00) cannot be compressed; a text that starts
        # with U+FEFF starts with the bytes that mark the compressed form.
        cases.append(Case("abc一def"[:n], ("text", "abc一def"[:n]), label="U+4E00 among Latin"))
        cases.append(Case("\ufeffabc"[:n], ("text", "\ufeffabc"[:n]), label="U+FEFF first"))
    return cases


def memo_text(length, jet3, cp):
    # A command-line argument holds at most 128 KiB: 70,000 characters of Chinese alone
    # would not pass, three in seven would.
    unit = ("备注测试汉字内容中文" if length <= 30000 else "汉字 ab ") if (not jet3 or cp == 936) \
        else "Mémo text, Latin-1 ü. "
    return (unit * (length // len(unit) + 1))[:length]


def memo_of_size(size, jet3, cp):
    """A memo whose stored form (uncompressed) takes `size` bytes, `size` even."""
    if not jet3 or cp == 936:
        return "汉" * (size // 2)
    return "é" * size


# ---- the readers ----

def mdb_table(path, table):
    """mdb-export's (header, rows), cells as text and None for Null; None when it fails."""
    code, out, _ = run(["mdb-export", "-Q", "-b", "hex", "-0", NULL_MARK, "-T", "%Y-%m-%d %H:%M:%S",
                        "-d", CELL_END, "-R", ROW_END, path, table], mdb_env(path))
    if code != 0:
        return None
    parts = out.decode("utf-8", "replace").split(ROW_END)
    if parts and parts[-1] == "":
        parts.pop()
    if not parts:
        return None
    header = tuple(parts[0].split(CELL_END))
    rows = [tuple(None if c == NULL_MARK else c for c in r.split(CELL_END)) for r in parts[1:]]
    return header, rows


def mdb_form_ok(value, cell):
    """Whether mdb-export's cell shows the value (see MDB_FORMS)."""
    if value is None:
        return cell is None
    if isinstance(value, bool):
        return cell == ("1" if value else "0")
    if isinstance(value, int):
        return cell is not None and int(cell) == value
    kind = value[0]
    if cell is None:
        return kind == "text" and value[1] == ""
    if kind == "text":
        shown = "".join("??" if ord(ch) > 0xFFFF else ch for ch in value[1])
        if len(value) > 2:  # Jet 3 text in code page 1252
            shown = "".join("?" if ord(ch) in CP1252_UNDEFINED else ch for ch in shown)
        return cell == shown
    if kind == "float":
        return float(cell) == float("%.8g" % value[1])
    if kind == "double":
        return float(cell) == float("%.16g" % value[1])
    if kind == "money":
        return D(cell) == value[1]
    if kind == "dec":
        return D(cell) == value[1]
    if kind == "guid":
        g = value[1]
        if not cell.startswith("{"):  # Jet 3: the text form in hex (-b hex)
            cell = bytes.fromhex(cell).decode("ascii", "replace")
        return cell.upper() == g[:24] + g[25:]
    if kind == "date":
        days = ole_days(value[1])
        if days < 0 or days > 1000000:
            return cell == "1900-01-00 00:00:00"
        return cell == date_text(value[1])
    raise ValueError(kind)


def dump_form_ok(value, cell):
    """Whether --dump's cell is the value (the canonical forms of the fixtures)."""
    if value is None:
        return cell is None
    if isinstance(value, (bool, int)):
        return cell == value and type(cell) == type(value)
    kind = value[0]
    if not isinstance(cell, str):
        return False
    if kind == "text":
        return cell == value[1]
    if kind == "float":
        return float32(float(cell)) == value[1]
    if kind == "double":
        return float(cell) == value[1]
    if kind in ("money", "dec"):
        return D(cell) == value[1]
    if kind == "guid":
        return cell == value[1]
    if kind == "date":
        return cell == date_text(value[1])
    raise ValueError(kind)


# ---- refusals ----

# Each reason an edit may be refused, with the messages that give it; "engine" reasons
# depend on what only the engine knows (index keys, other rows, page room) and are fair
# wherever they come, as the README lists them.
REASONS = [
    ("range", ("数值超出范围",)),
    ("number", ("不是有效的数字",)),
    ("date", ("日期", "时间不存在")),
    ("boolean", ("是/否值",)),
    ("boolean null", ("是/否列不能为空",)),
    ("guid", ("GUID 格式",)),
    ("length", ("文本太长",)),
    ("codepage", ("代码页",)),
    ("required", ("必填字段",)),
    ("binary", ("二进制数据不能以文字修改",)),
    ("autonumber", ("自动编号列不能修改",)),
    ("calculated", ("计算列",)),
    ("system", ("系统表不能修改",)),
    ("complex", ("附件", "多值", "不能修改此类列", "complex")),
    ("engine: index", ("此列有索引,不能修改", "索引项太长", "索引“")),
    ("engine: duplicate", ("此值与其他记录重复",)),
    ("engine: relationship", ("相关表中",)),
    ("engine: row too long", ("这一行太长,一页放不下",)),
]


def reason_of(message):
    for reason, texts in REASONS:
        if any(t in message for t in texts):
            return reason
    return "other"


def row_bytes(f, table, values):
    """What a row of these values (--dump's cells) takes at least, as Jet stores it: the
    column count, the fixed area, the variable data and its offsets, the null mask."""
    cols, jet3 = f["cols"][table], f["jet3"]
    fixed = sum(c.length for c in cols if c.fixed and c.type != T_BOOL)
    var = 0
    for c, v in zip(cols, values):
        if c.fixed or v is None:
            continue
        if c.type == T_TEXT:
            if jet3:
                var += len(v.encode("cp%d" % f["cp"], "replace"))
            elif c.compressible and all(0 < ord(ch) <= 0xFF for ch in v) and v:
                var += len(v) + 2
            else:
                var += len(v.encode("utf-16-le"))
        elif c.type in (T_MEMO, T_OLE):
            var += 12  # the long value's definition; its data may be inside, not counted
        elif c.type == T_BINARY:
            var += len(v) // 2 - 2 if v.startswith("hex:") and "(" not in v else 0
    nvar = sum(1 for c in cols if not c.fixed)
    ncols = max(c.number for c in cols) + 1
    return (1 if jet3 else 2) + fixed + var + (nvar + 1) * (1 if jet3 else 2) + (1 if jet3 else 2) + (ncols + 7) // 8


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---- the sweep ----

class Sweep:
    def __init__(self, tool, verbose):
        self.tool, self.verbose = tool, verbose
        self.counts = collections.Counter()
        self.by_kind = collections.defaultdict(collections.Counter)
        self.refusals = collections.Counter()
        self.damaged, self.unseen, self.wrongly_written, self.unfair = [], [], [], []
        self.growth, self.notes = [], []

    def note(self, text):
        if self.verbose:
            self.notes.append(text)

    def merge(self, other):
        self.counts.update(other.counts)
        for kind, k in other.by_kind.items():
            self.by_kind[kind].update(k)
        self.refusals.update(other.refusals)
        for name in ("damaged", "unseen", "wrongly_written", "unfair", "growth", "notes"):
            getattr(self, name).extend(getattr(other, name))

    def set(self, path, table, row, col, text):
        cmd = [self.tool, "--set", path, table, str(row), str(col)] + codepage_args(path)
        cmd += ["--null"] if text is None else ["--", text]
        code, _, err = run(cmd)
        return code, err.split("\n")[0].replace("morvela-export: ", "")

    def edit(self, f, table, row, ci, case):
        """One edit and its checks. f: the file's state; returns True when written."""
        path, name = f["path"], f["name"]
        col = f["cols"][table][ci]
        kind = kind_of(col)
        label = case.label if case.text is not None else "Null"
        where = "%s: %s row %d col %d (%s) %s" % (name, table, row, ci, kind, label)
        before_sha = sha(path)
        mdb_before = f["mdb"].get(table) or mdb_table(path, table)
        code, message = self.set(path, table, row, ci, case.text)
        self.counts["edits"] += 1
        self.by_kind[kind]["edits"] += 1
        if code != 0:
            reason = reason_of(message)
            self.refusals[message[:70]] += 1
            self.by_kind[kind]["refused"] += 1
            self.note("refused %s: %s" % (where, message))
            if sha(path) != before_sha or os.path.exists(path + "-journal"):
                self.damaged.append("%s: refused (%s), but the file changed" % (where, message))
                f["ok"] = False
            allowed = case.refuse if isinstance(case.refuse, tuple) else (case.refuse,)
            fair = reason in allowed or (reason.startswith("engine") and case.refuse is None)
            if reason.startswith("engine: index") and ci not in f["indexed"][table]:
                fair = False
            if reason == "engine: row too long" and case.text is not None:
                values = list(f["state"][table]["rows"][row])
                values[ci] = case.text
                need = row_bytes(f, table, values)
                page = f["jf"].page_size
                if need < page - 64:  # a page holds a row of its size less its header and a slot
                    fair = False
                    message += " (the row needs about %d bytes)" % need
            if not fair:
                self.unfair.append("%s: refused: %s" % (where, message))
            return False
        self.counts["written"] += 1
        self.by_kind[kind]["written"] += 1
        if case.refuse is not None:
            self.wrongly_written.append("%s: written, but should be refused (%s)" % (where, case.refuse))
        value = case.value
        # Our reader: that cell holds the value, every other cell of the table as before.
        d = dump(self.tool, path, table)
        state = f["state"][table]
        if d is None or len(d["rows"]) != len(state["rows"]) or d["columns"] != state["columns"]:
            self.damaged.append("%s: --dump cannot read the table as before" % where)
            f["ok"] = False
            return True
        cell = d["rows"][row][ci]
        if case.refuse is None and not dump_form_ok(value, cell):
            self.unseen.append("%s: --dump reads %r" % (where, cell))
        d_others = json.loads(json.dumps(d))
        d_others["rows"][row][ci] = state["rows"][row][ci]
        if d_others != state:
            self.damaged.append("%s: --dump reads other cells changed" % where)
            f["ok"] = False
        state["rows"][row][ci] = cell
        # mdbtools: one row changed, and in it that cell only, to the value.
        mdb_after = mdb_table(path, table)
        f["mdb"][table] = mdb_after
        if mdb_before is None or mdb_after is None:
            self.damaged.append("%s: mdb-export cannot read the table" % where)
            f["ok"] = False
            return True
        if col.type == T_BIGINT or case.refuse is not None:
            return True
        (header, rb), (_, ra) = mdb_before, mdb_after
        gone = collections.Counter(rb) - collections.Counter(ra)
        added = collections.Counter(ra) - collections.Counter(rb)
        at = f["mdbcol"][table][ci]
        if sum(gone.values()) == 0 and sum(added.values()) == 0:
            # Nothing changed in mdbtools' eyes: fine when it shows the old and new value alike.
            shown = [r[at] for r in ra]
            if not any(mdb_form_ok(value, c) for c in shown):
                self.unseen.append("%s: mdb-export sees no row changed" % where)
            return True
        if sum(gone.values()) != 1 or sum(added.values()) != 1:
            self.unseen.append("%s: mdb-export sees %d rows changed" % (where, sum(added.values())))
            return True
        g, a = next(iter(gone)), next(iter(added))
        diff = [i for i in range(len(a)) if a[i] != g[i]]
        if diff != [at]:
            self.unseen.append("%s: mdb-export sees columns %s changed" % (where, [header[i] for i in diff]))
        elif not mdb_form_ok(value, a[at]):
            self.unseen.append("%s: mdb-export reads %r" % (where, a[at]))
        else:
            self.note("ok %s" % where)
        return True

    def restore(self, f, table, row, ci, original):
        """Puts a cell back as it was (a value --dump showed), when its kind can be typed."""
        col = f["cols"][table][ci]
        name = f["state"][table]["columns"][ci]["name"]
        required = f["required"][table].get(name.lower(), False)
        if original is None or original == "":
            # An empty text typed is Null, as in the grid: a zero-length text cannot be typed.
            case = Case(None, None, refuse="required" if required else None, label="back to Null")
        elif col.type == T_BOOL:
            case = Case("true" if original else "false", original, label="back")
        elif isinstance(original, int):
            case = Case(str(original), original, label="back")
        elif col.type in (T_TEXT, T_MEMO):
            case = Case(original, ("text", original), label="back")
        elif col.type in (T_MONEY, T_NUMERIC):
            case = Case(original, ("money", D(original)) if col.type == T_MONEY else ("dec", D(original), col.scale),
                        label="back")
        elif col.type == T_FLOAT:
            case = Case(original, ("float", nearest_float32(original)), label="back")
        elif col.type == T_DOUBLE:
            case = Case(original, ("double", float(original)), label="back")
        elif col.type == T_DATE and "." not in original:
            case = Case(original, ("date", parse_date(original)), label="back")
        elif col.type == T_GUID:
            case = Case(original, ("guid", original), label="back")
        else:
            return
        if col.type == T_TEXT and original is not None and original != original.strip():
            return  # surrounding spaces are not typed
        self.edit(f, table, row, ci, case)

    def cases_for(self, f, table, ci):
        col = f["cols"][table][ci]
        name = f["state"][table]["columns"][ci]["name"]
        required = f["required"][table].get(name.lower(), False)
        jet3, cp = f["jet3"], f["cp"]
        if col.calculated:
            return [Case("1", refuse="calculated")]
        if col.autonumber:
            value = "{01234567-89AB-CDEF-0123-456789ABCDEF}" if col.type == T_GUID else "1"
            return [Case(value, refuse="autonumber"), Case(None, refuse="autonumber")]
        null = Case(None, None, refuse="required" if required else None)
        if col.type == T_BOOL:
            return number_cases(col, jet3, cp)
        if col.type == T_TEXT:
            return text_cases(col, jet3, cp) + [null]
        if col.type == T_MEMO:
            if col.hyperlink:
                link = "Morvela#http://example.org/#"
                return [Case(link, ("text", link)), null]
            return [Case("短", ("text", "短")) if (not jet3 or cp == 936) else Case("short", ("text", "short")), null]
        if col.type in (T_BINARY, T_OLE):
            return [Case("0102", refuse="binary"), null]
        cases = number_cases(col, jet3, cp)
        if not cases:
            return []
        return cases + [null]

    def sweep_values(self, f):
        """Every column kind's cases, in row 0 of up to two tables per kind (up to two
        columns of a table), and one of them in the last row."""
        tables_of_kind = collections.defaultdict(list)
        for table in f["tables"]:
            if not f["state"][table]["rows"]:
                continue
            for ci, col in enumerate(f["cols"][table]):
                taken = tables_of_kind[(col.type, col.hyperlink, col.autonumber, col.calculated)]
                others = {t for t, _ in taken if t != table}
                if len(others) >= 2 or sum(1 for t, _ in taken if t == table) >= 2:
                    continue
                taken.append((table, ci))
        for key, cells in sorted(tables_of_kind.items(), key=lambda kv: kv[0]):
            for table, ci in cells:
                original = f["state"][table]["rows"][0][ci]
                for case in self.cases_for(f, table, ci):
                    self.edit(f, table, 0, ci, case)
                col = f["cols"][table][ci]
                if not (col.autonumber or col.calculated or col.type in (T_BINARY, T_OLE)):
                    self.restore(f, table, 0, ci, original)
                # The last row too (another page, in a table of many), with the first value
                # the column takes and back.
                last = len(f["state"][table]["rows"]) - 1
                good = [c for c in self.cases_for(f, table, ci) if c.refuse is None and c.text is not None]
                if last > 0 and good:
                    original = f["state"][table]["rows"][last][ci]
                    self.edit(f, table, last, ci, good[0])
                    self.restore(f, table, last, ci, original)

    def sweep_growth(self, f):
        """Every text column of up to six rows of one page filled to its length, then set back;
        twice. Growth checked against what the moved rows need."""
        best = None
        for table in f["tables"]:
            cols = [ci for ci, c in enumerate(f["cols"][table])
                    if c.type == T_TEXT and not c.fixed and not c.calculated and ci not in f["indexed"][table]]
            rows = len(f["state"][table]["rows"])
            score = min(len(cols), 8) * min(rows, 6) - (1000 if rows > 2000 else 0)
            if len(cols) >= 2 and rows >= 3 and (best is None or score > best[0]):
                best = (score, table, cols)
        if best is None:
            return
        _, table, cols = best
        cols = cols[:8]
        rows = min(6, len(f["state"][table]["rows"]))
        original = [list(r) for r in f["state"][table]["rows"][:rows]]
        w, size = wide_char(f["jet3"], f["cp"])
        start = os.path.getsize(f["path"])
        moved_before = JetFile(f["path"]).moved_rows(f["pages"][table])
        sizes, moved = [], []
        need = 0
        for round_ in range(2):
            for r in range(rows):
                for ci in cols:
                    col = f["cols"][table][ci]
                    n = col.length if f["jet3"] else col.length // 2
                    text = w * (n // size) + "x" * (n % size)
                    if round_ == 0:
                        need += len(text.encode("utf-16-le")) if not f["jet3"] else n
                    self.edit(f, table, r, ci, Case(text, ("text", text), label="grow, full length"))
            grown = os.path.getsize(f["path"])
            moved.append(JetFile(f["path"]).moved_rows(f["pages"][table]) - moved_before)
            for r in range(rows):
                for ci in cols:
                    self.restore(f, table, r, ci, original[r][ci])
            sizes.append((grown, os.path.getsize(f["path"])))
        page = f["jf"].page_size
        # Moved rows need their bytes plus a slot, row header and offsets each; pages hold
        # rows up to their size, and a page or two may be left part-filled.
        bound = need + rows * (len(cols) * 4 + 64) + 2 * page
        grew = sizes[0][0] - start
        again = sizes[1][1] - sizes[0][1]
        line = "%s: %s, %d rows x %d text columns filled (%d rows moved): file +%d bytes (the rows need %d, " \
               "bound %d), second round +%d" % (f["name"], table, rows, len(cols), moved[0], grew, need, bound, again)
        self.growth.append(line)
        self.counts["growth rounds"] += 2
        if grew > bound or again > page:
            self.damaged.append(line + ": grows more than the data needs")
            f["ok"] = False

    def sweep_memo(self, f):
        """A memo from long to short to Null and back; growth bounded by the longest value."""
        for table in f["tables"]:
            if not f["state"][table]["rows"]:
                continue
            for ci, col in enumerate(f["cols"][table]):
                if col.type != T_MEMO or col.hyperlink:
                    continue
                name = f["state"][table]["columns"][ci]["name"]
                required = f["required"][table].get(name.lower(), False)
                original = f["state"][table]["rows"][0][ci]
                start = os.path.getsize(f["path"])
                steps = [3000, 70000, 5, None, 3000, 70000, 5, 70000]
                sizes = []
                for n in steps:
                    if n is None:
                        case = Case(None, None, refuse="required" if required else None, label="memo Null")
                    else:
                        text = memo_text(n, f["jet3"], f["cp"])
                        case = Case(text, ("text", text), label="memo %d characters" % n)
                    self.edit(f, table, 0, ci, case)
                    sizes.append(os.path.getsize(f["path"]))
                longest = memo_text(70000, f["jet3"], f["cp"])
                stored = len(longest.encode("cp%d" % f["cp"], "replace") if f["jet3"] else longest.encode("utf-16-le"))
                page = f["jf"].page_size
                bound = stored + memo_bytes_slack(stored, page)
                grew = max(sizes) - start
                again = sizes[-1] - sizes[2]  # the 70,000 written twice more after it was freed
                line = "%s: %s.%s memo 3,000 / 70,000 / short / Null and back: file +%d bytes (70,000 characters " \
                       "take at most %d bytes, bound %d), after the first round +%d" % (
                           f["name"], table, name, grew, stored, bound, again)
                self.growth.append(line)
                self.counts["memo rounds"] += 1
                if grew > bound or again > 2 * page:
                    self.damaged.append(line + ": grows more than the data needs")
                    f["ok"] = False
                # Sizes at the edges of the forms a memo takes: inside the row up to 64
                # bytes, one long-value row up to what a page holds, a chain past it.
                page = f["jf"].page_size
                for size in (62, 64, 66, page - 40, page - 24, page - 18, page - 16, page - 14, page - 12,
                             page - 10, page - 8, page + 2):
                    text = memo_of_size(size, f["jet3"], f["cp"])
                    self.edit(f, table, 0, ci, Case(text, ("text", text), label="memo of %d bytes" % size))
                self.restore(f, table, 0, ci, original)
                return  # one memo a file

    def sweep_file(self, src):
        name = os.path.basename(src)
        path = os.path.join(self.work, name)
        shutil.copyfile(src, path)
        os.chmod(path, 0o644)
        listed = tables(self.tool, path)
        if listed is None:
            return
        code, out, _ = run([self.tool, "--list", path] + codepage_args(path))
        visible = [t for t in out.decode("utf-8").split("\n") if t and "\t" not in t]
        jf = JetFile(path)
        pages = mdb_objects(path)
        f = {"name": name, "path": path, "jet3": jf.jet3, "jf": jf, "ok": True, "tables": [], "pages": pages,
             "cp": 936 if "gbk" in name else 1252, "cols": {}, "indexed": {}, "required": {}, "state": {},
             "mdb": {}, "mdbcol": {}}
        for table in visible:
            d = dump(self.tool, path, table)
            if d is None or table not in pages:
                continue
            cols, indexed = jf.columns(pages[table])
            if [c.type for c in cols] != [c["type"] for c in d["columns"]]:
                print("jet-value-sweep: %s %s: the definition read here does not match --dump's columns; skipped" %
                      (name, table), file=sys.stderr)
                continue
            m = mdb_table(path, table)
            if m is None:
                continue
            f["tables"].append(table)
            f["cols"][table] = cols
            f["indexed"][table] = {i for i, c in enumerate(cols) if c.number in indexed}
            f["required"][table] = mdb_required(path, table)
            f["state"][table] = d
            f["mdb"][table] = m
            header = [h.lower() for h in m[0]]
            f["mdbcol"][table] = [header.index(c["name"].lower()) if c["name"].lower() in header else -1
                                  for c in d["columns"]]
        every = {t: dump(self.tool, path, t) for t in listed}
        self.sweep_values(f)
        self.sweep_memo(f)
        self.sweep_growth(f)
        # Every table still reads as expected, in both readers.
        for t in listed:
            want = f["state"].get(t, every[t])
            if dump(self.tool, path, t) != want:
                self.damaged.append("%s: %s does not read as expected after the edits" % (name, t))
                f["ok"] = False
            if mdb_table(path, t) is None and every[t] is not None:
                self.damaged.append("%s: mdb-export cannot read %s after the edits" % (name, t))
                f["ok"] = False
        self.counts["files"] += 1
        self.counts["damaged files"] += 0 if f["ok"] else 1
        os.remove(path)

    def report(self):
        c = self.counts
        print("files: %d, edits: %d, written: %d, refused: %d" % (c["files"], c["edits"], c["written"],
                                                                   c["edits"] - c["written"]))
        print("by kind (edits / written / refused):")
        for kind, k in sorted(self.by_kind.items()):
            print("  %-16s %5d %5d %5d" % (kind, k["edits"], k["written"], k["refused"]))
        print("refused, by message:")
        for message, n in self.refusals.most_common():
            print("  %4d  %s" % (n, message))
        print("growth (%d rounds of rows, %d of memos):" % (c["growth rounds"], c["memo rounds"]))
        for g in self.growth:
            print("  " + g)
        print("mdb-export's forms, as compared:\n" + MDB_FORMS)
        for title, items in (("damaged files", self.damaged),
                             ("written edits not seen as set", self.unseen),
                             ("edits past an edge that were written", self.wrongly_written),
                             ("edits refused for a reason they do not have", self.unfair)):
            print("%s: %d" % (title, len(items)))
            for i in items:
                print("  " + i)
        return 1 if self.damaged or self.unseen or self.wrongly_written or self.unfair else 0


def memo_bytes_slack(stored, page):
    # Each long-value page carries a header and a slot; the value is split over pages.
    per_page = page - 64
    return (stored // per_page + 1) * 64 + 4 * page


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("mdb-export", "mdb-prop"):
        if shutil.which(tool) is None:
            print("jet-value-sweep: %s (mdbtools) is not installed" % tool, file=sys.stderr)
            return 2
    tool, verbose = os.path.abspath(args[0]), "--verbose" in sys.argv
    jobs = next((int(a.split("=", 1)[1]) for a in sys.argv if a.startswith("--jobs=")), 4)
    shared = os.path.join(_here, "..", "..", "..", "shared", "fixtures")
    dirs = args[1:] or [os.path.join(shared, d) for d in ("mdb", "ace", "index")]
    files = [os.path.join(d, n) for d in dirs if os.path.isdir(d) for n in sorted(os.listdir(d))
             if os.path.isfile(os.path.join(d, n))]
    work = tempfile.mkdtemp(prefix="jet-value-sweep-")
    total = Sweep(tool, verbose)
    try:
        # Files are independent: a few at a time, each in its own process.
        with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, jobs)) as pool:
            for part in pool.map(sweep_one, [(tool, verbose, dirs, work, src) for src in files]):
                total.merge(part)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for n in total.notes:
        print(n)
    return total.report()


def sweep_one(job):
    tool, verbose, dirs, work, src = job
    for d in dirs:
        base.load_passwords(d)
    sweep = Sweep(tool, verbose)
    sweep.work = work
    started = time.monotonic()
    sweep.sweep_file(src)
    sweep.note("%s: %.1f s" % (os.path.basename(src), time.monotonic() - started))
    return sweep


if __name__ == "__main__":
    sys.exit(main())
