// Placeholder until editing lands.
#include <cstdio>

#include "tools/morvela-export/Commands.h"

namespace morvela::cli {
int runSet(const Args&) {
    std::fputs("morvela-export: --set is not available yet\n", stderr);
    return kFailed;
}
}  // namespace morvela::cli
