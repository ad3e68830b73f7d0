// Menu 108 in step with the player: check marks, the changing labels, the
// grayed items, the recent-files section of the File popup, the bar, and the
// two popups taken from it.
#include "ui/menus.h"

#include <cstdio>
#include <string>

#include "engine/mci.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "res/messages.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/paint.h"
#include "ui/panel.h"

namespace {
constexpr int FILE_POPUP = 0;
constexpr int PLAY_POPUP = 1;
constexpr int LOOPS_POPUP = 2;
// In the Loops popup: Save Loop, then Delete Loop with its own popup, then
// a separator and the loops when there are any.
constexpr int DELETE_LOOP_POPUP = 1;
constexpr int LOOP_SECTION_START = 2;
constexpr int ADJUST_SPEED_POPUP = 6; // inside the Play popup
// The recent-files section of the File popup: a separator and up to nine
// entries after Exit, so never beyond position 13.
constexpr int RECENT_SECTION_START = 4;
constexpr int RECENT_SECTION_LAST = 13;
constexpr UINT MENU_GRAYED = MF_GRAYED | MF_DISABLED;
constexpr const char *PLAY_TEXT = "&Play\t  Space";
constexpr const char *PAUSE_TEXT = "&Pause\t  Space";
constexpr const char *SPEED_HALF_TEXT = "Sp&eed = 50%\t  BS";
constexpr const char *SPEED_NORMAL_TEXT = "Sp&eed = 100%\t  BS";

void popup(HMENU menu, HWND window, POINT at)
{
    if (!menu || !ClientToScreen(window, &at))
        return;
    TrackPopupMenu(menu, TPM_CENTERALIGN | TPM_LEFTBUTTON, at.x, at.y, panelWindow.window);
}

void check(UINT id, bool on)
{
    CheckMenuItem(panelWindow.menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void enable(UINT id, bool on)
{
    EnableMenuItem(panelWindow.menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MENU_GRAYED));
}

// A path as a menu shows it: an "&" in a file name is a character of the
// name, not the mark of an access key.
std::string menuTextOf(const std::string &path)
{
    std::string text;
    text.reserve(path.size());
    for (char c : path) {
        if (c == '&')
            text += '&';
        text += c;
    }
    return text;
}

// The label names the speed the toggle switches to.
void relabelSpeedToggle(bool open)
{
    const RecentFile &file = currentRecentFile();
    char custom[32];
    const char *text = SPEED_HALF_TEXT;
    if (open && file.speed != 100) {
        text = SPEED_NORMAL_TEXT;
    } else if (open && file.lastCustomSpeed != 0) {
        std::snprintf(custom, sizeof custom, "Sp&eed = %u%%\t  BS",
                      static_cast<unsigned>(file.lastCustomSpeed));
        text = custom;
    }
    ModifyMenu(panelWindow.menu, CMD_SPEED_TOGGLE,
               MF_BYCOMMAND | MF_STRING | (open ? 0 : MENU_GRAYED), CMD_SPEED_TOGGLE, text);
}
} // namespace

void updateMenus()
{
    if (!panelWindow.menu)
        return;
    const bool open = isMediaOpen();

    check(CMD_REPEAT, settings.repeat != 0);
    check(CMD_EXTEND_VIEW, settings.extView != 0);
    check(CMD_USE_SPEED_CONTROL, settings.speedCtrl != 0);
    check(CMD_RESUME_VOLUME_SETTING, settings.resumeVol != 0);
    check(CMD_ALWAYS_ON_TOP, settings.topmost != 0);
    check(CMD_KEEP_PITCH, settings.keepPitch != 0);
    enable(CMD_KEEP_PITCH, keepPitchOffered());

    rebuildRecentFilesMenu();
    rebuildLoopsMenu();
    enable(CMD_SAVE_LOOP, open);

    relabelSpeedToggle(open);
    ModifyMenu(panelWindow.menu, CMD_PLAY, MF_BYCOMMAND | MF_STRING, CMD_PLAY,
               player.state == PlayState::Playing ? PAUSE_TEXT : PLAY_TEXT);

    if (!open)
        enable(CMD_INFO, false);
    else if (player.kind == MediaKind::Wave)
        enable(CMD_INFO, true);
    else if (player.kind == MediaKind::Mci)
        enable(CMD_INFO, mciDevice.deviceType == MCI_DEVTYPE_WAVEFORM_AUDIO);

    for (UINT id : {CMD_PLAY, CMD_REWIND, CMD_STOP, CMD_FROM_NOW, CMD_THRU_NOW,
                    CMD_FROM_MINUS_1_SEC, CMD_THRU_PLUS_1_SEC, CMD_FROM_START, CMD_THRU_END,
                    CMD_RESET_MARKS, CMD_GOTO_FROM, CMD_GOTO_BEGINNING, CMD_FORWARD, CMD_BACK})
        enable(id, open);

    const bool speed = open && mediaInfo.speedAvailable;
    for (UINT id : {CMD_SPEED_TOGGLE, CMD_CUSTOM_SPEED, CMD_SPEED_DOWN_SEMITONE,
                    CMD_SPEED_DOWN_PERCENT, CMD_SPEED_UP_PERCENT, CMD_SPEED_UP_SEMITONE})
        enable(id, speed);

    const bool volume = open && mediaInfo.volumeAvailable;
    enable(CMD_VOLUME_UP, volume);
    enable(CMD_VOLUME_DOWN, volume);
    const bool balance = open && mediaInfo.balanceAvailable;
    enable(CMD_BALANCE_LEFT, balance);
    enable(CMD_BALANCE_RIGHT, balance);
}

void rebuildRecentFilesMenu()
{
    if (!panelWindow.menu)
        return;
    HMENU file = GetSubMenu(panelWindow.menu, FILE_POPUP);
    if (!file)
        return;
    // By position from the end: whatever the section held before goes.
    for (int position = RECENT_SECTION_LAST; position >= RECENT_SECTION_START; --position)
        DeleteMenu(file, static_cast<UINT>(position), MF_BYPOSITION);

    // While media is open, entry 0 is the current file and is not listed.
    // Paths are shown as stored: file names are case-sensitive here, so a
    // lower-cased entry would name another file.
    const int first = isMediaOpen() ? 1 : 0;
    unsigned shown = 0;
    for (int i = first; i < RECENT_FILE_COUNT; ++i) {
        const std::string &path = recentFiles[static_cast<size_t>(i)].path;
        if (path.empty())
            break;
        if (shown == 0)
            AppendMenu(file, MF_SEPARATOR, 0, nullptr);
        ++shown;
        const std::string text = "&" + std::to_string(shown) + " " + menuTextOf(path);
        AppendMenu(file, MF_STRING, CMD_RECENT_FILE_BASE + static_cast<UINT>(i), text.c_str());
    }
}

void rebuildLoopsMenu()
{
    HMENU loops = panelWindow.menu ? GetSubMenu(panelWindow.menu, LOOPS_POPUP) : nullptr;
    HMENU deleting = loops ? GetSubMenu(loops, DELETE_LOOP_POPUP) : nullptr;
    if (!deleting)
        return;
    for (int position = GetMenuItemCount(loops) - 1; position >= LOOP_SECTION_START; --position)
        DeleteMenu(loops, static_cast<UINT>(position), MF_BYPOSITION);
    for (int position = GetMenuItemCount(deleting) - 1; position >= 0; --position)
        DeleteMenu(deleting, static_cast<UINT>(position), MF_BYPOSITION);

    // The entry is the open file's only while media is open.
    const bool open = isMediaOpen();
    const UINT state = open ? MF_STRING : MF_STRING | MENU_GRAYED;
    unsigned shown = 0;
    for (int i = 0; open && i < LOOP_COUNT; ++i) {
        const NamedLoop &loop = currentRecentFile().loops[static_cast<size_t>(i)];
        if (!loop.used)
            continue;
        if (shown++ == 0)
            AppendMenu(loops, MF_SEPARATOR, 0, nullptr);
        // The number is the slot's, so the item shows the key that recalls it.
        const std::string number = std::to_string(i + 1);
        const std::string label = "&" + number + " " + menuTextOf(loop.name);
        std::string item = label;
        item += "\t  Ctrl+";
        item += number;
        AppendMenu(loops, state, CMD_RECALL_LOOP_BASE + static_cast<UINT>(i), item.c_str());
        AppendMenu(deleting, state, CMD_DELETE_LOOP_BASE + static_cast<UINT>(i), label.c_str());
    }
    if (shown == 0)
        AppendMenu(deleting, MF_STRING | MENU_GRAYED, 0, "(none)");
    EnableMenuItem(loops, DELETE_LOOP_POPUP,
                   MF_BYPOSITION | (shown != 0 ? MF_ENABLED : MENU_GRAYED));
}

void showMenuBar(bool show)
{
    if (!panelWindow.window)
        return;
    SetMenu(panelWindow.window, show ? panelWindow.menu : nullptr);
    if (show)
        updateMenus();
}

void popupFileMenu(HWND window, POINT at)
{
    popup(GetSubMenu(panelWindow.menu, FILE_POPUP), window, at);
}

void popupAdjustSpeedMenu(HWND window, POINT at)
{
    popup(GetSubMenu(GetSubMenu(panelWindow.menu, PLAY_POPUP), ADJUST_SPEED_POPUP), window, at);
}

void showLoops()
{
    rebuildLoopsMenu();
    if (panelWindow.window) {
        const RECT strip = loopStripRect();
        InvalidateRect(panelWindow.window, &strip, TRUE);
    }
}
