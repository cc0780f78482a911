// SPDX-License-Identifier: MIT
// libFuzzer target for the FoxPro/dBase table reader. Seed it with fixture tables;
// a memo file follows the table after "MEMO:" (see XbaseFuzzInput.h).
#include "fuzz/XbaseFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    morvela::fuzzing::runXbaseInput(data, size);
    return 0;
}
