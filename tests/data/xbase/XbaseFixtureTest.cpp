// SPDX-License-Identifier: MIT
// Every table of every shared DBF fixture folder, read through the engine and compared
// with its expected JSON, brought to the reader's rules: deleted records are not
// shown, C values lose their trailing padding (V values keep what was stored), numbers
// are doubles.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "common/Fixtures.h"
#include "data/Engine.h"
#include "data/text/DumpForm.h"
#include "data/text/Utf.h"

using namespace morvela;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The length test keeps out a file named just ".dbf", whose stem would be empty. The cast to
// unsigned char is needed because tolower is undefined for negative values, which bytes above 0x7F
// have where char is signed.
bool isDbfName(const std::string& name) {
    if (name.size() <= 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dbf";
}

// The folder iterator gives entries in no set order, so the stems are sorted to compare with the
// sorted list of table names. They keep the spelling on disk, and a subfolder whose name ends in
// .dbf is left out.
std::vector<std::string> dbfStems(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && isDbfName(n)) out.push_back(n.substr(0, n.size() - 4));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Maps the type letter of the expected JSON to the type the engine should report. An empty or
// unlisted letter ends at Binary. The length matters for B alone: 8 bytes are a double, and with
// another length the field is LongBinary.
DataType expectedType(const std::string& letter, int length) {
    const char t = letter.empty() ? '?' : letter[0];
    switch (t) {
        case 'C':
        case 'V':
            return DataType::Text;
        case 'N':
        case 'F':
            return DataType::Double;
        case 'B':
            return length == 8 ? DataType::Double : DataType::LongBinary;
        case 'D':
        case 'T':
            return DataType::Date;
        case 'L':
            return DataType::Boolean;
        case 'M':
            return DataType::Memo;
        case 'G':
        case 'P':
        case 'W':
            return DataType::LongBinary;
        case 'I':
            return DataType::Long;
        case 'Y':
            return DataType::Currency;
        default:
            return DataType::Binary;
    }
}

// Decoding starts at index 4, so the text must open with a prefix of exactly four characters:
// after one, "0aff" gives the bytes 0x0A and 0xFF. A text with nothing after the prefix gives no
// bytes, and a single digit left over at the end is dropped.
Bytes fromHex(const std::string& s) {
    Bytes out;
    for (size_t i = 4; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Spaces and zeros are stripped in any mixture from the end only; leading and inner ones belong to
// the value. A text of nothing but padding becomes empty, not Null.
std::u16string trimPadding(std::u16string s) {
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\0')) s.pop_back();
    return s;
}

// Day 0 is 1899-12-30, which puts 1970-01-01 at 25569; earlier dates are negative.
double oleDays(int y, int m, int d) {
    using namespace std::chrono;
    // The type day must be qualified here, because the variable being declared has the same name
    // and already hides it inside its own initializer.
    const sys_days day{year{y} / month{static_cast<unsigned>(m)} / std::chrono::day{static_cast<unsigned>(d)}};
    return static_cast<double>(day.time_since_epoch().count()) + 25569.0;
}

// The expected value of one field as the engine should give it.
Value expectedValue(const std::string& type, const json& v, bool damaged) {
    // This has to come first: get on a JSON null would throw for the types below.
    if (v.is_null()) return Value{};
    const char t = type.empty() ? '?' : type[0];
    switch (t) {
        case 'C':
            return Value{trimPadding(text::fromUtf8(v.get<std::string>()))};
        case 'V':
            return Value{text::fromUtf8(v.get<std::string>())};
        case 'M':
            return Value{text::fromUtf8(v.get<std::string>())};
        case 'N':
        case 'F': {
            // Text that is not a number ("***", a lone ".") reads as Null.
            const std::string s = v.get<std::string>();
            char* end = nullptr;
            const double d = std::strtod(s.c_str(), &end);
            // The digit test catches what strtod lets through: an empty text, where end already
            // equals the end of the string, and words such as "inf", which it takes whole.
            if (damaged || end != s.c_str() + s.size() || s.find_first_of("0123456789") == std::string::npos)
                return Value{};
            return Value{d};
        }
        case 'B':
            return Value{v.get<double>()};
        case 'I':
            return Value{static_cast<int32_t>(v.get<int64_t>())};
        case 'L':
            return Value{v.get<bool>()};
        case 'D': {
            // The parts are cut by position, year at 0, month at 5, day at 8: "2024-02-29" gives
            // day 45351.
            const std::string s = v.get<std::string>();
            return Value{
                Date{oleDays(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)))}};
        }
        case 'T': {
            const std::string s = v.get<std::string>();
            const double days =
                oleDays(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)));
            // Hours stand at 11, minutes at 14, seconds at 17 and milliseconds at 20, so
            // 06:00:00.000 makes 21600000 ms, a quarter of a day.
            const double ms =
                ((std::stoi(s.substr(11, 2)) * 60 + std::stoi(s.substr(14, 2))) * 60 + std::stoi(s.substr(17, 2))) *
                    1000.0 +
                std::stoi(s.substr(20, 3));
            const double time = ms / 86400000.0;
            // In an OLE date the fraction counts away from zero, so before day 0 the time is
            // subtracted: noon on 1899-12-29 is -1 - 0.5 = -1.5, not -0.5.
            return Value{Date{days < 0 ? days - time : days + time}};
        }
        case 'Y': {
            const std::string s = v.get<std::string>();
            // The sign is taken off before the parts are parsed and put back on the whole sum.
            // Otherwise "-0.5" would lose it, as "-0" parses to plain 0.
            const bool neg = s[0] == '-';
            const std::string body = neg ? s.substr(1) : s;
            const size_t dot = body.find('.');
            std::string frac = dot == std::string::npos ? "" : body.substr(dot + 1);
            // Currency counts ten-thousandths, so the fraction is brought to four digits: "1.2"
            // becomes 1 * 10000 + 2000 = 12000. Without a dot it becomes "0000".
            frac.resize(4, '0');
            int64_t scaled = std::stoll(body.substr(0, dot)) * 10000 + std::stoll(frac);
            return Value{Currency{neg ? -scaled : scaled}};
        }
        default:
            return Value{fromHex(v.get<std::string>())};
    }
}

// Where the expected file marks a value's bytes as not exactly decodable (a "raw"
// entry), its U+FFFD stands for whatever the code page makes of that byte.
bool sameValue(const Value& got, const Value& want, char type, bool inexact) {
    // Both sides reach the time by floating-point arithmetic and may differ in the last bits, so
    // anything closer than half a millisecond is equal. When one side is Null the exact comparison
    // at the end decides.
    if (type == 'T' && got.is<Date>() && want.is<Date>())
        return std::fabs(got.as<Date>().days - want.as<Date>().days) < 0.5 / 86400000.0;
    // The mark stands for one UTF-16 unit and counts only on the expected side: "a", U+FFFD, "c"
    // accepts "abc" but neither "abd" nor "abbc".
    if (inexact && got.is<std::u16string>() && want.is<std::u16string>()) {
        const auto& g = got.as<std::u16string>();
        const auto& w = want.as<std::u16string>();
        if (g.size() != w.size()) return false;
        for (size_t i = 0; i < g.size(); ++i)
            if (g[i] != w[i] && w[i] != u'\uFFFD') return false;
        return true;
    }
    return got == want;
}

std::string show(const Value& v) {
    std::string s = text::dumpValue(v);
    return s.size() > 120 ? s.substr(0, 120) + "..." : s;
}

// Gathers the mismatches of one table instead of reporting each to the test framework, so that a
// table with thousands of wrong values still makes a single failure.
struct TableCheck {
    std::string where;
    std::vector<std::string> mismatches;
    void fail(const std::string& m) { mismatches.push_back(where + ": " + m); }
};

// Goes from structure to count to values. A table that does not open or has the wrong number of
// fields ends the check, since columns could no longer be paired; other mismatches are noted and
// the check goes on.
void checkTable(Database& db, const std::string& stem, const json& expected, TableCheck& check) {
    std::shared_ptr<Recordset> rs;
    try {
        rs = db.OpenRecordset(text::fromUtf8(stem));
    } catch (const EngineError& e) {
        check.fail(std::string("does not open: ") + e.what());
        return;
    }
    // Type "0" columns are not shown as fields, yet the expected value arrays still hold a place
    // for them. With such a column second of three, visible field 1 takes its value from index 2.
    // The pointers refer into expected, which outlives them.
    std::vector<const json*> visible;
    std::vector<size_t> visibleIndex;
    const auto& fields = expected["fields"];
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i]["type"] != "0") {
            visible.push_back(&fields[i]);
            visibleIndex.push_back(i);
        }
    auto& f = rs->Fields();
    if (static_cast<size_t>(f.Count()) != visible.size()) {
        check.fail("has " + std::to_string(f.Count()) + " fields, expected " + std::to_string(visible.size()));
        return;
    }
    for (size_t i = 0; i < visible.size(); ++i) {
        const json& ef = *visible[i];
        const std::string name = text::toUtf8(f(static_cast<int>(i)).Name());
        if (name != ef["name"].get<std::string>()) check.fail("field " + std::to_string(i) + " is named " + name);
        const DataType want = expectedType(ef["type"], ef["length"]);
        if (f(static_cast<int>(i)).Type() != want)
            check.fail("field " + name + " has type " + dataTypeName(f(static_cast<int>(i)).Type()) + ", expected " +
                       dataTypeName(want));
        const std::string t = ef["type"];
        if ((t == "N" || t == "F") && f(static_cast<int>(i)).Info().scale != ef["decimals"].get<int>())
            check.fail("field " + name + " has scale " + std::to_string(f(static_cast<int>(i)).Info().scale));
    }
    int64_t live = 0;
    for (const auto& r : expected["records"])
        if (!r["deleted"].get<bool>()) ++live;
    if (rs->CountedRecords() != live)
        check.fail("counts " + std::to_string(rs->CountedRecords()) + " records, expected " + std::to_string(live));

    // Going back to the start means the comparison does not depend on where counting left the
    // recordset.
    rs->MoveFirst();
    int64_t row = 0;
    for (const auto& r : expected["records"]) {
        // A deleted record is passed over without moving the recordset, which does not show it
        // either. The row number in a message therefore counts live records, not places in the
        // file.
        if (r["deleted"].get<bool>()) continue;
        if (rs->Eof()) {
            check.fail("ends after " + std::to_string(row) + " records");
            return;
        }
        for (size_t i = 0; i < visible.size(); ++i) {
            const json& ef = *visible[i];
            const std::string type = ef["type"];
            const std::string name = ef["name"];
            // Both marks are looked up by field name: "errors" makes a numeric value Null, "raw"
            // loosens the comparison of text.
            const bool damaged = r.contains("errors") && r["errors"].contains(name);
            const Value want = expectedValue(type, r["values"][visibleIndex[i]], damaged);
            const Value& got = f(static_cast<int>(i)).Value();
            const bool inexact = r.contains("raw") && r["raw"].contains(name);
            if (!sameValue(got, want, type[0], inexact))
                check.fail("row " + std::to_string(row) + " column " + name + ": got " + show(got) + ", expected " +
                           show(want));
        }
        rs->MoveNext();
        ++row;
    }
    if (!rs->Eof()) check.fail("has more records than the " + std::to_string(row) + " expected");
}

}  // namespace

TEST(XbaseFixtures, EveryTableReadsAsItsExpectedFileSays) {
    MORVELA_REQUIRE_SHARED();
    const fs::path root = morvela::testing::fixturesDir() / "dbf";
    const fs::path expectedRoot = morvela::testing::fixturesDir() / "expected" / "dbf";
    // Tables counts those that were compared; failures counts tables with a mismatch, not the
    // mismatches.
    size_t tables = 0, failures = 0;
    for (const auto& setEntry : fs::directory_iterator(root)) {
        if (!setEntry.is_directory()) continue;
        const std::string set = setEntry.path().filename().string();
        auto db = DBEngine::Workspaces(0)->OpenDatabase(setEntry.path().string() + "/", false, false, "FoxPro 2.6");

        std::vector<std::string> listed;
        for (const auto& td : db->TableDefs()) listed.push_back(text::toUtf8(td->Name()));
        // Only the set of names and their spelling are checked here, not the order in which the
        // engine lists them.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, dbfStems(setEntry.path())) << "TableDefs of " << set;

        for (const auto& stem : dbfStems(setEntry.path())) {
            const fs::path expectedFile = expectedRoot / set / (stem + ".json");
            if (!fs::exists(expectedFile)) {
                // A table without expected values is a failure rather than a silent skip, so a new
                // fixture cannot go unchecked.
                ADD_FAILURE() << set << "/" << stem << ": no expected file";
                continue;
            }
            const json expected = json::parse(morvela::testing::readFile(expectedFile));
            TableCheck check{set + "/" + stem, {}};
            checkTable(*db, stem, expected, check);
            ++tables;
            if (check.mismatches.empty()) continue;
            ++failures;
            std::ostringstream msg;
            // Of 20 mismatches, 8 are printed and the last line says 12 more.
            const size_t shown = std::min<size_t>(check.mismatches.size(), 8);
            for (size_t i = 0; i < shown; ++i) msg << check.mismatches[i] << "\n";
            if (shown < check.mismatches.size())
                msg << "... and " << check.mismatches.size() - shown << " more mismatches in " << check.where << "\n";
            ADD_FAILURE() << msg.str();
        }
        db->Close();
    }
    // Without this lower bound the test would pass on a fixture folder that is empty or has lost
    // its tables.
    EXPECT_GT(tables, 60u) << "fixture tables found";
    EXPECT_EQ(failures, 0u) << "of " << tables << " tables";
}
