// SPDX-License-Identifier: MIT
// A system library that only some files need (libcrypto for Office encryption, expat
// for its descriptor, zlib for attachments), loaded by its soname the first time one
// is met. Linked in, such libraries cost every start of the program their loading and
// relocation (libcrypto alone about half of the start-up page faults) though most
// files never use them. Each function is looked up with the type its own header
// gives it, so a call through the table is checked as a direct call would be.
#pragma once

#include <string>

namespace morvela::io {

class SharedLibrary {
public:
    // Throws EngineError(err::IoError) naming the library when it cannot be loaded.
    explicit SharedLibrary(const char* soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    // The library stays loaded for the life of the process: the functions taken from it
    // may be held anywhere, and the libraries keep process-wide state of their own.
    ~SharedLibrary() = default;

    template <typename F>
    F function(const char* name) const {
        return reinterpret_cast<F>(address(name));
    }

private:
    void* address(const char* name) const;

    std::string soname_;
    void* handle_ = nullptr;
};

}  // namespace morvela::io

namespace morvela::io {

// The one table of a library's functions (a struct of a SharedLibrary and its members),
// made, and the library loaded, the first time it is asked for; a failure is retried.
template <typename Table>
const Table& loadedOnce() {
    static const Table table;
    return table;
}

}  // namespace morvela::io

// The function `name` of the library, with the type its declaration has.
#define MORVELA_LIBRARY_FUNCTION(library, name) (library).function<decltype(&::name)>(#name)
// A member of a table of functions, named as the function it holds. (A declared name
// cannot be put in parentheses.)
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define MORVELA_LIBRARY_MEMBER(library, name) decltype(&::name) name = MORVELA_LIBRARY_FUNCTION(library, name);
