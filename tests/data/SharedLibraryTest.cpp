// SPDX-License-Identifier: MIT
// Libraries loaded when a file needs them: a missing library or function is an error
// that names it, never a crash, and a loaded one gives working functions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "data/EngineError.h"
#include "data/io/SharedLibrary.h"

using namespace morvela;

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
    try {
        const io::SharedLibrary missing("libmorvela-none.so.9");
        FAIL() << "loaded a library that does not exist";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::IoError);
        EXPECT_NE(std::string(e.what()).find("libmorvela-none.so.9"), std::string::npos) << e.what();
    }
    const io::SharedLibrary zlib("libz.so.1");
    try {
        (void)zlib.function<void (*)()>("morvela_no_such_function");
        FAIL() << "found a function the library does not have";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::IoError);
        EXPECT_NE(std::string(e.what()).find("morvela_no_such_function"), std::string::npos) << e.what();
    }
    const auto adler = MORVELA_LIBRARY_FUNCTION(zlib, adler32);
    const Bytef text[] = "Wikipedia";
    EXPECT_EQ(adler(1, text, 9), 0x11E60398u);
}
