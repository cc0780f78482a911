// SPDX-License-Identifier: MIT
// When another program shortens a file we have mapped, touching the lost part raises
// SIGBUS. A guarded range turns that into a zero page and a flag the reader checks,
// so the reader reports damage instead of the program dying. Other SIGBUS faults go
// on to the handler that was there before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace morvela::io {

// Guards [begin, begin + length); returns a slot, or -1 when every slot is taken (the
// caller then reads through pread instead).
int guardMappedRange(const uint8_t* begin, size_t length);
void releaseMappedRange(int slot);
// True once a fault in the slot's range has been answered with a zero page.
bool mappedRangeCut(int slot);
// The flag itself, for readers that keep a pointer to it.
const std::atomic<bool>& mappedRangeCutFlag(int slot);
// Faults answered so far in any range: a reader that tests per value looks at this
// one word first and at its own ranges only once it is non-zero.
extern std::atomic<uint32_t> mappedCutFaults;

}  // namespace morvela::io
