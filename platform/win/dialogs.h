// The common file and font dialogs, and the dialog boxes of the resources.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/win_types.h"
#include "platform/win/win.h"

constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

struct OPENFILENAME {
    DWORD lStructSize = 0;
    HWND hwndOwner = nullptr;
    // Pairs of description and pattern, each ending in a NUL, the list in two.
    const char *lpstrFilter = nullptr;
    char *lpstrCustomFilter = nullptr;
    DWORD nMaxCustFilter = 0;
    DWORD nFilterIndex = 0; // 1-based; 0 selects the custom filter
    char *lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    const char *lpstrInitialDir = nullptr;
    const char *lpstrTitle = nullptr;
    DWORD Flags = 0;
    const char *lpstrDefExt = nullptr;
};

// Runs Qt's file dialog modally; TRUE with the chosen full name in lpstrFile.
// A name that does not fit nMaxFile is refused (FALSE). Tests may answer it
// instead (platform/core/testing.h).
BOOL GetOpenFileName(OPENFILENAME *ofn);

// Why the last GetOpenFileName returned FALSE: 0 when the user cancelled.
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
DWORD CommDlgExtendedError();

constexpr DWORD CF_SCREENFONTS = 0x00000001;
constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;

struct CHOOSEFONT {
    DWORD lStructSize = 0;
    HWND hwndOwner = nullptr;
    // In: the font the dialog opens on (with CF_INITTOLOGFONTSTRUCT). Out:
    // the chosen one, its lfHeight for the owner's screen.
    LOGFONT *lpLogFont = nullptr;
    // Out: the chosen size in tenths of a point.
    int iPointSize = 0;
    DWORD Flags = 0;
};

// Runs Qt's font dialog modally; TRUE when a font was chosen. The character
// set has no meaning to Qt's dialog and comes back as it went in. Tests may
// answer it instead (platform/core/testing.h).
BOOL ChooseFont(CHOOSEFONT *cf);

// ---- Dialog boxes ------------------------------------------------------------

// Styles of dialog resources and their controls.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_MODALFRAME = 0x00000080;
constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
constexpr DWORD SS_LEFT = 0x00000000;
constexpr DWORD SS_CENTER = 0x00000001;
constexpr DWORD SS_ICON = 0x00000003;
constexpr DWORD ES_AUTOHSCROLL = 0x00000080;

// A control of a dialog resource. Places and sizes are dialog units
// (GetDialogBaseUnits).
struct DialogItemTemplate {
    const char *className = nullptr; // "button", "edit" or "static"
    const char *text = nullptr;
    int id = -1; // -1 for a text that nobody addresses
    DWORD style = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    int icon = 0; // the icon resource of an SS_ICON static
};

struct DialogTemplate {
    DWORD style = 0;
    // From the top left of the owner's client area, in dialog units; cx, cy
    // are the size of the dialog's client area.
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    const char *caption = nullptr;
    const DialogItemTemplate *items = nullptr;
    size_t count = 0;
};

// The dialog font's units: its average letter width in the low word, its
// height in the high word. A dialog unit is a quarter of the one across,
// an eighth of the other down.
DWORD GetDialogBaseUnits();

// TRUE when the procedure handled the message. WM_INITDIALOG returning TRUE
// asks for the focus on the first control that takes it.
using DLGPROC = BOOL (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Builds the dialog, sends WM_INITDIALOG, shows it over owner and runs its
// modal loop (which keeps dispatching the program's queued messages) until
// EndDialog; returns EndDialog's result, -1 when the dialog could not run.
// Buttons send WM_COMMAND with their id; Enter sends the default push
// button's id (IDOK when there is none), Escape and the window's close
// IDCANCEL. Tests may act inside it (platform/core/testing.h).
int DialogBoxIndirect(const DialogTemplate &dialog, HWND owner, DLGPROC proc);
// The dialog resources of the program (res/dialogs.cpp); -1 for an id that
// names none.
int DialogBox(int resourceId, HWND owner, DLGPROC proc);
// Ends the dialog's loop once the procedure returns; the dialog is gone
// when DialogBox returns.
BOOL EndDialog(HWND dialog, int result);

BOOL SetDlgItemText(HWND dialog, int id, std::string_view text);
std::string GetDlgItemText(HWND dialog, int id);
// Dialog numbers are 16-bit, as the dialogs were made for: the text is a
// decimal number between blanks, "-" first only when signed, 0..65535 or
// -32768..32767. Anything else sets *translated FALSE and returns 0.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL isSigned);
