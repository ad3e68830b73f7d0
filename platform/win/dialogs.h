// The common file and font dialogs.
#pragma once

#include <string>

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
