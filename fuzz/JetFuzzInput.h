// SPDX-License-Identifier: MIT
// One fuzz input as an Access file: reading all of it (every table, every value, and
// moving about), and editing it (the first rows and the last of each table, every field
// set to a value chosen from the input's last bytes, then read back). Any outcome but
// a clean result or an EngineError is a finding. Shared by the fuzzers and the
// regression tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/Engine.h"
#include "fuzz/EditFuzz.h"
#include "fuzz/ScratchFolder.h"

namespace morvela::fuzzing {

inline const std::string& jetScratchFolder() {
    static const ScratchFolder folder("morvela-jet-fuzz");
    return folder.path();
}

inline void writeJetInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

inline void readJetFile(const std::string& path, const std::string& connect) {
    try {
        auto db = DBEngine::Workspaces(0)->OpenDatabase(path, false, false, connect);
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
            } catch (const EngineError&) {
            }
        }
        db->Close();
    } catch (const EngineError&) {
    }
}

inline void editJetFile(const std::string& path, const uint8_t* data, size_t size) {
    try {
        auto db = DBEngine::Workspaces(0)->OpenDatabase(path, false, false, ";pwd=");
        editTables(*db, data, size, false);
        db->Close();
    } catch (const EngineError&) {
    }
}

}  // namespace morvela::fuzzing
