// SPDX-License-Identifier: MIT
// Edits the input as an Access file: values of every kind and length written into the
// first rows and the last of its tables, then the file read again from the start.
#include "fuzz/JetFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = morvela::fuzzing::jetScratchFolder() + "/edit.mdb";
    morvela::fuzzing::writeJetInput(path, data, size);
    morvela::fuzzing::editJetFile(path, data, size);
    morvela::fuzzing::readJetFile(path, ";pwd=");
    unlink(path.c_str());
    return 0;
}
