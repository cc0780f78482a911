// Placeholder until the folder reader lands.
#include "data/Engine.h"

namespace morvela {
std::shared_ptr<DatabaseSource> openXbaseFolder(const std::string& folder, const OpenOptions&) {
    throw EngineError(err::CannotOpen, "FoxPro folders are not readable yet: " + folder);
}
}  // namespace morvela
