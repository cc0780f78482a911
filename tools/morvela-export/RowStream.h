// SPDX-License-Identifier: MIT
// The rows of --dump, written as they are read: the calling thread, the recordset's
// only user, copies each record's values into a batch; worker threads give whole
// batches their JSON form, and each batch goes to standard output strictly in order.
// Reading and formatting overlap, and memory holds a ring of batches whatever the
// size of the table.
#pragma once

#include <cstdint>

#include "data/Engine.h"

namespace morvela::cli {

// Writes the rows of rs from its first record to its end, as dumpRow forms them, and
// returns their number. Throws what reading (EngineError) or writing (OutputError)
// threw, with some of the rows before the failure written.
int64_t streamRows(Recordset& rs);

}  // namespace morvela::cli
