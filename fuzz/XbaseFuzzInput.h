// SPDX-License-Identifier: MIT
// One fuzz input as a FoxPro folder: the bytes before the first "MEMO:" are a table,
// the bytes after it its memo file (.dbt for dBase versions, else .fpt). The table is
// opened through the engine and every value of every record is read, then the
// position index is used; or it is edited first. Shared by the fuzzers and the
// regression tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "data/Engine.h"
#include "fuzz/EditFuzz.h"
#include "fuzz/ScratchFolder.h"

namespace morvela::fuzzing {

inline const std::string& scratchFolder() {
    static const ScratchFolder folder("morvela-xbase-fuzz");
    return folder.path();
}

inline void writeFile(const std::string& path, std::string_view bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Writes the input's table (and memo file) into the scratch folder, which it returns.
inline const std::string& writeXbaseInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t marker = input.find("MEMO:");
    const std::string_view table = input.substr(0, marker);
    const std::string& dir = scratchFolder();
    ::unlink((dir + "/t.fpt").c_str());
    ::unlink((dir + "/t.dbt").c_str());
    writeFile(dir + "/t.dbf", table);
    if (marker != std::string_view::npos) {
        const auto version = table.empty() ? 0 : static_cast<uint8_t>(table[0]);
        const bool dbt = version == 0x83 || version == 0x8B || version == 0xCB;
        writeFile(dir + (dbt ? "/t.dbt" : "/t.fpt"), input.substr(marker + 5));
    }
    return dir;
}

inline void readXbaseFolder(const std::string& dir) {
    try {
        auto db = DBEngine::Workspaces(0)->OpenDatabase(dir + "/", false, false, "FoxPro 2.6");
        db->TableDefs();
        auto rs = db->OpenRecordset(u"t");
        auto& fields = rs->Fields();
        for (int i = 0; i < fields.Count(); ++i) (void)fields(i).Info();
        for (; !rs->Eof(); rs->MoveNext())
            for (int i = 0; i < fields.Count(); ++i) (void)fields(i).Value();
        rs->MoveLast();
        const int64_t n = rs->CountedRecords();
        rs->Move(n / 2);
        if (!rs->Eof()) rs->MovePrevious();
        if (!rs->Eof() && !rs->Bof())
            for (int i = 0; i < fields.Count(); ++i) (void)fields(i).Value();
        db->Close();
    } catch (const EngineError&) {
        // a clear refusal is a correct answer to a damaged file
    }
}

inline void runXbaseInput(const uint8_t* data, size_t size) { readXbaseFolder(writeXbaseInput(data, size)); }

// The table edited (see EditFuzz.h), then read again.
inline void editXbaseInput(const uint8_t* data, size_t size) {
    const std::string& dir = writeXbaseInput(data, size);
    try {
        auto db = DBEngine::Workspaces(0)->OpenDatabase(dir + "/", false, false, "FoxPro 2.6");
        editTables(*db, data, size, true);
        db->Close();
    } catch (const EngineError&) {
    }
    readXbaseFolder(dir);
}

}  // namespace morvela::fuzzing
