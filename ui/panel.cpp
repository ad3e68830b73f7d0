// The control panel's child controls, laid out in units of the panel font.
#include "ui/panel.h"

#include <algorithm>
#include <iterator>

#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "res/messages.h"
#include "res/strings.h"
#include "settings/settings.h"
#include "ui/font.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/status.h"

namespace {
// Builds the panel's child controls from one table and lays them out in multiples of the font's
// character and line sizes. A control's table row is also its index in previousProc, which lets
// one shared window procedure find the procedure it replaced. attachPanelWindow has to come first,
// because creation, placing and the window menu all work on panelWindow.window.
// createPanelControls then makes the controls at zero size, subclasses the marked ones and applies
// the settings; layoutControls gives them their places from panelMetrics, so new metrics need a
// new layout.
struct ControlSpec {
    int id;
    const char *className;
    DWORD style;
    const char *caption;
    bool subclassed;
};

// In creation order.
constexpr ControlSpec CONTROLS[] = {
    {IDC_LENGTH_VALUE, "static", SS_LEFTNOWORDWRAP, "", false},
    {IDC_NOW_VALUE, "static", SS_LEFTNOWORDWRAP, "", false},
    {IDC_RESET_BUTTON, "button", BS_PUSHBUTTON, "Reset", true},
    {IDC_FROM_VALUE, "static", SS_LEFTNOWORDWRAP, "", false},
    {IDC_THRU_VALUE, "static", SS_LEFTNOWORDWRAP, "", false},
    {IDC_FROM_BAR, "scrollbar", SBS_HORZ, nullptr, true},
    {IDC_THRU_BAR, "scrollbar", SBS_HORZ, nullptr, true},
    {IDC_FROM_NOW_BUTTON, "button", BS_PUSHBUTTON, "From now !", true},
    {IDC_THRU_NOW_BUTTON, "button", BS_PUSHBUTTON, "Thru now !", true},
    {IDC_SEEK_BAR, "scrollbar", SBS_HORZ, nullptr, true},
    {IDC_AUTO_REPEAT_BUTTON, "button", BS_CHECKBOX, "Auto Repeat", true},
    {IDC_REWIND_BUTTON, "button", BS_OWNERDRAW, "Rewind", true},
    {IDC_PLAY_BUTTON, "button", BS_OWNERDRAW, "Play", true},
    {IDC_STOP_BUTTON, "button", BS_OWNERDRAW, "Stop", true},
    {IDC_VOLUME_BAR, "scrollbar", SBS_VERT, nullptr, true},
    {IDC_BALANCE_BAR, "scrollbar", SBS_HORZ, nullptr, true},
    {IDC_SPEED_50_BUTTON, "button", BS_PUSHBUTTON, "50%", true},
    {IDC_SPEED_NORMAL_BUTTON, "button", BS_PUSHBUTTON, "normal", true},
    {IDC_SPEED_OTHER_BUTTON, "button", BS_PUSHBUTTON, "other", true},
};

constexpr size_t CONTROL_COUNT = std::size(CONTROLS);
// The procedure each subclassed control had before ours, by table row.
WNDPROC previousProc[CONTROL_COUNT] = {};

// Gives CONTROL_COUNT for an id outside the table, so a caller must test for it before indexing
// previousProc.
size_t rowOf(int id)
{
    for (size_t i = 0; i < CONTROL_COUNT; ++i)
        if (CONTROLS[i].id == id)
            return i;
    return CONTROL_COUNT;
}

bool isSpeedButton(int id)
{
    return id == IDC_SPEED_50_BUTTON || id == IDC_SPEED_NORMAL_BUTTON ||
           id == IDC_SPEED_OTHER_BUTTON;
}

// A right click opens a popup before the control sees it; everything else,
// the right click included, then goes on to the control unchanged.
LRESULT panelControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int id = GetDlgCtrlID(hwnd);
    if (message == WM_RBUTTONDOWN) {
        // The coordinates are signed 16-bit halves relative to this control; without the casts a
        // negative one would turn into a large positive one.
        const POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
        // The speed menu needs both a speed button and wave media; a right click on a speed button
        // with other media gets the file menu.
        if (isSpeedButton(id) && player.kind == MediaKind::Wave)
            popupAdjustSpeedMenu(hwnd, at);
        else
            popupFileMenu(hwnd, at);
    }
    const size_t row = rowOf(id);
    // A command chosen from the popup may have destroyed the control, so the handle is tested
    // again before the message is passed on.
    if (row == CONTROL_COUNT || !IsWindow(hwnd))
        return 0;
    return CallWindowProc(previousProc[row], hwnd, message, wParam, lParam);
}

// The window menu's entries: the commands that a window manager's own menu
// cannot carry.
void extendWindowMenu()
{
    // FALSE asks for the window's own modifiable copy of the system menu. Entries are appended to
    // what is there, so a second run on the same window would show them twice.
    HMENU menu = GetSystemMenu(panelWindow.window, FALSE);
    if (!menu)
        return;
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, CMD_SYS_STOP, "St&op");
    AppendMenu(menu, MF_STRING, CMD_SYS_PLAY_PAUSE, "&Play / Pause");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, CMD_HIDE_MENU, "&Hide Menu");
    AppendMenu(menu, MF_STRING, CMD_ALWAYS_ON_TOP, "Always On &Top");
    // The ticks are set here once from the settings; a later change of either setting has to
    // update its tick itself.
    CheckMenuItem(menu, CMD_HIDE_MENU, MF_BYCOMMAND | (settings.hideMenu ? MF_CHECKED : 0));
    CheckMenuItem(menu, CMD_ALWAYS_ON_TOP, MF_BYCOMMAND | (settings.topmost ? MF_CHECKED : 0));
}

// False when the control does not exist or could not be moved.
bool place(int id, int x, int y, int w, int h)
{
    HWND c = GetDlgItem(panelWindow.window, id);
    return c && MoveWindow(c, x, y, w, h, TRUE);
}
} // namespace

int requiredClientHeight()
{
    return (settings.extView ? 18 : 12) * panelMetrics.charHeight;
}

PanelWindow panelWindow;

// Must run before createPanelControls, which makes the controls children of this window. The menu
// handed over here is destroyed by releasePanelMenu.
void attachPanelWindow(HWND window, HMENU menu)
{
    panelWindow.window = window;
    panelWindow.menu = menu;
}

void releasePanelMenu()
{
    if (!panelWindow.menu)
        return;
    // The menu is taken off the window before it is destroyed, so the window is not left with a
    // dead handle. GetMenu is null while the bar is hidden, and then only the destroying remains.
    if (panelWindow.window && GetMenu(panelWindow.window))
        SetMenu(panelWindow.window, nullptr);
    DestroyMenu(panelWindow.menu);
    // Cleared so that a second call returns at once instead of destroying the menu twice.
    panelWindow.menu = nullptr;
}

bool createPanelControls()
{
    // The player's changes are drawn on these controls from now on.
    playerDisplay = {showPositions, showPlayState,          showVolume,          showSpeed,
                     updateMenus,   rebuildRecentFilesMenu, updateSpeedControls, showLoops};
    // New labels are empty, so the record of which ones were given a time must be cleared, or a
    // time of 0 would count as unchanged and not be written.
    forgetLabelTexts();
    for (const ControlSpec &c : CONTROLS) {
        // Scroll bars have a null caption in the table and get an empty string here. On failure
        // the controls already made stay as children of the window.
        if (!CreateWindow(c.className, c.caption ? c.caption : "", WS_CHILD | WS_VISIBLE | c.style,
                          0, 0, 0, 0, panelWindow.window, c.id)) {
            recordError(SEVERITY_FATAL, ERR_PROGRAM, IDS_STARTUP_FAILED);
            return false;
        }
    }
    // Runs only once all the controls exist, so a failed creation leaves none of them subclassed.
    for (size_t i = 0; i < CONTROL_COUNT; ++i) {
        if (!CONTROLS[i].subclassed)
            continue;
        HWND c = GetDlgItem(panelWindow.window, CONTROLS[i].id);
        // Stored before the new procedure is installed, because panelControlProc needs it from the
        // first message it receives.
        previousProc[i] = reinterpret_cast<WNDPROC>(GetWindowLong(c, GWL_WNDPROC));
        SetWindowLong(c, GWL_WNDPROC, reinterpret_cast<intptr_t>(&panelControlProc));
    }
    applyFont();
    showMenuBar(!settings.hideMenu);
    // Only the stacking order changes; the two flags make the zero position and size ignored.
    SetWindowPos(panelWindow.window, settings.topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    extendWindowMenu();
    // A BS_CHECKBOX button does not toggle its own tick, so the program sets it from the setting.
    SendMessage(GetDlgItem(panelWindow.window, IDC_AUTO_REPEAT_BUTTON), BM_SETCHECK,
                settings.repeat ? 1 : 0, 0);
    // The detour through playing makes the switch to closed refresh the
    // title, the Play glyph and the menus.
    setPlayState(PlayState::Playing);
    identifyMedia(nullptr);
    return true;
}

void sizeMainWindow()
{
    const int cw = panelMetrics.charWidth;
    const int ch = panelMetrics.charHeight;
    const int width = 54 * cw + 2 * GetSystemMetrics(SM_CXBORDER);
    // The 12 or 18 rows repeat requiredClientHeight, so the two have to change together.
    const int height = (settings.extView ? 18 : 12) * ch + 2 * GetSystemMetrics(SM_CYBORDER) +
                       GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU);
    MoveWindow(panelWindow.window, settings.posLeft, settings.posTop, width, height, TRUE);
}

bool layoutControls()
{
    const int cw = panelMetrics.charWidth;
    const int ch = panelMetrics.charHeight;
    const int lh = panelMetrics.lineHeight;
    const int hScrollH = GetSystemMetrics(SM_CYHSCROLL);
    const int hScrollW = GetSystemMetrics(SM_CXHSCROLL);
    const int vScrollW = GetSystemMetrics(SM_CXVSCROLL);
    const int vScrollH = GetSystemMetrics(SM_CYVSCROLL);
    // One pixel less than a line at most, so the From and Thru bars, one line apart, do not touch:
    // a line of 14 and a system height of 17 give 13.
    const int small = std::min(hScrollH, lh - 1);
    const int volW = std::min(vScrollW, 3 * cw);
    const int volH = std::min(2 * vScrollH, 3 * ch);
    const int balH = std::min(hScrollH, 3 * ch / 2);
    // Combined with &= rather than &&, so a control that fails does not keep the later ones from
    // being placed.
    bool ok = true;
    ok &= place(IDC_LENGTH_VALUE, 10 * cw, ch, 12 * cw, lh);
    ok &= place(IDC_NOW_VALUE, 10 * cw, ch + lh, 12 * cw, lh);
    // Reaches from the top of the From bar to the bottom of the Thru bar, which starts one line
    // lower and is small pixels high.
    ok &= place(IDC_RESET_BUTTON, 23 * cw, ch, 8 * cw, lh + small);
    ok &= place(IDC_FROM_VALUE, 37 * cw, ch, 10 * cw, lh);
    ok &= place(IDC_THRU_VALUE, 37 * cw, ch + lh, 10 * cw, lh);
    // Two arrow widths at most, which leaves no track between the arrows.
    ok &= place(IDC_FROM_BAR, 47 * cw, ch, std::min(2 * hScrollW, 4 * cw), small);
    ok &= place(IDC_THRU_BAR, 47 * cw, ch + lh, std::min(2 * hScrollW, 4 * cw), small);
    ok &= place(IDC_FROM_NOW_BUTTON, 6 * cw, 4 * ch, 20 * cw, 3 * ch / 2);
    ok &= place(IDC_THRU_NOW_BUTTON, 28 * cw, 4 * ch, 20 * cw, 3 * ch / 2);
    ok &= place(IDC_SEEK_BAR, 3 * cw, 7 * ch, 48 * cw, std::min(7 * ch / 4, hScrollH));
    // All the height inside its etched frame, on the frame's middle: a small
    // font leaves the box too little room otherwise.
    ok &= place(IDC_AUTO_REPEAT_BUTTON, 5 * cw, 9 * ch + 2, 16 * cw, 2 * lh - 4);
    // Rewind, Play and Stop share their columns with the speed buttons below: 8 characters wide, 9
    // apart, so one character stays free between them.
    ok &= place(IDC_REWIND_BUTTON, 25 * cw, 9 * ch, 8 * cw, 2 * lh + 1);
    ok &= place(IDC_PLAY_BUTTON, 34 * cw, 9 * ch, 8 * cw, 2 * lh + 1);
    ok &= place(IDC_STOP_BUTTON, 43 * cw, 9 * ch, 8 * cw, 2 * lh + 1);
    // The volume and balance bars are placed from their bottom edge, 16.5 character heights down,
    // where the speed buttons end too: with a height of 14, 33 * 14 / 2 = 231 and 15 * 14 + 21 =
    // 231. All of this lies below the 12 rows of the small view, so it shows only in the 18-row
    // one.
    ok &= place(IDC_VOLUME_BAR, 9 * cw - volW, 33 * ch / 2 - volH, volW, volH);
    ok &= place(IDC_BALANCE_BAR, 12 * cw, 33 * ch / 2 - balH, 10 * cw, balH);
    ok &= place(IDC_SPEED_50_BUTTON, 25 * cw, 15 * ch, 8 * cw, 3 * ch / 2);
    ok &= place(IDC_SPEED_NORMAL_BUTTON, 34 * cw, 15 * ch, 8 * cw, 3 * ch / 2);
    ok &= place(IDC_SPEED_OTHER_BUTTON, 43 * cw, 15 * ch, 8 * cw, 3 * ch / 2);
    return ok;
}
