// SPDX-License-Identifier: MIT
// The canonical forms in which `morvela-export --dump` prints values: the forms the
// fixtures' expected contents are written in, so reader tests compare like with like.
#pragma once

#include <span>
#include <string>

#include "data/Engine.h"

namespace morvela::text {

// One value as a JSON token (UTF-8): null, true/false, integers, or a string holding
// the float (shortest round-trip), currency/decimal (exact, trimmed), date/time
// ("YYYY-MM-DD HH:MM:SS[.mmm]"), bytes ("hex:" + first 64 bytes, "...(N bytes)"), GUID.
std::string dumpValue(const Value& v);

// A complex field's list as a JSON array: the canonical values of a multi-value list;
// {"name","type","size","sha256"} per attachment, over its decoded bytes (with "url",
// "timeStamp", "flags" where they are set); {"value","modified"} per version of a memo.
std::string complexList(const ComplexList& list);

// A column as the dump lists it: {"name","type"}, the type being the Access file's own
// code where there is one (Decimal otherwise 16, as Jet numbers it), and "complex" or
// "calculated" with "resultType" for those columns.
std::string columnEntry(const FieldInfo& info);

// A JSON string literal of UTF-16 text.
std::string jsonString(std::u16string_view s);

// The calendar parts of an OLE date, rounded to the millisecond.
struct DateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};
DateParts dateParts(double oleDays, bool roundToSecond);

// The whole table: {"name","columns":[columnEntry...],"rowCount","rows":[[...]]}.
void dumpTable(Recordset& rs, const std::u16string& name, std::string& out);

// dumpTable in pieces, for writing a table while it is read: the head, which carries
// the number of rows that follow; each row from its values in field order (index
// counted from 0; the rows need not be formatted where they were read); the end.
void dumpHead(Recordset& rs, const std::u16string& name, int64_t rowCount, std::string& out);
void dumpRow(std::span<const Value> values, int64_t index, std::string& out);
void dumpEnd(std::string& out);

}  // namespace morvela::text
