// SPDX-License-Identifier: MIT
// The settings as the dialog's Load fills them, in the order of its steps, so that a
// failure part-way leaves exactly the part done.
#include "export/TableSettings.h"

namespace morvela::exporting {

bool startsAsLink(Field& field) {
    if (field.Type() != DataType::Text) return false;
    const auto* text = field.Value().get<std::u16string>();
    if (text == nullptr) return false;  // Null
    static constexpr std::u16string_view kHttp = u"http://";
    if (text->size() < kHttp.size()) return false;
    for (size_t i = 0; i < kHttp.size(); ++i) {
        char16_t c = (*text)[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != kHttp[i]) return false;
    }
    return true;
}

void loadTableSettings(Recordset& frs, int32_t nn, TableSettings& settings) {
    settings = TableSettings{};
    auto& fields = frs.Fields();
    const int n = fields.Count();
    frs.MoveFirst();
    for (int i = 0; i < n; ++i) {
        settings.columns.push_back({fields(i).Name(), true, false});
        // The flag is taken from the field of that name, as the list item's text names it.
        settings.columns.back().link = startsAsLink(fields(settings.columns.back().header));
    }
    settings.rowsPerTable = nn >= 0 ? std::u16string() : u"-";
    for (const char c : std::to_string(nn < 0 ? -static_cast<int64_t>(nn) : nn))
        settings.rowsPerTable += static_cast<char16_t>(c);
}

TableSettings loadTableSettings(Recordset& frs, int32_t nn) {
    TableSettings settings;
    loadTableSettings(frs, nn, settings);
    return settings;
}

}  // namespace morvela::exporting
