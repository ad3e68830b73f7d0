// Menu states follow the player; item states and the recent-files items are
// still to come, so these keep the menu as it was built.
#include "ui/menus.h"

#include "app/frame.h"

namespace {
constexpr int FILE_POPUP = 0;
constexpr int PLAY_POPUP = 1;
constexpr int ADJUST_SPEED_POPUP = 6; // inside the Play popup

void popup(HMENU menu, HWND window, POINT at)
{
    if (!menu || !ClientToScreen(window, &at))
        return;
    TrackPopupMenu(menu, TPM_CENTERALIGN | TPM_LEFTBUTTON, at.x, at.y, app.mainWindow);
}
} // namespace

void updateMenus() {}
void rebuildRecentFilesMenu() {}

void showMenuBar(bool show)
{
    if (!app.mainWindow)
        return;
    SetMenu(app.mainWindow, show ? app.menu : nullptr);
    if (show)
        updateMenus();
}

void popupFileMenu(HWND window, POINT at)
{
    popup(GetSubMenu(app.menu, FILE_POPUP), window, at);
}

void popupAdjustSpeedMenu(HWND window, POINT at)
{
    popup(GetSubMenu(GetSubMenu(app.menu, PLAY_POPUP), ADJUST_SPEED_POPUP), window, at);
}
