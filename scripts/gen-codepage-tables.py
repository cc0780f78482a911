#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes src/data/text/CodePageTables.cpp: the byte-to-Unicode tables of the code
pages Morvela decodes, as Windows' MultiByteToWideChar converts them.

Run by hand when a table changes (the build does not run it):
    python3 scripts/gen-codepage-tables.py > src/data/text/CodePageTables.cpp

Python's codecs give the bulk of each table. Windows defines more than they do, and
the additions are written out below: the euro sign at 0x80 and the private-use
mappings of 936's user-defined and unassigned codes, the end-user-defined areas of
949 and 950, and the bytes the 125x and 874 tables leave undefined.
"""

import sys

SINGLE_BYTE = {
    437: "cp437", 737: "cp737", 775: "cp775", 850: "cp850", 852: "cp852", 855: "cp855",
    857: "cp857", 860: "cp860", 861: "cp861", 863: "cp863", 865: "cp865", 866: "cp866",
    869: "cp869", 874: "cp874",
    1250: "cp1250", 1251: "cp1251", 1252: "cp1252", 1253: "cp1253", 1254: "cp1254",
    1255: "cp1255", 1256: "cp1256", 1257: "cp1257", 1258: "cp1258",
    10000: "mac_roman", 10006: "mac_greek", 10007: "mac_cyrillic", 10029: "mac_latin2",
}

# Windows gives the C1 control with the byte's value for the bytes 0x80-0x9F that its
# ANSI code pages leave undefined, and private-use characters for a few others.
C1_PASSTHROUGH = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}
SINGLE_EXTRA = {
    874: {0xDB: 0xF8C1, 0xDC: 0xF8C2, 0xDD: 0xF8C3, 0xDE: 0xF8C4,
          0xFC: 0xF8C5, 0xFD: 0xF8C6, 0xFE: 0xF8C7, 0xFF: 0xF8C8},
    1253: {0xAA: 0xF8F9, 0xD2: 0xF8FA, 0xFF: 0xF8FB},
    1255: {0xCA: 0x05BA, 0xD9: 0xF88D, 0xDA: 0xF88E, 0xDB: 0xF88F, 0xDC: 0xF890,
           0xDD: 0xF891, 0xDE: 0xF892, 0xDF: 0xF893, 0xFB: 0xF894, 0xFC: 0xF895,
           0xFF: 0xF896},
    1257: {0xA1: 0xF8FC, 0xA5: 0xF8FD},
}

DOUBLE_BYTE = {932: "cp932", 936: "gbk", 949: "cp949", 950: "cp950"}
LEAD_RANGES = {
    932: [(0x81, 0x9F), (0xE0, 0xFC)],
    936: [(0x81, 0xFE)],
    949: [(0x81, 0xFE)],
    950: [(0x81, 0xFE)],
}
DOUBLE_SINGLE_EXTRA = {
    932: {},  # Python's cp932 already has 0x80, 0xA0 and 0xFD-0xFF as Windows does
    936: {0x80: 0x20AC, 0xFF: 0xF8F5},
    949: {0x80: 0x0080, 0xFF: 0xF8F7},
    950: {0x80: 0x0080, 0xFF: 0xF8F8},
}


def trails(page):
    if page == 950:
        return list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
    if page == 949:
        return list(range(0x41, 0x5B)) + list(range(0x61, 0x7B)) + list(range(0x81, 0xFF))
    if page == 932:
        return list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
    return list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))


def user_defined(page, lead, trail):
    """Windows' private-use character for a user-defined double-byte code, or None."""
    if page == 936:
        # GBK's three user-defined areas, in Windows' order.
        if 0xAA <= lead <= 0xAF and trail >= 0xA1:
            return 0xE000 + (lead - 0xAA) * 94 + trail - 0xA1
        if 0xF8 <= lead <= 0xFE and trail >= 0xA1:
            return 0xE234 + (lead - 0xF8) * 94 + trail - 0xA1
        if 0xA1 <= lead <= 0xA7 and trail <= 0xA0:
            return 0xE4C6 + (lead - 0xA1) * 96 + (trail - 0x40 if trail < 0x7F else trail - 0x41)
        return None
    if page == 949:
        if trail >= 0xA1 and lead in (0xC9, 0xFE):
            return 0xE000 + (0 if lead == 0xC9 else 94) + trail - 0xA1
        return None
    if page == 950:
        def index(first_lead, first_trail_low):
            # 157 codes a row (0x40-0x7E, 0xA1-0xFE).
            t = trail - 0x40 if trail < 0x7F else trail - 0xA1 + 63
            return (lead - first_lead) * 157 + t - first_trail_low
        if 0xFA <= lead <= 0xFE:
            return 0xE000 + index(0xFA, 0)
        if 0x8E <= lead <= 0xA0:
            return 0xE311 + index(0x8E, 0)
        if 0x81 <= lead <= 0x8D:
            return 0xEEB8 + index(0x81, 0)
        if lead == 0xC6 and trail >= 0xA1 or 0xC7 <= lead <= 0xC8:
            return 0xF6B1 + index(0xC6, 63)
        return None
    return None


def single_table(page, codec):
    high = []
    for b in range(0x80, 0x100):
        try:
            u = ord(bytes([b]).decode(codec))
        except UnicodeDecodeError:
            u = SINGLE_EXTRA.get(page, {}).get(b)
            if u is None and page in C1_PASSTHROUGH and b <= 0x9F:
                u = b
            if u is None:
                u = 0xFFFD
        high.append(u)
    return high


def double_table(page, codec):
    leads = set()
    for lo, hi in LEAD_RANGES[page]:
        leads.update(range(lo, hi + 1))
    high = []
    for b in range(0x80, 0x100):
        if b in leads:
            high.append(0)
            continue
        u = DOUBLE_SINGLE_EXTRA[page].get(b)
        if u is None:
            try:
                u = ord(bytes([b]).decode(codec))
            except UnicodeDecodeError:
                u = 0xFFFD
        high.append(u)
    pairs = {}
    unassigned = []  # 936: codes GBK leaves unassigned, given private-use characters in order
    for lead in sorted(leads):
        for trail in trails(page):
            code = lead << 8 | trail
            try:
                s = bytes([lead, trail]).decode(codec)
                if len(s) == 1:
                    pairs[code] = ord(s)
                    continue
            except UnicodeDecodeError:
                pass
            u = user_defined(page, lead, trail)
            if u is not None:
                pairs[code] = u
            elif page == 936:
                unassigned.append(code)
    for i, code in enumerate(unassigned):
        pairs[code] = 0xE766 + i
    if page == 936:
        assert len(unassigned) == 0xE864 - 0xE766 + 1, len(unassigned)
        assert len(pairs) == 126 * 190
    return high, pairs


def preferred(page, codec, high, pairs):
    """(character, code) for each character that several codes decode to: the code
    Windows' WideCharToMultiByte gives, which Python's encoder follows."""
    by_char = {}
    for i, u in enumerate(high):
        if u not in (0, 0xFFFD):
            by_char.setdefault(u, []).append(0x80 + i)
    for code, u in sorted(pairs.items()):
        by_char.setdefault(u, []).append(code)
    out = []
    for u, codes in sorted(by_char.items()):
        if len(codes) < 2:
            continue
        if page == 932:
            # Windows never encodes into the NEC-selected IBM extensions (rows 0xED and
            # 0xEE) when the character has another code; elsewhere the lowest code wins.
            # Python's encoder differs here.
            others = [c for c in codes if c >> 8 not in (0xED, 0xEE)]
            want = others[0] if others else codes[0]
            if want != codes[0]:
                out.append((u, want))
            continue
        try:
            b = chr(u).encode(codec)
            want = b[0] if len(b) == 1 else b[0] << 8 | b[1]
        except UnicodeEncodeError:
            want = None
        if want not in codes:
            want = codes[0]
        if want != codes[0]:
            out.append((u, want))
    return out


def pack(pairs):
    """Segments over consecutive codes: [first code, count | 0x8000, first char] for a
    run of consecutive characters, [first code, count, chars...] otherwise."""
    codes = sorted(pairs)
    out = []
    i = 0
    while i < len(codes):
        j = i
        while j + 1 < len(codes) and codes[j + 1] == codes[j] + 1 and j + 1 - i < 0x7FFF:
            j += 1
        # Split the span [i, j] into sequential runs (kept when at least 4 long) and literals.
        k = i
        lit = []

        def flush_lit():
            if lit:
                out.extend([lit[0][0], len(lit)] + [u for _, u in lit])
                lit.clear()

        while k <= j:
            r = k
            while r + 1 <= j and pairs[codes[r + 1]] == pairs[codes[r]] + 1:
                r += 1
            if r - k + 1 >= 4:
                flush_lit()
                out.extend([codes[k], (r - k + 1) | 0x8000, pairs[codes[k]]])
            else:
                lit.extend((codes[m], pairs[codes[m]]) for m in range(k, r + 1))
            k = r + 1
        flush_lit()
        i = j + 1
    return out


def emit_array(name, ctype, values, out):
    out.append(f"const {ctype} {name}[] = {{")
    for i in range(0, len(values), 16):
        out.append("    " + ",".join(f"0x{v:x}" for v in values[i:i + 16]) + ",")
    out.append("};")


def main():
    out = [
        "// SPDX-License-Identifier: MIT",
        "// Generated by scripts/gen-codepage-tables.py; do not edit by hand.",
        "// Byte-to-Unicode tables of the code pages, as Windows converts them.",
        '#include "data/text/CodePageTables.h"',
        "",
        "#include <iterator>",
        "",
        "namespace morvela::text::tables {",
        "namespace {",
    ]
    entries = []
    for page, codec in sorted(SINGLE_BYTE.items()):
        emit_array(f"kHigh{page}", "char16_t", single_table(page, codec), out)
        entries.append(f"    {{{page}, kHigh{page}, nullptr, 0, nullptr, 0}},")
    for page, codec in sorted(DOUBLE_BYTE.items()):
        high, pairs = double_table(page, codec)
        emit_array(f"kHigh{page}", "char16_t", high, out)
        emit_array(f"kPairs{page}", "uint16_t", pack(pairs), out)
        pref = preferred(page, codec, high, pairs)
        if pref:
            emit_array(f"kPreferred{page}", "uint16_t", [x for p in pref for x in p], out)
            entries.append(f"    {{{page}, kHigh{page}, kPairs{page}, std::size(kPairs{page}), "
                           f"kPreferred{page}, std::size(kPreferred{page}) / 2}},")
        else:
            entries.append(f"    {{{page}, kHigh{page}, kPairs{page}, std::size(kPairs{page}), nullptr, 0}},")
    out.append("}  // namespace")
    out.append("")
    out.append("const PackedCodePage kPackedCodePages[] = {")
    out.extend(entries)
    out.append("};")
    out.append("const std::size_t kPackedCodePageCount = std::size(kPackedCodePages);")
    out.append("")
    out.append("}  // namespace morvela::text::tables")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
