// Menu 108: the menu bar and the source of the popups.
#include <iterator>

#include "platform/win/win.h"
#include "res/messages.h"

namespace {

// Lays out the menu bar and its popups as a flat list, from which LoadMenu has the menu built.
// Depth alone sets the nesting: Delete Loop at depth 1 is a popup because "(none)" follows at
// depth 2. Rows also fix the positions used with MF_BYPOSITION, separators included: in File, Open
// is 0, Info 1, the separator 2 and Exit 3, so an inserted row shifts those after it. The key
// names after a tab are only text; the keys themselves are bound in the accelerator table, and
// both must change together.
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
    {1, nullptr, 0},
    {1, "Sp&eed = 50%\t  BS", CMD_SPEED_TOGGLE},
    {1, "&CustomSpeed...", CMD_CUSTOM_SPEED},
    {1, "&Adjust Speed", 0},
    {2, "&1: Down\t(semitone)", CMD_SPEED_DOWN_SEMITONE},
    {2, "&2: Down\t(1%)", CMD_SPEED_DOWN_PERCENT},
    {2, "&3: Up\t(1%)", CMD_SPEED_UP_PERCENT},
    {2, "&4: Up\t(semitone)", CMD_SPEED_UP_SEMITONE},
    {1, "&Keep Pitch", CMD_KEEP_PITCH},
    // The loops of the open file follow Delete Loop; both lists are rebuilt
    // from the file's loops.
    {0, "&Loops", 0},
    {1, "&Save Loop...\t  Ctrl+S", CMD_SAVE_LOOP},
    {1, "&Delete Loop", 0},
    {2, "(none)", 0, MF_GRAYED},
    {0, "&Mark", 0},
    {1, "&From Now\t  F9", CMD_FROM_NOW},
    {1, "&Thru Now\t  F10", CMD_THRU_NOW},
    {1, nullptr, 0},
    {1, "From &- 1 sec\t  Shift+F9", CMD_FROM_MINUS_1_SEC},
    {1, "Thru &+ 1 sec\t  Shift+F10", CMD_THRU_PLUS_1_SEC},
    {1, nullptr, 0},
    {1, "From &Start\t  Ctrl+F9", CMD_FROM_START},
    {1, "Thru &End\t  Ctrl+F10", CMD_THRU_END},
    {1, nullptr, 0},
    {1, "&Reset\t  Ctrl+NumPad5", CMD_RESET_MARKS},
    {0, "&Goto", 0},
    {1, "&From\t  F7", CMD_GOTO_FROM},
    {1, "&Beginning\t  Ctrl+Home", CMD_GOTO_BEGINNING},
    {1, nullptr, 0},
    {1, "F&orward\t  PgDn", CMD_FORWARD},
    {1, "B&ack\t  PgUp", CMD_BACK},
    {0, "&Settings", 0},
    {1, "&Repeat", CMD_REPEAT},
    {1, nullptr, 0},
    {1, "&Volume", 0},
    {2, "&Up\t  Ctrl+U", CMD_VOLUME_UP},
    {2, "&Down\t  Ctrl+D", CMD_VOLUME_DOWN},
    {2, "&Left\t  Ctrl+L", CMD_BALANCE_LEFT},
    {2, "&Right\t  Ctrl+R", CMD_BALANCE_RIGHT},
    {1, nullptr, 0},
    {1, "&Extend View", CMD_EXTEND_VIEW},
    {1, "&Use Speed Control", CMD_USE_SPEED_CONTROL},
    {1, "Re&sume Volume Setting", CMD_RESUME_VOLUME_SETTING},
    {1, "&Font...", CMD_FONT},
    {1, nullptr, 0},
    {1, "Always On &Top", CMD_ALWAYS_ON_TOP},
    // On the bar itself, at its right end.
    {0, "&About...", CMD_ABOUT, MF_HELP},
};

} // namespace

HMENU LoadMenu(int resourceId)
{
    if (resourceId != IDR_MENU)
        return nullptr;
    // The table is constant, so changes at run time, such as the loop lists, are made through the
    // returned handle and leave these rows as they are.
    return CreateMenuFromTemplate(MAIN_MENU, std::size(MAIN_MENU));
}
