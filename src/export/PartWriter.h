// SPDX-License-Identifier: MIT
// The document of a table whose source reads in parts (TableSource::partCount): worker
// threads each read, format and encode whole parts; the calling thread writes them in
// the recordset's order, putting the tables' markup between the rows, and alone calls
// progress. The bytes are those the one-thread writer gives, also when it fails.
#pragma once

#include <optional>
#include <vector>

#include "data/Engine.h"
#include "export/HtmlWriter.h"
#include "export/OutputFile.h"
#include "export/TableSettings.h"

namespace morvela::exporting {

// One worker per core beside the calling thread's own.
unsigned defaultPartWorkers();

// Writes the document of the selected columns (not empty), in form, with workers threads (0:
// the calling thread reads the parts itself). nullopt, having written nothing, when
// the source is not read in parts or the rows per table are out of range (the
// one-thread writer then reports it where it stands in the document). Leaves frs at
// EOF once written; throws as writeDocument does.
std::optional<WriteResult> writeInParts(const TableSettings& settings, const std::vector<int>& selected,
                                        Recordset& frs, int32_t nn, OutputFile& out, const Progress& progress,
                                        unsigned workers, const DocumentForm& form = {});

}  // namespace morvela::exporting
