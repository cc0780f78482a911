// SPDX-License-Identifier: MIT
// The forms a document can take beside its content. The default is the page as it has
// always been written: code page 936, and markup of its day (no doctype, header cells
// straight in the table, rows left open, the table centred by align). UTF-8 declares
// charset=utf-8 and needs no numeric references; the HTML5 form has a doctype, each
// header row in a <tr>, every element closed and CSS for the centring.
#pragma once

#include <string_view>

namespace morvela::exporting {

struct DocumentForm {
    bool utf8 = false;
    bool html5 = false;
};

// The markup of a form that differs between forms, all ASCII; a line's CR LF is the
// writer's to add.
struct FormMarkup {
    std::string_view doctype;         // a line before <html>, or empty
    std::string_view meta;            // the content-type line
    std::string_view countClose;      // after the record-count line's text
    std::string_view tableOpen;       // the line that opens each table
    std::string_view headerRowOpen;   // a line before the header cells, or empty
    std::string_view headerRowClose;  // a line after them, or empty
    std::string_view rowClose;        // a line after each row's cells, or empty
};

inline FormMarkup markupOf(const DocumentForm& form) {
    FormMarkup m;
    m.meta = form.utf8 ? "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>"
                       : "<meta http-equiv='Content-Type' content='text/html; charset=gb2312'>";
    if (!form.html5) {
        m.tableOpen = "<table border=1 align=center>";
        return m;
    }
    m.doctype = "<!DOCTYPE html>";
    m.countClose = "</p>";
    m.tableOpen = "<table border='1' style='margin-left:auto;margin-right:auto'>";
    m.headerRowOpen = "<tr>";
    m.headerRowClose = "</tr>";
    m.rowClose = "</tr>";
    return m;
}

}  // namespace morvela::exporting
