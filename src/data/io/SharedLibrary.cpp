// SPDX-License-Identifier: MIT
#include "data/io/SharedLibrary.h"

#include <dlfcn.h>

#include "data/EngineError.h"

namespace morvela::io {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    // By soname, as the dynamic linker would find a linked library: the system's
    // directories and nothing relative to the working folder or the file opened.
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        throw EngineError(err::IoError, "the system library " + soname_ + " could not be loaded" +
                                            (why ? std::string(": ") + why : ""));
    }
}

void* SharedLibrary::address(const char* name) const {
    ::dlerror();
    void* p = ::dlsym(handle_, name);
    if (!p)
        throw EngineError(err::IoError, "the system library " + soname_ + " lacks the function " + std::string(name));
    return p;
}

}  // namespace morvela::io
