// The Qt side of the drawing services: what a device context, a brush and
// a pen stand for, and how the window and control code make a context
// around the painter of a paint event. Private to the platform layer.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include "platform/win/gdi.h"

struct BrushObject {
    QColor color;
    bool hollow = false; // NULL_BRUSH: fills nothing
    bool stock = false;
    // Device contexts that have it selected; it cannot be deleted meanwhile.
    int selections = 0;
};

struct PenObject {
    QColor color;
    int width = 1;
    bool hollow = false; // NULL_PEN and PS_NULL: draws nothing
    bool stock = false;
    int selections = 0;
};

struct BitmapObject {
    QImage image;
    bool selected = false;
};

struct DeviceContext {
    // Null for a context that draws nothing (a paint asked for outside the
    // window's paint event, or the focus notice of an owner-drawn button).
    QPainter *painter = nullptr;
    HWND window = nullptr;
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
    POINT brushOrigin{};
    POINT position{};
    // A memory context (CreateCompatibleDC) owns its painter, which draws on
    // the selected bitmap.
    bool memory = false;
    HBITMAP bitmap = nullptr;
    // Inside a paint: the region to be repainted, which RectVisible asks.
    QRegion visible;
    bool clipped = false;
};

QColor qtColor(COLORREF color);
COLORREF colorRefOf(const QColor &color);

// A context with the defaults of a new one (white brush, black pen, the
// system font, black text on white) that draws with painter, which the
// caller owns and keeps until releasePainterDC. painter may be null.
HDC createPainterDC(QPainter *painter, HWND window);
// Deselects what is still selected and frees the context.
void releasePainterDC(HDC dc);

// The window's class background (win_window.cpp), null when it has none.
HBRUSH classBackgroundOf(HWND hwnd);
// A brush being deleted is dropped from every class that holds it.
void forgetClassBackground(HBRUSH brush);
