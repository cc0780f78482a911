// SPDX-License-Identifier: MIT
#include "ui/qt/Look.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <cmath>

namespace morvela::ui {

namespace {

double logicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi > 0 ? dpi : 96.0;
}

}  // namespace

int twips(int tw) { return static_cast<int>(std::lround(tw * logicalDpi() / 1440.0)); }

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

void installFontSubstitutions() {
    // Song-style faces first (the look the forms were drawn with), then any CJK face,
    // so that the Chinese texts render even where fonts-arphic-uming is missing.
    const QStringList song = {QStringLiteral("AR PL UMing CN"),    QStringLiteral("AR PL SungtiL GB"),
                              QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                              QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Droid Sans Fallback")};
    // Qt adds each name once, so calling this again changes nothing.
    QFont::insertSubstitutions(kSongFamily, song);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), song);
}

QFont songFont(double pointSize) {
    installFontSubstitutions();
    QFont f(kSongFamily);
    f.setPointSizeF(pointSize);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    return f;
}

void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

}  // namespace morvela::ui
