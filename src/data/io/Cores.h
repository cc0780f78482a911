// SPDX-License-Identifier: MIT
// The processor cores this process may run on: those of its affinity mask (a program
// started under taskset or in a container gets fewer than the machine has), else what
// the standard library reports, and at least one.
#pragma once

#include <sched.h>

#include <thread>

namespace morvela::io {

inline unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace morvela::io
