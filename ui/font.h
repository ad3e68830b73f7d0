// The panel font: every size and place on the panel is measured in its
// units, so a new font resizes the window and moves every control.
#pragma once

#include "platform/win/win.h"

// The font the controls and the painted labels use; null before the first
// applyFont and after releaseFont.
extern HFONT panelFont;

// The font the settings ask for: the system font when no face is chosen,
// else the face at the chosen point size on this screen.
void buildLogFont(LOGFONT *logFont);
// Makes the panel font from the settings and brings the panel to it. A font
// that cannot be made or measured changes nothing.
void applyFont();
// The Font command: Qt's font dialog, opened on the current font.
void chooseFont();
void setControlsFont(HFONT font);
void releaseFont();
