// The drawing services the program calls, provided on a QPainter: device
// contexts, brushes, pens, filled polygons and rectangles, lines, text, the
// system colours and the class background. Drawing is without antialiasing,
// in integer pixels; a rectangle's right and bottom edges are exclusive and
// a filled polygon covers the pixels whose centres lie inside it, so every
// shape covers exactly the pixels its coordinates name. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/win.h"

// 0x00BBGGRR.
using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c)
{
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(COLORREF c)
{
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(COLORREF c)
{
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}

struct DeviceContext;
using HDC = DeviceContext *;
struct BrushObject;
using HBRUSH = BrushObject *;
struct PenObject;
using HPEN = PenObject *;
struct BitmapObject;
using HBITMAP = BitmapObject *;

// ---- System colours -----------------------------------------------------------

// The application palette's colours: face is Button, text ButtonText,
// highlight Light, shadow Dark, the window frame Shadow and the selection
// (COLOR_HIGHLIGHT) Highlight, the desktop's accent colour.
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
// Black for an index it does not know.
COLORREF GetSysColor(int index);
// The colour the device shows for this one: the colour itself on a device
// of 24 bits or more, else the nearest that its depth can hold.
COLORREF GetNearestColor(HDC dc, COLORREF color);

// ---- Brushes and pens -----------------------------------------------------------

constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
// Stock objects are never freed (DeleteObject leaves them alone).
HBRUSH GetStockBrush(int object);
HPEN GetStockPen(int object);

HBRUSH CreateSolidBrush(COLORREF color);
constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
// Width 0 draws one pixel wide, as 1 does.
HPEN CreatePen(int style, int width, COLORREF color);
// FALSE for a null object and for one still selected into a device
// context, which stays valid then. A stock object is left alone (TRUE).
BOOL DeleteObject(HBRUSH brush);
BOOL DeleteObject(HPEN pen);
// Lets a new brush origin take effect; a solid brush has no pattern to
// align, so this only checks the handle.
BOOL UnrealizeObject(HBRUSH brush);

// ---- Device contexts ------------------------------------------------------------

// Each returns the object it replaces (null for a null dc or object).
HBRUSH SelectObject(HDC dc, HBRUSH brush);
HPEN SelectObject(HDC dc, HPEN pen);
HFONT SelectObject(HDC dc, HFONT font);
// The colour behind text (text is drawn opaque) and the text's own.
// Each returns the previous colour.
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
// Returns the previous origin in the low (x) and high (y) words.
DWORD SetBrushOrg(HDC dc, int x, int y);

// ---- Bitmaps and memory contexts --------------------------------------------------

// A bitmap of width x height pixels that dc's device can take whole: its
// pixel format and its pixel ratio (drawn at 2 device pixels a pixel on a
// screen scaled by 2). Null for an empty size.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A context that draws into the bitmap selected into it, and nothing
// before one is.
HDC CreateCompatibleDC(HDC dc);
// Only into a context of CreateCompatibleDC; a bitmap is selected into one
// context at a time.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
// FALSE for a context that CreateCompatibleDC did not make.
BOOL DeleteDC(HDC dc);
// FALSE while the bitmap is selected.
BOOL DeleteObject(HBITMAP bitmap);
constexpr DWORD SRCCOPY = 0x00CC0020;
// Copies width x height pixels from (sx, sy) of source, a memory context,
// to (x, y) of dest. Only SRCCOPY.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
// Whether any pixel of rect lies in what the context draws on: inside a
// paint, what is to be repainted.
BOOL RectVisible(HDC dc, const RECT *rect);

// ---- Drawing ----------------------------------------------------------------------

// Filled with the current brush and outlined with the current pen.
BOOL Polygon(HDC dc, const POINT *points, int count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
// A line from the current position to (x, y) with the current pen; the end
// point is not drawn and becomes the current position.
DWORD MoveTo(HDC dc, int x, int y);
BOOL LineTo(HDC dc, int x, int y);
// The text's cell has its top left at (x, y), on the background colour.
BOOL TextOut(HDC dc, int x, int y, std::string_view text);

// ---- Painting --------------------------------------------------------------------

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint{};
};
// Inside the window's paint event: a device context on its client area,
// clipped to what is to be repainted, which is first erased with the class
// background. Anywhere else the context draws nothing.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint);

// The window class's background brush, with which its windows are erased
// before WM_PAINT (win.h's WNDCLASS has no field for it). The class keeps
// the handle; a brush deleted while a class holds it is dropped from it.
BOOL SetClassBackground(const char *className, HBRUSH brush);
constexpr int GCW_HBRBACKGROUND = -10;
// Replaces the background brush of the window's class; returns the brush
// it replaces (null when there was none).
HBRUSH SetClassWord(HWND hwnd, int index, HBRUSH brush);
// The background brush of the window's class (null when it has none).
HBRUSH GetClassWord(HWND hwnd, int index);

// ---- Colours of the child controls and owner-drawn buttons ----------------------

// WM_CTLCOLOR reaches the parent before a label, button or check box is
// painted: wParam is the control's device context, lParam the control's
// window. A brush returned fills the control's background and the context's
// background and text colours become the control's; 0 leaves the control as
// it is.
constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_STATIC = 6;

// WM_DRAWITEM: wParam is the control id, lParam points to this record.
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
    UINT CtlType = ODT_BUTTON;
    UINT CtlID = 0;
    UINT itemID = 0;
    // What changed: the whole button, its pressed state, or its focus.
    UINT itemAction = ODA_DRAWENTIRE;
    UINT itemState = 0;
    HWND hwndItem = nullptr;
    HDC hDC = nullptr;
    // The button's client area, in its own coordinates.
    RECT rcItem{};
    uintptr_t itemData = 0;
};
