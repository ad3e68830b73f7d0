// The system colours the panel's picture tests paint with: six distinct
// ones, so each pixel read back tells which role drew it.
#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace paintcolors {

inline const QColor FACE(200, 200, 190);
inline const QColor TEXT(10, 20, 30);
inline const QColor LIGHT(250, 250, 240);
inline const QColor DARK(120, 120, 110);
inline const QColor FRAME(60, 0, 60);
// The selection colour, which the stretch and the lit lamps take (it
// stands well out from the face).
inline const QColor ACCENT(0, 0, 127);

// The application's palette with the roles above; face as given.
inline QPalette testPalette(QColor face = FACE)
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::ButtonText, TEXT);
    p.setColor(QPalette::Light, LIGHT);
    p.setColor(QPalette::Dark, DARK);
    p.setColor(QPalette::Shadow, FRAME);
    p.setColor(QPalette::Highlight, ACCENT);
    return p;
}

} // namespace paintcolors
