// Menu states follow the player; the full menu handling is still to come,
// so these keep the menu bar as it was built.
#include "ui/menus.h"

#include "app/frame.h"

void updateMenus() {}
void rebuildRecentFilesMenu() {}

void showMenuBar(bool show)
{
    if (app.mainWindow)
        SetMenu(app.mainWindow, show ? app.menu : nullptr);
}

void popupFileMenu(POINT) {}
void popupAdjustSpeedMenu(POINT) {}
