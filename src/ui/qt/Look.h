// SPDX-License-Identifier: MIT
// Geometry and fonts of the windows as they were designed: positions in twips (1440
// to the inch, 15 to the pixel at 96 dpi) and the "宋体" font, which Linux does not
// have and which is mapped to an installed Song-style CJK font.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace morvela::ui {

// Twips to device-independent pixels at the screen's logical resolution.
int twips(int tw);
// Places w at (left, top) with the size (width, height), all in twips.
void placeTwips(QWidget* w, int left, int top, int width, int height);

inline const QString kSongFamily = QStringLiteral("宋体");
// Registers the substitutions for "宋体"; safe to call again.
void installFontSubstitutions();
// "宋体" at the given size, regular weight.
QFont songFont(double pointSize);

// Sets the colour in which w draws its text (labels, check boxes, list items, edits).
void setTextColor(QWidget* w, const QColor& color);

}  // namespace morvela::ui
