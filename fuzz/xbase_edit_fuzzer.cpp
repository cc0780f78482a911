// SPDX-License-Identifier: MIT
// libFuzzer target for the FoxPro/dBase table writer: the input (as for xbase_fuzzer)
// edited, then read again. Seed it with fixture tables.
#include "fuzz/XbaseFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    morvela::fuzzing::editXbaseInput(data, size);
    return 0;
}
