// The named loops of the open file: up to nine From..Thru stretches kept in
// its recent-files entry, saved under a name and recalled with one key.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/win_types.h"

// From and Thru become those of loop slot (0 to 8), as the mark commands
// set them: stopped or paused, the next Play starts at the loop's From; a
// running playback goes on from there into the loop at once. False, with
// nothing changed, when nothing is open or the slot is free.
bool recallLoop(int slot);
// Keeps the current From..Thru under name (cut to the name limit) in the
// first free slot; false when nothing is open or every slot is used.
bool saveLoop(std::string_view name);
void deleteLoop(int slot);
// The slot whose stretch is the current From..Thru (the one recalled, while
// the marks are still its), or -1.
int currentLoop();
// The loops menu and the mark strip's brackets follow the loops.
void showLoopsChanged();
// The main window's tooltip: the name of the loop whose bracket is under a
// client point, "" elsewhere.
std::string loopToolTip(HWND hwnd, POINT at);
// UM_RECALL_LOOP from another program: wParam 1 to 9.
LRESULT onRecallLoop(WPARAM wParam);
