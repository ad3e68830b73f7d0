// Menu 108: the menu bar and the source of the popups.
#include <iterator>

#include "app/messages.h"
#include "platform/win/win.h"

namespace {

constexpr MenuTemplateItem MAIN_MENU[] = {
    {0, "&File", 0},
    {1, "&Open...\t  Ctrl+O", CMD_OPEN},
    {1, "&Info...", CMD_INFO},
    {1, nullptr, 0},
    {1, "E&xit\t  Alt+F4", CMD_EXIT},
    {0, "&Play", 0},
    {1, "&Play\t  Space", CMD_PLAY},
    {1, "Re&wind\t  F7", CMD_REWIND},
    {1, "&Stop", CMD_STOP},
    {0, "&Settings", 0},
    {1, "&Repeat", CMD_REPEAT},
    {1, nullptr, 0},
    {1, "&Extend View", CMD_EXTEND_VIEW},
    {1, "&Use Speed Control", CMD_USE_SPEED_CONTROL},
    {1, "Re&sume Volume Setting", CMD_RESUME_VOLUME_SETTING},
    {1, "Always On &Top", CMD_ALWAYS_ON_TOP},
    {0, "&Help", 0},
    {1, "&About...", CMD_ABOUT},
};

} // namespace

HMENU LoadMenu(int resourceId)
{
    if (resourceId != IDR_MENU)
        return nullptr;
    return CreateMenuFromTemplate(MAIN_MENU, std::size(MAIN_MENU));
}
