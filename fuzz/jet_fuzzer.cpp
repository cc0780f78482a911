// SPDX-License-Identifier: MIT
// Opens the input as an Access file (with the empty password and with a fixed one),
// lists its tables and reads every value of every table, and moves about in them.
// Any outcome but a clean result or an EngineError is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/Engine.h"

namespace {

const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/jet_fuzzer_XXXXXX";
        const int fd = mkstemp(p.data());
        if (fd < 0) std::abort();
        close(fd);
        return p;
    }();
    return path;
}

void readEverything(const std::string& path, const std::string& connect) {
    try {
        auto db = morvela::DBEngine::Workspaces(0)->OpenDatabase(path, false, false, connect);
        for (const auto& tb : db->TableDefs()) {
            try {
                auto rs = db->OpenRecordset(tb->Name());
                auto& fields = rs->Fields();
                int rows = 0;
                for (; !rs->Eof() && rows < 5000; rs->MoveNext(), ++rows)
                    for (int i = 0; i < fields.Count(); ++i) (void)fields(i).Value();
                rs->MoveLast();
                const int32_t n = rs->RecordCount();
                if (n > 0) {
                    rs->Move(n / 2);
                    for (int i = 0; i < fields.Count(); ++i) (void)fields(i).Value();
                    rs->MovePrevious();
                }
            } catch (const morvela::EngineError&) {
            }
        }
        db->Close();
    } catch (const morvela::EngineError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    readEverything(path, ";pwd=");
    readEverything(path, ";codepage=936;pwd=password");
    unlink(path.c_str());  // libFuzzer may end without running exit handlers
    return 0;
}
