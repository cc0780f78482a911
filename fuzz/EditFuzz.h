// SPDX-License-Identifier: MIT
// Edits made by the fuzzers on an opened database, whatever its kind: the first rows and
// the last of its tables, every field set to a value of some kind and length.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "data/Engine.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"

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
                                             u"True",       u"{6B29FC40-CA47-1067-B31D-00DD010662DA}",
                                             u"\uFEFF汉",   u"\uFEFF一x"};
    constexpr uint32_t kShort = sizeof kTexts / sizeof kTexts[0];
    if (pick % 24 < kShort) return kTexts[pick % 24];
    static const size_t kLengths[] = {120, 256, 1000, 2100, 4100, 9000, 70000, 3};
    std::u16string s;
    const size_t n = kLengths[(pick / 24) % 8];
    for (size_t i = 0; s.size() < n; ++i) s += (i % 3 == 0) ? u'汉' : static_cast<char16_t>(u'a' + i % 26);
    return s;
}

// Whether a field reads back what was set in it. Fixed-length text (FoxPro's, and the
// rare Access column) is padded with blanks; a FoxPro number is kept to its field's
// decimals, and Null, in a FoxPro field that cannot hold it, is blank.
inline bool readsBack(const Value& now, const Value& set, const FieldInfo& field, bool xbase) {
    if (now == set) return true;
    const auto text = [xbase](const Value& v, std::u16string& out) {
        if (v.isNull()) return xbase;
        if (!v.is<std::u16string>()) return false;
        out = v.as<std::u16string>();
        out.erase(out.find_last_not_of(u' ') + 1);  // a character field is padded with blanks
        return true;
    };
    std::u16string a, b;
    if (text(now, a) && text(set, b)) return a == b;
    if (xbase && now.is<double>() && (set.is<double>() || set.is<Decimal>())) {
        // A number typed into an N or F field is an exact decimal, read back as the
        // double nearest to it.
        const double want =
            set.is<double>() ? set.as<double>() : std::strtod(text::toUtf8(text::valueText(set)).c_str(), nullptr);
        return now.as<double>() == want ||
               std::fabs(now.as<double>() - want) <= 0.5 * std::pow(10.0, -field.scale) * (1 + 1e-9);
    }
    return false;
}

// Edits the first rows and the last of up to four tables of db: each field, mostly, set to
// one of the texts above. The edits are chosen by the input's last bytes, so that
// mutating them varies the edits; an edit reported as written must read back as set.
inline void editTables(Database& db, const uint8_t* data, size_t size, bool xbase) {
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
                std::vector<std::pair<int, Value>> set;
                for (int i = 0; i < fields.Count(); ++i) {
                    if (next() % 3 == 0) continue;
                    try {
                        Value v = text::parseValueText(editText(next()), fields(i).Info());
                        fields(i).SetValue(v);
                        set.emplace_back(i, std::move(v));
                    } catch (const EngineError&) {
                    }
                }
                try {
                    rs->Update();
                } catch (const EngineError&) {
                    if (rs->Editing()) rs->CancelUpdate();
                    set.clear();
                }
                // An edit reported as written reads back as it was set.
                for (const auto& [i, v] : set) {
                    const Value* now = nullptr;
                    try {
                        now = &fields(i).Value();
                    } catch (const EngineError& e) {
                        std::fprintf(stderr, "field %d of an updated record cannot be read: %s\n", i, e.what());
                        std::abort();
                    }
                    if (!readsBack(*now, v, fields(i).Info(), xbase)) {
                        std::fprintf(stderr, "%s.%s (type %d) of an updated record reads back as %s, not %s\n",
                                     text::toUtf8(tb->Name()).c_str(), text::toUtf8(fields(i).Name()).c_str(),
                                     static_cast<int>(fields(i).Type()), text::toUtf8(text::valueText(*now)).c_str(),
                                     text::toUtf8(text::valueText(v)).c_str());
                        std::abort();
                    }
                }
                if (visit < 2) rs->MoveNext();
            }
        } catch (const EngineError&) {
        }
    }
}

}  // namespace morvela::fuzzing
