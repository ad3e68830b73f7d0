// The control panel's child controls, laid out in units of the panel font.
#include "ui/panel.h"

#include <algorithm>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "res/strings.h"
#include "settings/settings.h"
#include "ui/font.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/status.h"

PanelMetrics panelMetrics;
RECT markTrackRect;
RECT speedPanelRect;

namespace {
struct ControlSpec {
    int id;
    const char *className;
    DWORD style;
    const char *caption;
};

// In creation order.
constexpr ControlSpec CONTROLS[] = {
    {IDC_LENGTH_VALUE, "static", SS_LEFTNOWORDWRAP, ""},
    {IDC_NOW_VALUE, "static", SS_LEFTNOWORDWRAP, ""},
    {IDC_RESET_BUTTON, "button", BS_PUSHBUTTON, "Reset"},
    {IDC_FROM_VALUE, "static", SS_LEFTNOWORDWRAP, ""},
    {IDC_THRU_VALUE, "static", SS_LEFTNOWORDWRAP, ""},
    {IDC_FROM_BAR, "scrollbar", SBS_HORZ, nullptr},
    {IDC_THRU_BAR, "scrollbar", SBS_HORZ, nullptr},
    {IDC_FROM_NOW_BUTTON, "button", BS_PUSHBUTTON, "From now !"},
    {IDC_THRU_NOW_BUTTON, "button", BS_PUSHBUTTON, "Thru now !"},
    {IDC_SEEK_BAR, "scrollbar", SBS_HORZ, nullptr},
    {IDC_AUTO_REPEAT_BUTTON, "button", BS_CHECKBOX, "Auto Repeat"},
    {IDC_REWIND_BUTTON, "button", BS_OWNERDRAW, "Rewind"},
    {IDC_PLAY_BUTTON, "button", BS_OWNERDRAW, "Play"},
    {IDC_STOP_BUTTON, "button", BS_OWNERDRAW, "Stop"},
    {IDC_VOLUME_BAR, "scrollbar", SBS_VERT, nullptr},
    {IDC_BALANCE_BAR, "scrollbar", SBS_HORZ, nullptr},
    {IDC_SPEED_50_BUTTON, "button", BS_PUSHBUTTON, "50%"},
    {IDC_SPEED_NORMAL_BUTTON, "button", BS_PUSHBUTTON, "normal"},
    {IDC_SPEED_OTHER_BUTTON, "button", BS_PUSHBUTTON, "other"},
};

bool place(int id, int x, int y, int w, int h)
{
    HWND c = GetDlgItem(app.mainWindow, id);
    return c && MoveWindow(c, x, y, w, h, TRUE);
}
} // namespace

int requiredClientHeight()
{
    return (settings.extView ? 18 : 12) * panelMetrics.charHeight;
}

bool createPanelControls()
{
    for (const ControlSpec &c : CONTROLS) {
        if (!CreateWindow(c.className, c.caption ? c.caption : "", WS_CHILD | WS_VISIBLE | c.style,
                          0, 0, 0, 0, app.mainWindow, c.id)) {
            recordError(SEVERITY_FATAL, ERR_PROGRAM, IDS_STARTUP_FAILED);
            return false;
        }
    }
    applyFont();
    showMenuBar(!settings.hideMenu);
    SetWindowPos(app.mainWindow, settings.topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    SendMessage(GetDlgItem(app.mainWindow, IDC_AUTO_REPEAT_BUTTON), BM_SETCHECK,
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
    const int height = (settings.extView ? 18 : 12) * ch + 2 * GetSystemMetrics(SM_CYBORDER) +
                       GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU);
    MoveWindow(app.mainWindow, settings.posLeft, settings.posTop, width, height, TRUE);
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
    const int small = std::min(hScrollH, lh - 1);
    const int volW = std::min(vScrollW, 3 * cw);
    const int volH = std::min(2 * vScrollH, 3 * ch);
    const int balH = std::min(hScrollH, 3 * ch / 2);
    bool ok = true;
    ok &= place(IDC_LENGTH_VALUE, 10 * cw, ch, 12 * cw, lh);
    ok &= place(IDC_NOW_VALUE, 10 * cw, ch + lh, 12 * cw, lh);
    ok &= place(IDC_RESET_BUTTON, 23 * cw, ch, 8 * cw, lh + small);
    ok &= place(IDC_FROM_VALUE, 37 * cw, ch, 10 * cw, lh);
    ok &= place(IDC_THRU_VALUE, 37 * cw, ch + lh, 10 * cw, lh);
    ok &= place(IDC_FROM_BAR, 47 * cw, ch, std::min(2 * hScrollW, 4 * cw), small);
    ok &= place(IDC_THRU_BAR, 47 * cw, ch + lh, std::min(2 * hScrollW, 4 * cw), small);
    ok &= place(IDC_FROM_NOW_BUTTON, 6 * cw, 4 * ch, 20 * cw, 3 * ch / 2);
    ok &= place(IDC_THRU_NOW_BUTTON, 28 * cw, 4 * ch, 20 * cw, 3 * ch / 2);
    ok &= place(IDC_SEEK_BAR, 3 * cw, 7 * ch, 48 * cw, std::min(7 * ch / 4, hScrollH));
    ok &= place(IDC_AUTO_REPEAT_BUTTON, 5 * cw, 9 * ch + 4, 16 * cw, 2 * (lh - 4));
    ok &= place(IDC_REWIND_BUTTON, 25 * cw, 9 * ch, 8 * cw, 2 * lh + 1);
    ok &= place(IDC_PLAY_BUTTON, 34 * cw, 9 * ch, 8 * cw, 2 * lh + 1);
    ok &= place(IDC_STOP_BUTTON, 43 * cw, 9 * ch, 8 * cw, 2 * lh + 1);
    ok &= place(IDC_VOLUME_BAR, 9 * cw - volW, 33 * ch / 2 - volH, volW, volH);
    ok &= place(IDC_BALANCE_BAR, 12 * cw, 33 * ch / 2 - balH, 10 * cw, balH);
    ok &= place(IDC_SPEED_50_BUTTON, 25 * cw, 15 * ch, 8 * cw, 3 * ch / 2);
    ok &= place(IDC_SPEED_NORMAL_BUTTON, 34 * cw, 15 * ch, 8 * cw, 3 * ch / 2);
    ok &= place(IDC_SPEED_OTHER_BUTTON, 43 * cw, 15 * ch, 8 * cw, 3 * ch / 2);
    return ok;
}
