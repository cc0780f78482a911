// Placeholder until the Access reader lands.
#include "data/Engine.h"

namespace morvela {
std::shared_ptr<DatabaseSource> openJetFile(const std::string& path, const OpenOptions&) {
    throw EngineError(err::UnrecognizedFormat, "Access files are not readable yet: " + path);
}
}  // namespace morvela
