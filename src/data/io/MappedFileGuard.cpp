// SPDX-License-Identifier: MIT
#include "data/io/MappedFileGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace morvela::io {

std::atomic<uint32_t> mappedCutFaults{0};

namespace {

// A slot is claimed (its claimed flag set) before its range is filled in; the handler sees the
// range only once begin is published, after end: two threads never share a slot, and
// the handler never pairs one range's begin with another's end.
struct GuardedRange {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> cut{false};
    std::atomic<bool> claimed{false};
};
constexpr int kGuardSlots = 64;
GuardedRange g_ranges[kGuardSlots];
struct sigaction g_previous {};
std::once_flag g_installed;
uintptr_t g_pageBytes = 0;  // taken before the handler is installed: sysconf is not async-signal-safe

void onSigbus(int sig, siginfo_t* info, void* context) {
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    for (auto& r : g_ranges) {
        const uintptr_t b = r.begin.load(std::memory_order_acquire);
        if (b == 0 || addr < b || addr >= r.end.load(std::memory_order_acquire)) continue;
        void* at = reinterpret_cast<void*>(addr & ~(g_pageBytes - 1));
        if (mmap(at, g_pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            r.cut.store(true, std::memory_order_release);
            mappedCutFaults.fetch_add(1, std::memory_order_release);
            return;
        }
    }
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);  // the fault repeats and ends the program as it would have
}

}  // namespace

int guardMappedRange(const uint8_t* begin, size_t length) {
    std::call_once(g_installed, [] {
        g_pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction sa {};
        sa.sa_sigaction = onSigbus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &g_previous);
    });
    for (int i = 0; i < kGuardSlots; ++i) {
        bool expected = false;
        if (g_ranges[i].claimed.load() || !g_ranges[i].claimed.compare_exchange_strong(expected, true)) continue;
        g_ranges[i].cut.store(false);
        g_ranges[i].end.store(reinterpret_cast<uintptr_t>(begin) + length, std::memory_order_release);
        g_ranges[i].begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseMappedRange(int slot) {
    if (slot < 0) return;
    g_ranges[slot].begin.store(0);
    g_ranges[slot].end.store(0);
    g_ranges[slot].claimed.store(false);
}

const std::atomic<bool>& mappedRangeCutFlag(int slot) { return g_ranges[slot].cut; }

bool mappedRangeCut(int slot) { return slot >= 0 && g_ranges[slot].cut.load(std::memory_order_acquire); }

}  // namespace morvela::io
