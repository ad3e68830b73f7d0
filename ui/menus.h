// The menus: item states, the recent-files items and the two popups.
#pragma once

#include "platform/core/win_types.h"

void updateMenus();
void rebuildRecentFilesMenu();
void showMenuBar(bool show);
void popupFileMenu(POINT at);
void popupAdjustSpeedMenu(POINT at);
