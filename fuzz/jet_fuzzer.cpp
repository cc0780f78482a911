// SPDX-License-Identifier: MIT
// Opens the input as an Access file (with the empty password and with a fixed one),
// lists its tables and reads every value of every table, and moves about in them.
#include "fuzz/JetFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = morvela::fuzzing::jetScratchFolder() + "/read.mdb";
    morvela::fuzzing::writeJetInput(path, data, size);
    morvela::fuzzing::readJetFile(path, ";pwd=");
    morvela::fuzzing::readJetFile(path, ";codepage=936;pwd=password");
    unlink(path.c_str());  // libFuzzer may end without running exit handlers
    return 0;
}
