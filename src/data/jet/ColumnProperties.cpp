// SPDX-License-Identifier: MIT
#include "data/jet/ColumnProperties.h"

namespace morvela::jet {

namespace {

// Copies two Boolean column properties from a property blob onto the table definition's columns,
// pairing the two sides by raw name; a property the blob lacks leaves its flag as it was.
constexpr uint16_t kColumnObject = 0x01;
constexpr uint8_t kBooleanValue = 0x01;

}  // namespace

void applyColumnProperties(const PropertyBlob& blob, TableDefinition& def) {
    for (const ObjectProperties& object : blob.objects) {
        if (object.kind != kColumnObject) continue;
        JetColumn* column = nullptr;
        for (auto& c : def.columns)
            if (c.rawName == object.rawName) column = &c;
        if (!column) continue;
        for (const Property& p : object.properties) {
            // An empty value has no first byte to test, so its flag stays unchanged.
            if (p.type != kBooleanValue || p.value.empty()) continue;
            const bool on = p.value[0] != 0;
            if (p.name == u"Required") column->required = on;
            if (p.name == u"AllowZeroLength") column->allowZeroLength = on;
        }
    }
}

}  // namespace morvela::jet
