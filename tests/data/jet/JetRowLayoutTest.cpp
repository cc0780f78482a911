// SPDX-License-Identifier: MIT
// Jet 3 rows whose variable data runs past byte 255: offsets are stored as low bytes
// and a jump table says where each further 256 begins. No fixture has such a row, so
// it is built here byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/EngineError.h"
#include "data/jet/RowLayout.h"

namespace morvela::jet {
namespace {

// A row of three variable columns of the given sizes (no fixed columns), all present.
std::vector<uint8_t> jet3Row(const std::vector<size_t>& sizes) {
    std::vector<uint8_t> data;
    std::vector<size_t> offsets;
    size_t at = 1;
    for (size_t s : sizes) {
        offsets.push_back(at);
        at += s;
    }
    offsets.push_back(at);  // end of data
    const size_t nv = sizes.size();
    // length = 1 + data + (nv + 1) offsets + jumps + nv byte + 1 mask byte, jumps = (length - 1) / 256
    size_t jumps = 0;
    size_t length = 0;
    for (;;) {
        length = at + (nv + 1) + jumps + 2;
        if ((length - 1) / 256 == jumps) break;
        jumps = (length - 1) / 256;
    }
    std::vector<uint8_t> row(length, 0x55);
    row[0] = static_cast<uint8_t>(nv);
    const size_t c = length - 2 - 1 - jumps;
    for (size_t i = 0; i <= nv; ++i) row[c - i] = static_cast<uint8_t>(offsets[i] & 0xFF);
    for (size_t k = 0; k < jumps; ++k) {
        uint8_t first = 0xFF;  // surplus entry when nothing reaches that far
        for (size_t i = 0; i <= nv; ++i)
            if (offsets[i] >= 256 * (k + 1)) {
                first = static_cast<uint8_t>(i);
                break;
            }
        row[length - 2 - 1 - k] = first;
    }
    row[length - 2] = static_cast<uint8_t>(nv);
    row[length - 1] = 0x07;
    return row;
}

TEST(JetRowLayout, Jet3OffsetsPastByte255FollowTheJumpTable) {
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
    };
    const std::vector<Case> cases = {
        {"data crosses 256 in the last column", {200, 100, 10}},
        {"no data past 255, surplus jump byte", {200, 54, 0}},
        {"crosses 256 and 512", {250, 250, 250}},
        {"a column starting exactly at 256", {255, 5, 1}},
    };
    TableDefinition t;
    t.varColumns = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = jet3Row(c.sizes);
        ASSERT_LE(row.size(), 2048u);
        RowLayout layout;
        layout.parse(kJet3Format, t, row.data(), static_cast<uint16_t>(row.size()), 1, 0);
        size_t expectAt = 1;
        for (uint16_t i = 0; i < 3; ++i) {
            const uint8_t* p = nullptr;
            uint16_t len = 0;
            ASSERT_TRUE(layout.varBytes(i, p, len));
            EXPECT_EQ(static_cast<size_t>(p - row.data()), expectAt) << "column " << i;
            EXPECT_EQ(len, c.sizes[i]) << "column " << i;
            expectAt += c.sizes[i];
        }
    }
}

TEST(JetRowLayout, OffsetsOutOfOrderAreDamage) {
    TableDefinition t;
    t.varColumns = 3;
    auto row = jet3Row({200, 100, 10});
    row[row.size() - 3] = 1;  // the jump byte: column 1 would start 256 later, past column 2
    RowLayout layout;
    layout.parse(kJet3Format, t, row.data(), static_cast<uint16_t>(row.size()), 1, 0);
    const uint8_t* p = nullptr;
    uint16_t len = 0;
    EXPECT_THROW(layout.varBytes(1, p, len), EngineError);
}

}  // namespace
}  // namespace morvela::jet
