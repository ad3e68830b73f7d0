// The control panel: the child controls of the main window and their layout
// in font units.
#pragma once

#include "platform/win/win.h"

constexpr int IDC_LENGTH_VALUE = 0x101;
constexpr int IDC_NOW_VALUE = 0x102;
constexpr int IDC_FROM_VALUE = 0x103;
constexpr int IDC_THRU_VALUE = 0x104;
constexpr int IDC_FROM_BAR = 0x131;
constexpr int IDC_THRU_BAR = 0x132;
constexpr int IDC_RESET_BUTTON = 0x141;
constexpr int IDC_FROM_NOW_BUTTON = 0x142;
constexpr int IDC_THRU_NOW_BUTTON = 0x143;
constexpr int IDC_REWIND_BUTTON = 0x144;
constexpr int IDC_PLAY_BUTTON = 0x145;
constexpr int IDC_STOP_BUTTON = 0x146;
constexpr int IDC_SPEED_50_BUTTON = 0x147;
constexpr int IDC_SPEED_NORMAL_BUTTON = 0x148;
constexpr int IDC_SPEED_OTHER_BUTTON = 0x149;
constexpr int IDC_SEEK_BAR = 0x151;
constexpr int IDC_VOLUME_BAR = 0x152;
constexpr int IDC_BALANCE_BAR = 0x153;
constexpr int IDC_AUTO_REPEAT_BUTTON = 0x161;

struct PanelMetrics {
    int charWidth = 6;
    int lineHeight = 14;
    int charHeight = 14;
};

// The main window the panel lives in, and its menu bar: the frame makes
// them and hands them over; the panel, its displays and the frame read them
// here.
struct PanelWindow {
    HWND window = nullptr;
    HMENU menu = nullptr;
};
extern PanelWindow panelWindow;
void attachPanelWindow(HWND window, HMENU menu);
// Takes the menu bar off the window and destroys it.
void releasePanelMenu();

extern PanelMetrics panelMetrics;
extern RECT markTrackRect;
extern RECT speedPanelRect;

bool createPanelControls();
void sizeMainWindow();
bool layoutControls();
// The client height the panel needs: 12 or 18 character heights.
int requiredClientHeight();
