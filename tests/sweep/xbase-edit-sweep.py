#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Edits every shared FoxPro/dBase fixture table as a user would and checks the files.

Copies of every folder of ../shared/fixtures/dbf are edited through
`morvela-export --set` (and `--set --null`): for every field kind present (C, N, F,
D, L, M, I, B, Y, T, V, G, P, W, Q) values at the kind's edges, values just outside
them, characters the table's code page cannot hold (and those only Windows' code page
936 has: the euro, the user-defined areas), text in another code page (--codepage),
Null, indexed fields, and memos of 3,000 and 70,000 bytes, short, empty and long
again. Each edit is counted as written or refused (by message) and judged against
what FoxPro itself stores or refuses:

- a written edit: python3-dbfread (an independent reader) must show exactly that cell
  of the record changed, to the expected value; --dump must show every other cell of
  the table as before; only bytes 1-3 (today's date) and the record may differ in
  the .dbf; the memo file may only grow, by no more than the blocks the new value
  needs, its next-free-block word its new end; every other file of the folder is
  unchanged, the index files beside a table among them;
- a refused edit: every file of the folder byte for byte as before, and a refusal FoxPro
  would make too (the expected kind for the case) -- an edit FoxPro accepts that is
  refused is a fault, and so is an edit written that FoxPro would refuse.

In the folders of damaged files (generated-damaged, misc-robust) the checks are that
nothing crashes and that a refused edit changes nothing; what else differs there is
listed, not counted.

Forms mapped between the readers (dbfread 2.0.7): N and F read as int or float and are
compared by value with the stored text expected; dbfread knows no W or Q (read here as
bytes) and reads V as C, so with the length byte as the last character; it ignores
Visual FoxPro null flags, so Null is checked in its _NullFlags bytes; it reads dBase IV
memos 8 bytes too long (up to 8 extra bytes allowed); a blank memo pointer reads as None
where the empty text was set.

usage: /usr/bin/python3 xbase-edit-sweep.py MORVELA_EXPORT [FIXTURE_DIR] [--verbose] [-jN]
(Debian's python3, which has python3-dbfread; -jN sweeps N folders at once, default 4.)
Exit status 1 when a file was damaged, an edit was reported written but not seen, or an
edit was judged wrongly.
"""
import collections
import datetime
import decimal
import importlib.util
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

DAMAGED_SETS = ("generated-damaged", "misc-robust")
decimal.getcontext().prec = 200  # every number typed here, exactly

# Byte 29 to the code page both programs use; 0 and unknown bytes: cp936.
CODEPAGES = {
    0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x04: "mac_roman", 0x4D: "cp936", 0x4E: "cp949",
    0x4F: "cp950", 0x50: "cp874", 0x57: "cp1252", 0x58: "cp1252", 0x59: "cp1252", 0x64: "cp852",
    0x65: "cp866", 0x66: "cp865", 0x67: "cp861", 0x6A: "cp737", 0x6B: "cp857", 0x78: "cp950",
    0x79: "cp949", 0x7A: "cp936", 0x7B: "cp932", 0x7C: "cp874", 0x7D: "cp1255", 0x7E: "cp1256",
    0x96: "mac_cyrillic", 0x97: "mac_latin2", 0x98: "mac_greek", 0xC8: "cp1250", 0xC9: "cp1251",
    0xCA: "cp1254", 0xCB: "cp1253",
}

# The fields each index file's tags name (their key expressions, as FoxPro shows them):
# table -> {field: True (indexed) or None (either way is fair)}. Tables in a database
# container keep long names in the .dbc (not among the fixtures) and only their first
# ten bytes in the .dbf: CONTACT_TY is contact_type_id; CONTACT_T2, a truncated name
# whose long form is unknown here, may fairly be taken as indexed.
INDEXED = {
    ("vfp-foxprodb", "calls"): {"CALL_ID": True, "CONTACT_ID": True},
    ("vfp-foxprodb", "contacts"): {"CONTACT_ID": True, "CONTACT_TY": True},
    ("vfp-foxprodb", "setup"): {"KEY_NAME": True},
    ("vfp-foxprodb", "types"): {"CONTACT_TY": True, "CONTACT_T2": None},
    ("fox26-phpxbase", "issue115"): {"COD": True, "DENUMIRE": True},
    ("vfp-cn-coldstorage", "ckgl"): {"RKPH": True, "KHDM": True},
    ("vfp-cn-coldstorage", "ckls"): {"PH": True},
    ("vfp-cn-coldstorage", "htyz"): {"XWBH": True},
    ("vfp-cn-setpath", "SETPATH"): {"COMPANY": True},
}

# Refusal messages by kind (what the user is told; the kinds a case may expect).
REFUSALS = [
    ("toolong", "文本太长"), ("toowide", "数值太大"), ("codepage", "不能用本表的代码页"),
    ("dateonly", "此列只能保存日期"), ("daterange", "日期超出范围"), ("nodate", "日期不存在"),
    ("dateform", "日期格式应为"), ("notime", "时间不存在"), ("notnumber", "不是有效的数字"),
    ("range", "数值超出范围"), ("boolform", "不是有效的是/否值"), ("index", "此列有索引"),
    ("autoinc", "自动编号列"), ("notnull", "此列不能为空"), ("binary", "二进制数据不能以文字修改"),
    ("type", "这种类型的列不能修改"), ("memo1a", "备注中不能含有字符 0x1A"), ("nomemo", "找不到备注文件"),
    ("readonly", "文件只读"), ("dbase2", "dBase II"),
]

GBK_UNIT = "备注测试：中文备注内容，ＧＢＫ。"  # 16 characters of two bytes in GBK: cut anywhere even


def gbk_text(nbytes):
    unit = GBK_UNIT.encode("gbk")
    data = (unit * (nbytes // len(unit) + 1))[:nbytes]
    return data.decode("gbk")


def ascii_text(nbytes):
    unit = "Memo text of the sweep, line 1.\r\n"
    return (unit * (nbytes // len(unit) + 1))[:nbytes]


def run(cmd):
    p = subprocess.run(cmd, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace").strip()


# ---- the table as stored ----

class Field:
    def __init__(self, index, name, ftype, length, decimals, flags, offset):
        self.index, self.name, self.type, self.length = index, name, ftype, length
        self.decimals, self.flags, self.offset = decimals, flags, offset
        self.null_bit = -1
        self.length_bit = -1
        self.column = -1  # position among Morvela's columns (no _NullFlags)


class Table:
    """The header, descriptors and record places of a .dbf, read from its bytes."""

    def __init__(self, path):
        self.path = path
        b = open(path, "rb").read()
        self.ok = len(b) >= 32 and b[0] != 0x02
        if not self.ok:
            return
        self.version = b[0]
        self.count = struct.unpack("<I", b[4:8])[0]
        self.header_length, self.record_length = struct.unpack("<HH", b[8:12])
        self.language = b[29]
        self.encoding = CODEPAGES.get(self.language, "cp936")
        self.vfp = 0x30 <= self.version <= 0x32
        self.fields = []
        at, offset = 32, 1
        while at + 32 <= min(len(b), self.header_length) and b[at] != 0x0D:
            d = b[at:at + 32]
            name = d[:11].split(b"\0")[0].decode(self.encoding, "replace")
            length, decimals = d[16], d[17]
            ftype = chr(d[11])
            if ftype == "C" and decimals and 1 + sum(f.length for f in self.fields) + length + 256 * decimals <= \
                    self.record_length:
                length += 256 * decimals  # a wide C field keeps its high byte in the decimals
                decimals = 0
            self.fields.append(Field(len(self.fields), name, ftype, length, decimals, d[18] if self.vfp else 0,
                                     offset))
            offset += length
            at += 32
        col = 0
        bit = 0
        self.null_flags = None
        for f in self.fields:
            if f.type == "0":
                self.null_flags = f
                continue
            f.column = col
            col += 1
            if not self.vfp:
                continue
            if f.type in "VQ":
                f.length_bit = bit
                bit += 1
            if f.flags & 0x02:
                f.null_bit = bit
                bit += 1
        size = len(b)
        complete = (size - self.header_length) // self.record_length if size > self.header_length else 0
        self.records = min(self.count, complete)
        self.live = [r for r in range(self.records)
                     if b[self.header_length + r * self.record_length] != 0x2A]

    def record_range(self, record):
        start = self.header_length + record * self.record_length
        return start, start + self.record_length


def memo_kind(table_path, version):
    folder, name = os.path.split(table_path)
    stem = os.path.splitext(name)[0].lower()
    for ext in ((".dbt", ".fpt") if version in (0x83, 0x8B, 0xCB) else (".fpt", ".dbt")):
        for f in os.listdir(folder):
            if f.lower() == stem + ext:
                path = os.path.join(folder, f)
                if ext == ".fpt":
                    with open(path, "rb") as m:
                        h = m.read(8)
                    return path, "fpt", struct.unpack(">H", h[6:8])[0] if len(h) >= 8 else 0
                if version == 0x83:
                    return path, "dbt3", 512
                with open(path, "rb") as m:
                    h = m.read(22)
                bs = struct.unpack("<H", h[20:22])[0] if len(h) >= 22 else 0
                return path, "dbt4", bs or 512
    return None, None, 0


# ---- the independent reader ----

def dbfread_records(table, positions=None, encoding=None):
    """dbfread's live records of the table as lists of values in descriptor order (all
    of them, or those at the given live positions), or None when it cannot read them."""
    import dbfread

    class Parser(dbfread.FieldParser):
        def parseW(self, field, data):  # Visual FoxPro blob, unknown to dbfread 2.0.7
            return ("W", data)

        def parseQ(self, field, data):  # varbinary
            return ("Q", data)

    try:
        t = dbfread.DBF(table.path, encoding=encoding or table.encoding, char_decode_errors="replace",
                        parserclass=Parser,
                        recfactory=lambda items: [v for _, v in items])
        if positions is None:
            return list(t)
        wanted = sorted(set(positions))
        out = {}
        for i, rec in enumerate(t):
            if i in positions:
                out[i] = rec
                if len(out) == len(wanted):
                    break
        return out
    except Exception:  # dbfread refuses damaged files (bad dates, memo pointers past the end)
        return None


def null_bit_set(table, rec, f):
    if f.null_bit < 0 or table.null_flags is None:
        return False
    flags = rec[table.null_flags.index]
    return bool(flags[f.null_bit // 8] >> (f.null_bit % 8) & 1)


# ---- what an edit should store ----

class Case:
    """One edit: the text typed (None: --null), and either the kind of refusal FoxPro
    makes or the value expected (None: Null/blank)."""

    def __init__(self, text, refuse=None, value=None, codepage=None):
        self.text, self.refuse, self.value = text, refuse, value
        self.codepage = codepage  # (--codepage N, the codec): the text read and written in another code page
        self.raw = None  # the bytes the field must start with, where Python's codec differs from Windows'


def round_text(text, field):
    """The stored text FoxPro writes for a number into N/F(w, d), or None when too wide."""
    d = decimal.Decimal(text)
    q = d.quantize(decimal.Decimal(1).scaleb(-field.decimals), rounding=decimal.ROUND_HALF_UP)
    s = "{:f}".format(q)
    if s.startswith("-") and q == 0:
        s = s[1:]
    if len(s) > field.length and s.startswith("0."):
        s = s[1:]
    if len(s) > field.length and s.startswith("-0."):
        s = "-" + s[2:]
    return s if len(s) <= field.length else None


def number_case(text, field):
    try:
        s = round_text(text, field)
    except decimal.InvalidOperation:
        return Case(text, refuse="notnumber")
    if s is not None:
        return Case(text, value=s)
    # Past 38 digits the number is out of any range before the width is looked at.
    digits = len(str(abs(decimal.Decimal(text).to_integral_value()))) + field.decimals
    return Case(text, refuse="toowide" if digits <= 38 else "toowide|range")


def encodes(text, encoding):
    try:
        text.encode(encoding)
        return True
    except UnicodeEncodeError:
        return False


def text_case(text, field, table):
    if not encodes(text, table.encoding):
        # More UTF-16 units than the width is refused as too long before the code page
        # is looked at: fair either way.
        return Case(text, refuse="codepage" if len(text.encode("utf-16-le")) // 2 <= field.length else
                    "codepage|toolong")
    if len(text.encode(table.encoding)) > field.length:
        return Case(text, refuse="toolong")
    return Case(text, value=text if field.type == "V" else text.rstrip(" "))


def null_case(table, field):
    """--null: the null flag where the field has one; else the blank FoxPro stores (none
    for the binary kinds, which need a value)."""
    if field.null_bit >= 0:
        return Case(None, value=None)
    if field.type in "IBY" or (field.type == "Q"):
        return Case(None, refuse="notnull")
    return Case(None, value="" if field.type in "CV" else None)


def memo_cases(table, memo):
    chinese = table.encoding == "cp936"
    long1 = gbk_text(3000) if chinese else ascii_text(3000)
    long2 = gbk_text(70000) if chinese else ascii_text(70000)
    cases = [Case(long1, value=long1), Case(long2, value=long2), Case("短备注 short" if chinese else "short memo",
                                                                     value="短备注 short" if chinese else "short memo"),
             Case("", value=None), Case(long1, value=long1)]  # the empty memo: a blank pointer
    cases.append(Case(gbk_text(64), refuse="codepage") if not chinese else Case("备注😀", refuse="codepage"))
    cases.append(Case("line 1\r\nline 2\tend", value="line 1\r\nline 2\tend"))
    cases.append(Case("a\x1ab", refuse="memo1a") if memo == "dbt3" else Case("a\x1ab", value="a\x1ab"))
    return cases


def cases_for(table, field, full, memo):
    """The cases for one field: all of them for the first field of each kind and width,
    a fitting and a too-large value for the others."""
    t, n = field.type, field.length
    enc = table.encoding
    out = []
    if t == "C" or t == "V":
        ascii_full = ("Sweep" * (n // 5 + 1))[:n]
        out = [text_case(ascii_full, field, table), text_case(ascii_full + "x", field, table)]
        if full:
            if enc == "cp936":
                out += [text_case("中" * (n // 2), field, table), text_case("中" * (n // 2 + 1), field, table),
                        text_case("😀", field, table), text_case("笑\u0e01", field, table)]
                # Windows' code page 936 keeps the euro at 0x80 and the user-defined areas
                # as private-use characters; Python's gbk codec has neither.
                for ch, raw in (("€", b"\x80"), ("\ue000", b"\xaa\xa1"), ("\ue234", b"\xf8\xa1"),
                                ("\ue4c6", b"\xa1\x40")):
                    if len(raw) <= n:
                        c = Case(ch, value=ch)
                        c.raw = raw
                        out.append(c)
                if n % 2:
                    out.append(text_case("中" * (n // 2) + "a", field, table))
                    out.append(text_case("a" + "中" * (n // 2) + "a", field, table))
            else:
                out += [text_case("中", field, table)]
                for ch in "éčжß":
                    if encodes(ch, enc):
                        out.append(text_case(ch * min(n, 3), field, table))
                        break
            # --codepage: a table marked 0 read as Windows-1252, a 1252 table as GBK.
            other = (1252, "cp1252", "Zoë", "中文") if table.language == 0 else \
                (936, "cp936", "中文", "😀") if table.encoding == "cp1252" else None
            if other and n >= 4:
                out += [Case(other[2], value=other[2], codepage=other[:2]),
                        Case(other[3], refuse="codepage", codepage=other[:2])]
            out += [text_case("  lead", field, table), text_case("ab  ", field, table),
                    Case("", value="" if field.null_bit < 0 else None), null_case(table, field)]
        return out
    if t in "NF":
        w, d = n, field.decimals
        big = "9" * w if d == 0 else "9" * max(w - d - 1, 0) + "." + "9" * d
        out = [number_case(big, field), number_case("1" + "0" * w, field)]
        if full:
            neg = "-" + ("9" * (w - 1) if d == 0 else "9" * max(w - d - 2, 0) + "." + "9" * d)
            if w >= 2:
                out.append(number_case(neg, field))
            # 2.675 and 1.005 lie below the half as doubles: FoxPro rounds the decimal typed.
            out += [number_case("7", field), number_case("2.345", field), number_case("2.675", field),
                    number_case("-1.005", field), number_case("-2.345", field), number_case("12.5", field), number_case("-0.001", field),
                    number_case(".5", field), number_case("1.5e1", field), number_case("99.995", field),
                    number_case("0.0000001", field), Case("abc", refuse="notnumber"),
                    Case("1,5", refuse="notnumber"), Case("", value=None), null_case(table, field)]
            if w >= 17:
                out.append(number_case("12345678901234567", field))
        return out
    if t == "D":
        out = [Case("2024-02-29", value=datetime.date(2024, 2, 29)), Case("2023-02-29", refuse="nodate")]
        if full:
            out += [Case("0100-01-01", value=datetime.date(100, 1, 1)),
                    Case("9999-12-31", value=datetime.date(9999, 12, 31)),
                    Case("2000-02-29", value=datetime.date(2000, 2, 29)), Case("1900-02-29", refuse="nodate"),
                    Case("0099-12-31", refuse="daterange"), Case("2024-01-01 10:00:00", refuse="dateonly"),
                    Case("2024-01-01 00:00:00", value=datetime.date(2024, 1, 1)),
                    Case("2024/1/5", value=datetime.date(2024, 1, 5)), Case("20240105", refuse="dateform"),
                    Case("2024-13-01", refuse="nodate"), Case("", value=None), null_case(table, field)]
        return out
    if t == "L":
        out = [Case("True", value=True), Case("maybe", refuse="boolform")]
        if full:
            out += [Case("False", value=False), Case("是", value=True), Case("否", value=False),
                    Case("y", value=True), Case("n", value=False), Case("?", refuse="boolform"),
                    Case("", value=None), null_case(table, field)]
        return out
    if t == "M":
        if not memo[0]:
            return [Case("memo", refuse="nomemo")]
        return memo_cases(table, memo[1]) if full else [Case("短", value="短") if enc == "cp936" else
                                                         Case("short", value="short")]
    if t == "I" and n == 4:
        if field.flags & 0x0C == 0x0C:
            return [Case("5", refuse="autoinc")]
        out = [Case("2147483647", value=2147483647), Case("2147483648", refuse="range")]
        if full:
            out += [Case("-2147483648", value=-2147483648), Case("-2147483649", refuse="range"),
                    Case("12.7", value=13), Case("0", value=0), Case("abc", refuse="notnumber"),
                    Case("", refuse=None if field.null_bit >= 0 else "notnull",
                         value=None), null_case(table, field)]
        return out
    if t == "B" and n == 8:
        out = [Case("1.7976931348623157e308", value=1.7976931348623157e308), Case("1e309", refuse="range")]
        if full:
            out += [Case("-2.25", value=-2.25), Case("5e-324", value=5e-324), Case("0.1", value=0.1),
                    Case("-1e-5", value=-1e-5), Case("x", refuse="notnumber"),
                    Case("", refuse=None if field.null_bit >= 0 else "notnull", value=None),
                    null_case(table, field)]
        return out
    if t == "Y" and n == 8:
        D = decimal.Decimal
        out = [Case("922337203685477.5807", value=D("922337203685477.5807")),
               Case("922337203685477.5808", refuse="range")]
        if full:
            out += [Case("-922337203685477.5808", value=D("-922337203685477.5808")),
                    Case("-922337203685477.5809", refuse="range"), Case("1.23456", value=D("1.2346")),
                    Case("0", value=D(0)), Case("abc", refuse="notnumber"),
                    Case("", refuse=None if field.null_bit >= 0 else "notnull", value=None),
                    null_case(table, field)]
        return out
    if t == "T" and n == 8:
        dt = datetime.datetime
        out = [Case("2001-02-03 04:05:06", value=dt(2001, 2, 3, 4, 5, 6)),
               Case("2023-02-29 00:00:00", refuse="nodate")]
        if full:
            out += [Case("0100-01-01 00:00:00", value=dt(100, 1, 1)), Case("9999-12-31 23:59:59",
                                                                            value=dt(9999, 12, 31, 23, 59, 59)),
                    Case("2000-02-29 12:00:00", value=dt(2000, 2, 29, 12)), Case("1899-12-30 00:00:00",
                                                                                 value=dt(1899, 12, 30)),
                    Case("1899-12-29 06:00:00", value=dt(1899, 12, 29, 6)),
                    Case("1800-01-01 01:01:01", value=dt(1800, 1, 1, 1, 1, 1)),
                    Case("2024-01-01", value=dt(2024, 1, 1)), Case("2024-01-01 24:00:00", refuse="notime"),
                    Case("0099-12-31 00:00:00", refuse="daterange"), Case("", value=None),
                    null_case(table, field)]
        return out
    if t in "GPWQ" or (t == "B" and n != 8):
        return [Case("abc", refuse="binary"), null_case(table, field)]
    return [Case("1", refuse="type")]


# ---- judging one edit ----

def refusal_kind(message):
    for kind, text in REFUSALS:
        if text in message:
            return kind
    return "other"


def dump(tool, folder, table, option=()):
    code, out, _ = run([tool, "--dump"] + list(option) + [folder, table])
    if code != 0:
        return None
    return json.loads(out.decode("utf-8"))


def dump_matches(f, expected, got):
    """Morvela's --dump form of a cell against the value expected."""
    if expected is None:
        return got is None
    t = f.type
    if t in "CV":
        return got == expected
    if t in "NF":
        return got is not None and float(got) == float(expected)
    if t == "D":
        return got == expected.isoformat() + " 00:00:00"
    if t == "T":
        return got is not None and got[:19] == expected.isoformat(" ") and got[19:].strip(".0") == ""
    if t == "L":
        return got is expected
    if t == "M":
        return got == expected
    if t == "I":
        return got == expected or (isinstance(got, str) and int(got) == expected)
    if t == "B":
        return got is not None and float(got) == expected
    if t == "Y":
        return got is not None and decimal.Decimal(got) == expected
    return False


def stored_text(f, raw):
    """The bytes of a C or V field holding raw: padded with spaces, and a V field shorter
    than its width ends in its length byte."""
    if f.type == "V" and len(raw) < f.length and f.length_bit >= 0:
        return raw + b" " * (f.length - 1 - len(raw)) + bytes([len(raw)])
    return raw.ljust(f.length, b" ")


def dbfread_matches(f, memo, expected, got, encoding, raw=None):
    """dbfread's value against the value expected, through the forms it reads."""
    t = f.type
    if raw is not None:
        return got == stored_text(f, raw).rstrip(b"\0 ").decode(encoding, "replace")
    if t in "NF":
        if expected is None:
            return got is None
        return got == (float(expected) if "." in expected else int(expected))
    if t == "C":
        return got == expected
    if t == "V":
        return got == stored_text(f, expected.encode(encoding)).rstrip(b"\0 ").decode(encoding, "replace")
    if t == "M":
        if expected is None or got is None:
            return expected is None and got is None
        if memo == "dbt4":
            # dbfread reads 8 bytes too many and ends the text at 0x1F.
            extra = got[len(expected):].encode(encoding, "replace")
            return got.startswith(expected) and len(extra) <= 8
        return got == expected
    if t == "T":
        return got == expected
    if t in "GPWQ":
        return got is None or got == ("W", b"\0\0\0\0")
    return got == expected


def folder_files(folder):
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as fh:
            out[name] = fh.read()
    return out


def memo_allowance(kind, block_size, old_size, value, encoding):
    """How far the memo file may grow for value: the rest of its last block and the
    blocks the value needs."""
    if value is None:
        return 0
    data = len(value.encode(encoding))
    head = {"fpt": 8, "dbt4": 8, "dbt3": 0}[kind] + (2 if kind == "dbt3" else 0)
    bs = block_size or 512
    pad = (-old_size) % bs
    return pad + (data + head + bs - 1) // bs * bs


class Sweep:
    def __init__(self, tool, set_name, src, verbose):
        self.tool, self.set, self.src, self.verbose = tool, set_name, src, verbose
        self.damaged_set = set_name in DAMAGED_SETS
        self.counts = collections.Counter()
        self.refusals = collections.Counter()
        self.faults = []  # (kind, text)
        self.notes = []
        self.expected_dumps = {}  # table -> what --dump must show after the edits
        self.unreadable_by_dbfread = []
        self.turn = 0
        self.dbf_state = None  # dbfread's records of the table being edited, as they must read

    def fault(self, kind, text):
        text = "%s/%s" % (self.set, text)
        if self.damaged_set and kind not in ("crash", "refused-changed"):
            self.notes.append(text)
        else:
            self.faults.append((kind, text))
        if self.verbose:
            print("FAULT " + kind + ": " + text, flush=True)

    def run(self):
        work = tempfile.mkdtemp(prefix="xbase-edit-sweep-")
        try:
            folder = os.path.join(work, self.set)
            shutil.copytree(self.src, folder)
            for name in os.listdir(folder):
                os.chmod(os.path.join(folder, name), 0o644)
            code, out, err = run([self.tool, "--list", folder])
            names = [t for t in out.decode("utf-8").split("\n") if t] if code == 0 else []
            files = {}
            for n in os.listdir(folder):
                if n.lower().endswith(".dbf"):
                    files[os.path.splitext(n)[0]] = n
            for name in names:
                if name in files:
                    self.table(folder, name, os.path.join(folder, files[name]))
            # Every table of the folder still reads, as the edits left it.
            for name in names:
                if name in self.expected_dumps and dump(self.tool, folder, name) != self.expected_dumps[name]:
                    self.fault("damaged", "%s does not read as expected after the edits" % name)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.notes += ["dbfread cannot read " + t for t in self.unreadable_by_dbfread]
        return self.counts, self.refusals, self.faults, self.notes

    def table(self, folder, name, path):
        table = Table(path)
        before = dump(self.tool, folder, name)
        if before is None:
            # Not a table this program opens: an edit must be refused and change nothing.
            files = folder_files(folder)
            code, _, err = run([self.tool, "--set", folder, name, "0", "0", "1"])
            self.count_edit("unreadable", code, err)
            if code < 0 or code >= 128:
                self.fault("crash", "%s: --set on an unreadable table crashed (%d)" % (name, code))
            if code == 0 or folder_files(folder) != files:
                self.fault("refused-changed", "%s: an unreadable table took an edit" % name)
            return
        self.expected_dumps[name] = before
        state = json.loads(json.dumps(before))
        if not table.ok:
            # A layout this program reads but does not write (dBase II): refused, unchanged.
            files = folder_files(folder)
            code, _, err = run([self.tool, "--set", folder, name, "0", "0", "1"])
            message = self.count_edit("other", code, err)
            if code < 0 or code >= 128:
                self.fault("crash", "%s: --set crashed (%d)" % (name, code))
            if code == 0 or folder_files(folder) != files:
                self.fault("refused-changed", "%s: an edit changed the files (%s)" % (name, message))
            elif refusal_kind(message) != "dbase2":
                self.fault("other-refusal", "%s: expected a refusal (dbase2), got: %s" % (name, message))
            return
        if not table.live or not state["rows"]:
            return
        self.dbf_state = dbfread_records(table)
        if self.dbf_state is None:
            self.unreadable_by_dbfread.append("%s/%s" % (self.set, name))
        memo_path, memo, block_size = memo_kind(path, table.version)
        seen = set()
        indexed = INDEXED.get((self.set, name), {})
        for f in table.fields:
            if f.type == "0":
                continue
            sig = (f.type, f.length, f.decimals, f.null_bit >= 0)
            full = sig not in seen
            seen.add(sig)
            if f.name.upper() in indexed:
                cases = [Case(t, refuse="index", value={"I": int(t)}.get(f.type, t)) for t in ("1", "2")]
                if indexed[f.name.upper()] is None:
                    for c in cases:
                        c.refuse = "index-or-write"
            else:
                cases = cases_for(table, f, full, (memo_path, memo))
            rows = [0]
            if len(state["rows"]) > 1:
                rows.append(len(state["rows"]) - 1)
            for k, case in enumerate(cases):
                # The last live record takes the first case too: the end of the file.
                for pos in (rows if k == 0 else [0]):
                    self.edit(folder, name, path, table, f, case, pos, state, memo_path, memo, block_size)
        self.expected_dumps[name] = state
        if self.dbf_state is not None and dbfread_records(table) != self.dbf_state:
            self.fault("damaged", "%s: dbfread reads other records changed after the edits" % name)

    def count_edit(self, kind, code, err):
        self.counts["edits"] += 1
        self.counts[kind + " edits"] += 1
        if code == 0:
            self.counts["written"] += 1
            self.counts[kind + " written"] += 1
            return None
        message = err.split("\n")[0].replace("morvela-export: ", "")
        message = re.sub(r" \(error \d+\)$", "", message)
        self.refusals[re.sub(r"“.*”", "“…”", re.sub(r"\d+", "N", message))] += 1
        return message

    def edit(self, folder, name, path, table, f, case, pos, state, memo_path, memo, block_size):
        label = "%s row %d %s(%s%d.%d) = %s" % (name, pos, f.name, f.type, f.length, f.decimals,
                                               "Null" if case.text is None else
                                               repr(case.text if len(case.text) < 40 else case.text[:12]) +
                                               ("" if len(case.text) < 40 else
                                                "...(%d bytes)" % len(case.text.encode(table.encoding, "replace"))))
        if case.codepage:
            label += " in code page %d" % case.codepage[0]
        record = table.live[pos]
        files = folder_files(folder)
        dbf_name = os.path.basename(path)
        memo_name = os.path.basename(memo_path) if memo_path else None
        encoding = case.codepage[1] if case.codepage else table.encoding
        before_rec = dbfread_records(table, [pos], encoding)
        option = ["--codepage", str(case.codepage[0])] if case.codepage else []
        # Every other edit names the table's .dbf for its folder.
        self.turn += 1
        database = path if self.turn % 2 else folder
        if case.text is None:
            cmd = [self.tool, "--set", "--null"] + option + [database, name, str(pos), str(f.column)]
        else:
            cmd = [self.tool, "--set"] + option + [database, name, str(pos), str(f.column), "--", case.text]
        code, _, err = run(cmd)
        message = self.count_edit(f.type, code, err)
        if code < 0 or code >= 128:
            self.fault("crash", "%s: morvela-export ended with %d: %s" % (label, code, err[:200]))
        after = folder_files(folder)
        if code != 0:
            kind = refusal_kind(message)
            if self.verbose:
                print("refused %s/%s: %s" % (self.set, label, message), flush=True)
            if after != files:
                self.fault("refused-changed", "%s: refused (%s) but files changed: %s" %
                           (label, message, [n for n in after if after.get(n) != files.get(n)]))
            if case.refuse is None:
                self.fault("wrong-refusal", "%s: refused: %s" % (label, message))
            elif kind not in case.refuse.split("|") and case.refuse != "index-or-write":
                self.fault("other-refusal", "%s: expected a refusal (%s), got: %s" % (label, case.refuse, message))
            return
        if case.refuse and case.refuse != "index-or-write":
            self.fault("accepted", "%s: written, though FoxPro refuses it (%s)" % (label, case.refuse))
        # The bytes: the .dbf's date and the record alone, the memo file only grown.
        old, new = files[dbf_name], after[dbf_name]
        start, end = table.record_range(record)
        if len(old) != len(new) or old[4:start] != new[4:start] or old[end:] != new[end:] or old[0] != new[0]:
            self.fault("damaged", "%s: .dbf bytes outside the record changed" % label)
        # The last-update date: today, its year counted as the file counted it.
        today = datetime.date.today()
        year = today.year - 1900 if old[1] >= 100 else today.year % 100
        if tuple(new[1:4]) != (year, today.month, today.day):
            self.fault("damaged", "%s: the header's date reads %r" % (label, tuple(new[1:4])))
        if set(after) != set(files):
            self.fault("damaged", "%s: files came or went: %s" % (label, sorted(set(after) ^ set(files))))
        for n in after:
            if n in (dbf_name, memo_name):
                continue
            if after.get(n) != files.get(n):
                self.fault("damaged", "%s: %s changed" % (label, n))
        if memo_name:
            mo, mn = files[memo_name], after[memo_name]
            if f.type == "M" and case.refuse is None:
                grown = len(mn) - len(mo)
                allowed = memo_allowance(memo, block_size, len(mo), case.value, encoding)
                if mn[4:len(mo)] != mo[4:] or grown < 0:
                    self.fault("damaged", "%s: memo bytes in use changed" % label)
                if block_size and len(mn) % block_size == 0:
                    word = struct.unpack(">I" if memo == "fpt" else "<I", mn[:4])[0]
                    if word != len(mn) // block_size:
                        self.fault("damaged", "%s: the memo file's next free block is %d, its end %d" %
                                   (label, word, len(mn) // block_size))
                if grown > allowed:
                    self.fault("memo-growth", "%s: memo file grew by %d bytes, the value needs %d" %
                               (label, grown, allowed))
            elif mn != mo:
                self.fault("damaged", "%s: the memo file changed" % label)
        # Our reader: that cell as expected, the rest of the table as before.
        d = dump(self.tool, folder, name)
        expected_null = case.value is None
        if d is None:
            self.fault("damaged", "%s: morvela cannot read the table" % label)
            return
        cell = d["rows"][pos][f.column] if pos < len(d["rows"]) else "<missing>"
        shown = cell
        if case.codepage:
            other = dump(self.tool, folder, name, option)
            shown = other["rows"][pos][f.column] if other and pos < len(other["rows"]) else "<missing>"
        if not dump_matches(f, case.value, shown):
            self.fault("unseen", "%s: morvela reads %r" % (label, shown if not isinstance(shown, str) or
                                                           len(shown) < 60 else shown[:60] + "..."))
        state["rows"][pos][f.column] = cell
        if d != state:
            self.fault("damaged", "%s: morvela reads other cells changed" % label)
            state.clear()
            state.update(d)
        # dbfread: one cell of the record changed, to the value set (Null in the flags).
        after_rec = dbfread_records(table, [pos], encoding)
        if before_rec is None:
            self.counts["dbfread cannot read"] += 1
            return
        if after_rec is None:
            self.fault("damaged", "%s: dbfread can no longer read the table" % label)
            return
        b, a = before_rec[pos], after_rec[pos]
        if self.dbf_state is not None and pos < len(self.dbf_state):
            self.dbf_state[pos] = a if not case.codepage else dbfread_records(table, [pos])[pos]
        changed = [i for i in range(len(a)) if a[i] != b[i]]
        allowed = {f.index}
        if table.null_flags is not None:
            allowed.add(table.null_flags.index)
            nb, na = b[table.null_flags.index], a[table.null_flags.index]
            for i in range(len(na) * 8):
                if (nb[i // 8] ^ na[i // 8]) >> (i % 8) & 1 and i not in (f.null_bit, f.length_bit):
                    self.fault("unseen", "%s: dbfread sees another field's null flag changed" % label)
        if not set(changed) <= allowed:
            self.fault("unseen", "%s: dbfread sees fields %s changed" %
                       (label, [table.fields[i].name for i in changed if i not in allowed]))
        if expected_null and f.null_bit >= 0:
            if not null_bit_set(table, a, f):
                self.fault("unseen", "%s: the null flag is not set" % label)
            return
        if f.null_bit >= 0 and null_bit_set(table, a, f):
            self.fault("unseen", "%s: the null flag is still set" % label)
        if case.raw is not None:
            stored = after[dbf_name][start + f.offset:start + f.offset + f.length]
            if stored != stored_text(f, case.raw):
                self.fault("unseen", "%s: the field holds %r" % (label, stored))
        if not dbfread_matches(f, memo, case.value, a[f.index], encoding, case.raw):
            v = a[f.index]
            self.fault("unseen", "%s: dbfread reads %r" % (label, v if not isinstance(v, str) or len(v) < 60
                                                            else v[:60] + "..."))
        elif self.verbose:
            print("ok %s/%s" % (self.set, label), flush=True)


def sweep_set(args):
    tool, set_name, src, verbose = args
    return set_name, Sweep(tool, set_name, src, verbose).run()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("-")]
    verbose = "--verbose" in sys.argv
    jobs = 4
    for a in sys.argv[1:]:
        if re.fullmatch(r"-j\d+", a):
            jobs = max(1, int(a[2:]))
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    if importlib.util.find_spec("dbfread") is None:
        print("xbase-edit-sweep: python3-dbfread is not installed (run with /usr/bin/python3)", file=sys.stderr)
        return 2
    tool = os.path.abspath(args[0])
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = args[1] if len(args) > 1 else os.path.join(here, "..", "..", "..", "shared", "fixtures", "dbf")
    sets = sorted(s for s in os.listdir(fixtures) if os.path.isdir(os.path.join(fixtures, s)))
    counts = collections.Counter()
    refusals = collections.Counter()
    faults = []
    notes = []
    work = [(tool, s, os.path.join(fixtures, s), verbose) for s in sets]
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        for set_name, (c, r, f, n) in pool.map(sweep_set, work):
            counts.update(c)
            refusals.update(r)
            faults += f
            notes += n
    kinds = sorted(k[:-6] for k in counts if k.endswith(" edits") and len(k) <= 7)
    print("sets: %d, edits: %d, written: %d, refused: %d" %
          (len(sets), counts["edits"], counts["written"], counts["edits"] - counts["written"]))
    print("by field type: " + ", ".join("%s %d of %d" % (k, counts[k + " written"], counts[k + " edits"])
                                        for k in kinds))
    if counts["dbfread cannot read"]:
        print("written edits of tables dbfread cannot read: %d" % counts["dbfread cannot read"])
    print("refused, by message:")
    for message, n in refusals.most_common():
        print("  %5d  %s" % (n, message))
    by_kind = collections.Counter(k for k, _ in faults)
    print("faults: %d%s" % (len(faults), " (" + ", ".join("%s %d" % kv for kv in by_kind.most_common()) + ")"
                            if faults else ""))
    for kind, text in faults:
        print("  %s: %s" % (kind, text))
    if notes:
        print("not counted (damaged files, tables dbfread cannot read): %d" % len(notes))
        for text in notes:
            print("  " + text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
