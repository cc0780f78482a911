// Placeholder until the HTML writer lands.
#include <cstdio>

#include "tools/morvela-export/Commands.h"

namespace morvela::cli {
int runExport(const Args&) {
    std::fputs("morvela-export: export is not available yet\n", stderr);
    return kFailed;
}
}  // namespace morvela::cli
