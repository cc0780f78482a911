// SPDX-License-Identifier: MIT
// The rows of --dump, written as they are read. A source that reads in parts has them
// read by worker threads, each part's rows given their JSON form where they were read
// and written to standard output strictly in the recordset's order (OrderedParts, the
// export's own runner); any other source is read and written by the calling thread.
// Either way memory holds a few parts or one buffer whatever the size of the table.
#pragma once

#include <cstdint>

#include "data/Engine.h"

namespace morvela::cli {

// Writes the rows of rs from its first record to its end, as dumpRow forms them, and
// returns their number, with workers threads for a source read in parts (0: the
// calling thread reads the parts itself). Throws what reading (EngineError) or
// writing (OutputError) threw, with the rows before the failure written.
int64_t streamRows(Recordset& rs, unsigned workers);

}  // namespace morvela::cli
