// The shown position follows the heard one while something plays and the
// window can be seen; otherwise nothing wakes the program for it.
#pragma once

#include "platform/core/win_types.h"

constexpr UINT POSITION_DISPLAY_TIMER_ID = 2;
// Each tick repaints the Now label (its hundredths change every time) and
// whatever else moved by a pixel; the repaint itself is what costs, so the
// hundredths are shown ten times a second, each the heard position of its
// moment, and the thumb and the strip's line move with them.
constexpr UINT POSITION_DISPLAY_INTERVAL_MS = 100;

// Starts or stops the display's timer to suit the play state and whether
// the window is visible; called on every change of either.
void updatePositionDisplay();
void onPositionDisplayTimer();
// Whether a position read from the device now (a returning buffer, another
// program asking), sinceDrawnMs after the last one drawn, waits: within an
// interval of it, it is drawn at the next tick, so the Now label is
// repainted no more often than the ticks come; while something plays in a
// window that cannot be seen, it is drawn once the window can be.
bool positionWaitsForTick(DWORD sinceDrawnMs);
// What is shown, brought up to what is heard at this moment first: the
// answer to other programs.
uint32_t shownPosition();
