// The panel font and the units derived from it.
#include "ui/font.h"

#include <cstring>
#include <iterator>

#include "platform/win/dialogs.h"
#include "settings/settings.h"
#include "ui/panel.h"

HFONT panelFont = nullptr;
// The units and rectangles derived from the font, kept with it.
PanelMetrics panelMetrics;
RECT markTrackRect;
RECT speedPanelRect;

namespace {
// In the order the controls are given the font.
constexpr int FONT_ORDER[] = {
    IDC_LENGTH_VALUE,       IDC_NOW_VALUE,
    IDC_FROM_VALUE,         IDC_THRU_VALUE,
    IDC_FROM_BAR,           IDC_THRU_BAR,
    IDC_RESET_BUTTON,       IDC_FROM_NOW_BUTTON,
    IDC_THRU_NOW_BUTTON,    IDC_REWIND_BUTTON,
    IDC_PLAY_BUTTON,        IDC_STOP_BUTTON,
    IDC_SPEED_50_BUTTON,    IDC_SPEED_NORMAL_BUTTON,
    IDC_SPEED_OTHER_BUTTON, IDC_SEEK_BAR,
    IDC_VOLUME_BAR,         IDC_BALANCE_BAR,
    IDC_AUTO_REPEAT_BUTTON,
};

// a × b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

void deriveMetrics(const TEXTMETRIC &tm)
{
    panelMetrics.charWidth = tm.tmAveCharWidth;
    panelMetrics.charHeight = tm.tmHeight;
    panelMetrics.lineHeight = tm.tmHeight + tm.tmExternalLeading;
    const int cw = panelMetrics.charWidth;
    const int ch = panelMetrics.charHeight;
    const int arrow = GetSystemMetrics(SM_CXHSCROLL);
    const int thumb = GetSystemMetrics(SM_CXHTHUMB);
    markTrackRect = {3 * cw + arrow + thumb / 2, 6 * ch, 51 * cw - arrow - thumb / 2 + 1,
                     13 * ch / 2};
    speedPanelRect = {24 * cw, 13 * ch, 52 * cw, 17 * ch};
}

// A font whose measures would lay the panel out on nothing is no font.
HFONT makeMeasuredFont(const LOGFONT &lf, TEXTMETRIC *tm)
{
    HFONT font = CreateFontIndirect(&lf);
    if (!font)
        return nullptr;
    if (!GetTextMetrics(panelWindow.window, font, tm) || tm->tmAveCharWidth <= 0 ||
        tm->tmHeight <= 0) {
        DeleteObject(font);
        return nullptr;
    }
    return font;
}
} // namespace

void buildLogFont(LOGFONT *logFont)
{
    if (settings.fontFace[0] == '\0') {
        GetObject(GetStockObject(SYSTEM_FONT), logFont);
        return;
    }
    *logFont = LOGFONT{};
    logFont->lfHeight =
        -mulDiv(settings.fontSize, GetDeviceCaps(panelWindow.window, LOGPIXELSY), 72);
    logFont->lfWeight = settings.fontWeight;
    logFont->lfItalic = static_cast<uint8_t>(settings.fontItalic);
    logFont->lfCharSet = static_cast<uint8_t>(settings.fontCharSet);
    std::memcpy(logFont->lfFaceName, settings.fontFace, LF_FACESIZE - 1);
}

void applyFont()
{
    LOGFONT lf;
    buildLogFont(&lf);
    TEXTMETRIC tm;
    HFONT font = makeMeasuredFont(lf, &tm);
    // Without any panel font yet there is no layout at all; the system
    // font is better than a window of size zero.
    if (!font && !panelFont) {
        GetObject(GetStockObject(SYSTEM_FONT), &lf);
        font = makeMeasuredFont(lf, &tm);
    }
    if (!font)
        return;
    deriveMetrics(tm);
    sizeMainWindow();
    layoutControls();
    setControlsFont(font);
    // Only now: until here the controls still held the old one.
    if (panelFont)
        DeleteObject(panelFont);
    panelFont = font;
    InvalidateRect(panelWindow.window, nullptr, TRUE);
}

void chooseFont()
{
    LOGFONT lf;
    buildLogFont(&lf);
    CHOOSEFONT cf;
    cf.lStructSize = 46;
    cf.hwndOwner = panelWindow.window;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
    if (!ChooseFont(&cf))
        return;
    // The dialog reports tenths of a point; the height is derived from the
    // whole points and the screen each time, so the returned one is not kept.
    static_assert(sizeof settings.fontFace == LF_FACESIZE);
    lf.lfFaceName[LF_FACESIZE - 1] = '\0';
    setPanelFontChoice(cf.iPointSize / 10, lf.lfWeight, lf.lfItalic, lf.lfCharSet, lf.lfFaceName);
    applyFont();
}

void setControlsFont(HFONT font)
{
    for (int id : FONT_ORDER)
        if (HWND c = GetDlgItem(panelWindow.window, id))
            SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void releaseFont()
{
    if (!panelFont)
        return;
    setControlsFont(GetStockObject(SYSTEM_FONT));
    DeleteObject(panelFont);
    panelFont = nullptr;
}
