// SPDX-License-Identifier: MIT
// Edits made by the fuzzers on an opened database, whatever its kind: the first rows and
// the last of its tables, every field set to a value of some kind and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/Engine.h"
#include "data/text/ValueParse.h"

namespace morvela::fuzzing {

// The texts typed into a field: each kind's edges, and long ones (a long value's pages).
inline std::u16string editText(uint32_t pick) {
    static const char16_t* const kTexts[] = {u"",           u"0",
                                             u"-1",         u"255",
                                             u"32768",      u"1.5",
                                             u"-0.0001",    u"1e300",
                                             u"2147483648", u"922337203685477.5807",
                                             u"汉字",       u"2024-02-29",
                                             u"1899-12-30", u"9999-12-31 23:59:59",
                                             u"True",       u"{6B29FC40-CA47-1067-B31D-00DD010662DA}"};
    constexpr uint32_t kShort = sizeof kTexts / sizeof kTexts[0];
    if (pick % 24 < kShort) return kTexts[pick % 24];
    static const size_t kLengths[] = {120, 256, 1000, 2100, 4100, 9000, 70000, 3};
    std::u16string s;
    const size_t n = kLengths[(pick / 24) % 8];
    for (size_t i = 0; s.size() < n; ++i) s += (i % 3 == 0) ? u'汉' : static_cast<char16_t>(u'a' + i % 26);
    return s;
}

// Edits the first rows and the last of up to four tables of db: each field, mostly, set to
// one of the texts above. The edits are chosen by the input's last bytes, so that
// mutating them varies the edits.
inline void editTables(Database& db, const uint8_t* data, size_t size) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (size_t i = size > 16 ? size - 16 : 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<uint32_t>(seed);
    };
    int tables = 0;
    for (const auto& tb : db.TableDefs()) {
        if (++tables > 4) break;
        try {
            auto rs = db.OpenRecordset(tb->Name());
            auto& fields = rs->Fields();
            for (int visit = 0; visit < 4 && !rs->Eof(); ++visit) {
                if (visit == 3) rs->MoveLast();
                rs->Edit();
                for (int i = 0; i < fields.Count(); ++i) {
                    if (next() % 3 == 0) continue;
                    try {
                        fields(i).SetValue(text::parseValueText(editText(next()), fields(i).Info()));
                    } catch (const EngineError&) {
                    }
                }
                try {
                    rs->Update();
                } catch (const EngineError&) {
                    if (rs->Editing()) rs->CancelUpdate();
                }
                if (visit < 2) rs->MoveNext();
            }
        } catch (const EngineError&) {
        }
    }
}

}  // namespace morvela::fuzzing
