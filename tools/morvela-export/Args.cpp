#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "data/text/Utf.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

bool Args::has(const std::string& name) const {
    for (const auto& [k, v] : options)
        if (k == name) return true;
    return false;
}

std::string Args::get(const std::string& name, const std::string& fallback) const {
    std::string found = fallback;
    for (const auto& [k, v] : options)
        if (k == name) found = v;
    return found;
}

std::vector<std::string> Args::all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : options)
        if (k == name) out.push_back(v);
    return out;
}

Args parseArgs(int argc, char** argv, const std::vector<std::string>& valued) {
    Args args;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // "-5" and "-.5" are values (a number for --set), not options.
        const bool negativeNumber =
            a.size() >= 2 && a[0] == '-' && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
        if (onlyPositional || a.size() < 2 || a[0] != '-' || negativeNumber) {
            args.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool inlineValue = false;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const bool takes = std::find(valued.begin(), valued.end(), name) != valued.end();
        if (takes && !inlineValue) {
            if (i + 1 >= argc) throw std::runtime_error("option " + name + " needs a value");
            value = argv[++i];
        }
        args.options.emplace_back(name, value);
    }
    return args;
}

std::shared_ptr<Database> openDatabaseArg(const std::string& database, const Args& args) {
    namespace fs = std::filesystem;
    std::string connectOptions;
    if (args.has("--codepage")) connectOptions += ";codepage=" + args.get("--codepage");
    std::error_code ec;
    const fs::path path(database);
    auto lowerExt = path.extension().string();
    for (auto& c : lowerExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto ws = DBEngine::Workspaces(0);
    if (fs::is_directory(path, ec) || lowerExt == ".dbf") {
        std::string folder = fs::is_directory(path, ec) ? database : path.parent_path().string();
        if (folder.empty()) folder = ".";
        if (folder.back() != '/') folder += '/';
        return ws->OpenDatabase(folder, false, false, "FoxPro 2.6" + connectOptions);
    }
    return ws->OpenDatabase(database, false, false, connectOptions + ";pwd=" + args.get("--password"));
}

int reportEngineError(const EngineError& e) {
    std::fprintf(stderr, "morvela-export: %s (error %d)\n", e.what(), e.number());
    return e.number() == err::NotValidPassword ? kBadPassword : kFailed;
}

}  // namespace morvela::cli
