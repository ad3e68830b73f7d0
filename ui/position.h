// The shown position follows the heard one while something plays and the
// window can be seen; otherwise nothing wakes the program for it.
#pragma once

#include "platform/core/win_types.h"

constexpr UINT POSITION_DISPLAY_TIMER_ID = 2;

// Starts or stops the display's timer to suit the play state and whether
// the window is visible; called on every change of either.
void updatePositionDisplay();
void onPositionDisplayTimer();
// What is shown, brought up to what is heard at this moment first: the
// answer to other programs.
uint32_t shownPosition();
