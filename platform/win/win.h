// The window, message and resource services the program calls, provided on
// Qt 6 Widgets. Everything here runs on the main thread; PostMessage, which
// device threads use to report to the main window, is in platform/queue.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/win_types.h"
#include "platform/queue/queue.h"

// ---- Message queue and loop -------------------------------------------------

// Calls the window's procedure at once (main thread only).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Without a range filter (both 0) it first lets Qt deliver its pending events
// without waiting, then takes from the program's queue. With a range it looks
// only at the program's queue, so no user input is handled meanwhile.
BOOL PeekMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Blocks until a Qt event arrives or something is posted.
void WaitMessage();
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessage(const MSG *msg);
// Grows the queue; always succeeds here because the queue has no fixed size.
BOOL SetMessageQueue(int size);
// Number of messages waiting in the program's queue (tests and diagnostics).
size_t queuedMessageCount();

// ---- Accelerators ------------------------------------------------------------

struct AcceleratorTable;
using HACCEL = const AcceleratorTable *;
HACCEL LoadAccelerators(int resourceId);
// Key presses reach this as WM_KEYDOWN/WM_SYSKEYDOWN messages with the
// virtual-key code in wParam and the modifier keys in lParam (see vk.h).
BOOL TranslateAccelerator(HWND hwnd, HACCEL table, const MSG *msg);

// ---- Timers and time ----------------------------------------------------------

UINT SetTimer(HWND hwnd, UINT id, UINT elapseMs, void *callback);
BOOL KillTimer(HWND hwnd, UINT id);

// ---- Windows -------------------------------------------------------------------

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int iconId = 0;
    const char *lpszClassName = nullptr;
};

BOOL RegisterClass(const WNDCLASS *wc);
// className "Lumeta" makes the main window (a top-level widget); "static",
// "button" and "scrollbar" make child controls of the parent, with id as
// their child id. WM_CREATE is sent to the main window's procedure from here.
HWND CreateWindow(const char *className, const char *title, DWORD style, int x, int y, int w, int h,
                  HWND parent, int id);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL UpdateWindow(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
HWND GetLastActivePopup(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
BOOL SetWindowText(HWND hwnd, std::string_view text);
std::string GetWindowText(HWND hwnd);
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL GetClientRect(HWND hwnd, RECT *rect);
BOOL GetWindowRect(HWND hwnd, RECT *rect);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
int GetSystemMetrics(int index);

// Scroll bars (the controls of class "scrollbar", bar = SB_CTL).
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);

// ---- Menus ----------------------------------------------------------------------

struct Menu;
using HMENU = Menu *;
HMENU LoadMenu(int resourceId);
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
// Destroys a menu resource and every handle GetSubMenu gave out for it.
BOOL DestroyMenu(HMENU menu);
// The popup at a position of the bar or of a popup; null when that position
// holds no popup. The handle lives as long as the menu it came from.
HMENU GetSubMenu(HMENU menu, int position);

// Item flags. An item is named by its command id (MF_BYCOMMAND, searching
// the popups inside too) or by its position in this very menu
// (MF_BYPOSITION); positions count separators and popups. Qt has one look
// for an item that cannot be chosen: MF_GRAYED and MF_DISABLED both make it
// so, and its state then reports both.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
// On the bar: this item and the ones after it sit at the right end.
constexpr UINT MF_HELP = 0x4000;
// Adds a separator (MF_SEPARATOR) or a command item at the end of a popup
// (one from GetSubMenu, or the window menu). The item is grayed with
// MF_GRAYED, checked with MF_CHECKED.
BOOL AppendMenu(HMENU menu, UINT flags, UINT id, const char *text);
// Returns the previous state (MF_CHECKED or MF_UNCHECKED), or -1 when no
// such item exists.
int CheckMenuItem(HMENU menu, UINT item, UINT flags);
// MF_ENABLED, or MF_GRAYED / MF_DISABLED. Returns the previous state
// (MF_ENABLED or MF_GRAYED | MF_DISABLED), or -1 when no such item exists.
int EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Replaces a command item's text and id (MF_STRING); its state becomes what
// flags say (enabled unless grayed, unchecked unless checked). Popups and
// separators cannot be changed.
BOOL ModifyMenu(HMENU menu, UINT item, UINT flags, UINT newId, const char *text);
// Removes an item; a popup goes with every item in it, and handles that
// GetSubMenu gave out for it then name no menu.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
// Items of the bar or of a popup, separators and popups included; -1 for no
// menu.
int GetMenuItemCount(HMENU menu);
// The command id at a position: -1 for a popup or no item, 0 for a separator.
UINT GetMenuItemID(HMENU menu, int position);
// MF_CHECKED, MF_GRAYED | MF_DISABLED, MF_SEPARATOR, MF_HELP; a popup
// reports MF_POPUP with its item count in bits 8 to 15, which overlap the
// other flags (test MF_POPUP first). (UINT)-1 when no such item exists.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Copies the item's text as it was given (a tab before the accelerator
// text, "&" marks and "&&" kept) into buffer, cut between characters to at
// most size - 1 bytes and always terminated; returns the bytes copied, 0
// when no such item exists. A null buffer returns the whole length.
int GetMenuString(HMENU menu, UINT item, char *buffer, int size, UINT flags);

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
// Shows the popup at a screen point, modally, until an item is chosen or
// the menu is dismissed. A chosen item reaches owner as WM_COMMAND (as
// WM_SYSCOMMAND for the window menu) once the menu has closed.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner);
BOOL ClientToScreen(HWND hwnd, POINT *point);

// The window menu: the main window's own menu for the commands a window
// manager's menu cannot carry (there is no system menu to extend on Linux).
// It opens with Alt+Space, the Menu key, and from the tray icon where the
// desktop has a tray. revert TRUE drops the items added to it.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);

// ---- Tooltips ---------------------------------------------------------------------

// Where the mouse rests in a main window's client area, source names the text
// of a tooltip at that client point; an empty text shows none. Called on the
// main thread when the system asks for a tooltip; null removes it.
using ToolTipSource = std::string (*)(HWND hwnd, POINT at);
void SetToolTipSource(HWND hwnd, ToolTipSource source);

// ---- Cursor -----------------------------------------------------------------------

enum class Cursor { Arrow, Wait };
Cursor SetCursor(Cursor cursor);
int ShowCursor(BOOL show);

// ---- Dropped files --------------------------------------------------------------

struct DropRecord;
using HDROP = DropRecord *;
void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF returns the number of files; otherwise copies the name
// (cut to size - 1 bytes) and returns its full length.
UINT DragQueryFile(HDROP drop, UINT index, char *buffer, UINT size);
void DragFinish(HDROP drop);

// ---- Strings and message boxes -----------------------------------------------

// Copies string resource id (UTF-8) into buffer, cut at a character boundary
// to fit size bytes with its terminator; returns its length, 0 when missing.
int LoadString(UINT id, char *buffer, int size);
// The owner is the active popup; tests may catch boxes instead of showing
// them (platform/core/testing.h).
int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);

// ---- Program files -----------------------------------------------------------------

// The running executable's full path. GetWindowsDirectory is with the
// profile calls (platform/files/profile.h); the settings file they read is
// the program's, which no other service reads.
std::string GetModuleFileName();

// ---- Fonts ---------------------------------------------------------------------

constexpr int LF_FACESIZE = 32;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;

// A font as asked for. lfHeight < 0 asks for that character height (without
// internal leading), > 0 for that cell height, 0 for the default size.
struct LOGFONT {
    int lfHeight = 0;
    int lfWidth = 0;
    int lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfCharSet = 0;
    char lfFaceName[LF_FACESIZE] = {};
};

struct TEXTMETRIC {
    int tmHeight = 0;
    int tmAveCharWidth = 0;
    int tmExternalLeading = 0;
};

struct FontObject;
using HFONT = FontObject *;

// The stock system font: Qt's general font. It is never deleted.
constexpr int SYSTEM_FONT = 13;
HFONT GetStockObject(int object);
// Fills the LOGFONT the font was made from (for the stock font, one that
// makes an exact copy of it).
BOOL GetObject(HFONT font, LOGFONT *logFont);
// Null when no usable font results (a height no screen can show, an
// unterminated face name); a face that is not installed gets the system's
// substitute, as a font request does everywhere.
HFONT CreateFontIndirect(const LOGFONT *logFont);
// FALSE for the stock font and for a null handle.
BOOL DeleteObject(HFONT font);
// Metrics of the font as drawn on the screen of the window.
BOOL GetTextMetrics(HWND window, HFONT font, TEXTMETRIC *tm);

constexpr int LOGPIXELSY = 90;
// Of the screen that shows the window: LOGPIXELSY is the logical dots per
// inch, vertically.
int GetDeviceCaps(HWND window, int index);

// ---- Resource tables ---------------------------------------------------------------

// One accelerator: a virtual key with exactly these modifier bits (vk.h)
// gives WM_COMMAND with the command id.
struct AcceleratorEntry {
    uint32_t key = 0;
    uint32_t modifiers = 0;
    UINT command = 0;
};
struct AcceleratorTable {
    const AcceleratorEntry *entries = nullptr;
    size_t count = 0;
};

// One line of a menu resource, in display order. Depth 0 lines are the
// items of the menu bar; a line whose following lines are one level deeper
// is a popup, any other a command item (also on the bar itself). A null text
// is a separator, which the bar has none of.
struct MenuTemplateItem {
    int depth = 0;
    const char *text = nullptr;
    UINT id = 0;
    // MF_GRAYED, MF_CHECKED; on the bar MF_HELP.
    UINT flags = 0;
};
HMENU CreateMenuFromTemplate(const MenuTemplateItem *items, size_t count);

// The message loop hands every key press of the main window's widgets to
// TranslateAccelerator with this table first (not while a modal dialog or a
// popup menu runs). A null window stops it.
void routeKeysThroughAccelerators(HWND window, HACCEL table);

// ---- Subclassing -------------------------------------------------------------------

// The procedure of a window. A child control's own procedure handles its
// BM_ messages; a replacement sees every message sent to the control, and a
// right-button press before the control reacts to it.
constexpr int GWL_WNDPROC = -4;
intptr_t GetWindowLong(HWND hwnd, int index);
intptr_t SetWindowLong(HWND hwnd, int index, intptr_t value);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
