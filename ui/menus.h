// The menus: item states, the recent-files items and the two popups.
#pragma once

#include "platform/core/win_types.h"

void updateMenus();
void rebuildRecentFilesMenu();
// The Loops popup's list of the open file's loops, and Delete Loop's.
void rebuildLoopsMenu();
// The Loops menu and the mark strip's brackets follow the loops.
void showLoops();
void showMenuBar(bool show);
// The File popup and the Adjust Speed popup at a point in the client
// coordinates of window (a panel control or the main window). They run
// modally; a chosen command reaches the main window as WM_COMMAND.
void popupFileMenu(HWND window, POINT at);
void popupAdjustSpeedMenu(HWND window, POINT at);
