// SPDX-License-Identifier: MIT
// The HTML table document, from its head to the last closing tag, written from the table settings
// and the recordset into the output file. Knows nothing of Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "data/Engine.h"
#include "export/DocumentForm.h"
#include "export/LinkCheck.h"
#include "export/OutputFile.h"
#include "export/TableSettings.h"

namespace morvela::exporting {

// The numeric value of a text box's text, as the settings dialog and the writer read
// it: blanks skipped, the number ends at the first character that cannot continue it,
// no number reads as 0; beyond a double's range, plus or minus HUGE_VAL.
double textBoxNumber(std::u16string_view text);

// Rows per table from the text of Text3: a decimal number (empty reads as 0), a
// fraction rounded half to even; throws std::overflow_error beyond the 32-bit range.
// A value below 1 is taken as 1 by the writer, not here.
int32_t rowsPerTable(const std::u16string& text);

// Called after each record written with the count so far; returning false cancels.
using Progress = std::function<bool(int64_t written)>;

enum class WriteResult { Written, NothingSelected, Cancelled };

// For nn: the records are not counted yet. The writer then counts them as it writes
// them when it can put the record-count line in last (a table read in parts into a
// file), and counts them first otherwise; the document is the same.
inline constexpr int32_t kCountUnknown = -1;

// Writes the whole document: with no selected column nothing; otherwise the head, the
// record-count line with nn, then tables of R records from the first record of frs to
// its end, each with the title as caption and the selected headers. Every text from
// outside (title, headers, values, link addresses) is escaped; a cell of a link column
// is live only where isSafeLink accepts its text (a number's or a date's as well).
// Throws on any failure (engine error, write error, rows overflow); what was written
// stays in the file. When progress returns false the unfinished document is removed
// (OutputFile::discard) and the result is Cancelled.
// The form is the default one unless asked otherwise.
WriteResult writeDocument(const TableSettings& settings, Recordset& frs, int32_t nn, OutputFile& out,
                          const Progress& progress = {}, const DocumentForm& form = {});


}  // namespace morvela::exporting
