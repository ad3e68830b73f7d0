// Drawing on a QPainter: brushes, pens, shapes, text and the system colours.
// The painter draws without antialiasing and with no transformation of its
// own, so integer coordinates name whole pixels: a filled shape covers the
// pixels whose centres lie inside it, which leaves a rectangle's right and
// bottom edges out.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPalette>
#include <QPolygon>
#include <array>
#include <cstdlib>

#include "platform/core/testing.h"
#include "platform/win/src/gdi_private.h"
#include "platform/win/src/qt_window.h"

namespace {

// Carries GDI-style drawing calls to a QPainter through a device context, which holds the painter,
// the selected objects, the colours and the current position. A context from createPainterDC only
// borrows its painter; a memory context gets its own when a bitmap is selected into it. Lines,
// rectangles and text backgrounds end in fillPixels, while polygon interiors, glyphs and bitmap
// copies go straight to the painter. Selecting counts the uses of brushes and pens and flags
// bitmaps, and DeleteObject refuses those still in use, so swap an object out or release its
// context first.
BrushObject stockBrushes[] = {
    {QColor(255, 255, 255), false, true, 0}, // WHITE_BRUSH
    {QColor(0, 0, 0), false, true, 0},       // BLACK_BRUSH
    {QColor(), true, true, 0},               // NULL_BRUSH
};
// GetStockPen hands out these rows by index, so their order must match its cases.
PenObject stockPens[] = {
    {QColor(255, 255, 255), 1, false, true, 0}, // WHITE_PEN
    {QColor(0, 0, 0), 1, false, true, 0},       // BLACK_PEN
    {QColor(), 1, true, true, 0},               // NULL_PEN
};

// What a device of 4 bits or fewer shows: the sixteen colours of a VGA.
constexpr std::array<COLORREF, 16> SIXTEEN_COLORS = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255),
};

// Picks the smallest squared distance over the three channels. On a tie the earlier entry stays:
// grey 160 is equally far from 192 and 128 (3 * 32 * 32 = 3072) and becomes 192, which comes first
// in the table.
COLORREF nearestOf16(COLORREF c)
{
    COLORREF best = SIXTEEN_COLORS[0];
    // -1 means nothing has been measured yet, so the first entry is always taken.
    long bestDistance = -1;
    for (COLORREF s : SIXTEEN_COLORS) {
        const long dr = GetRValue(c) - GetRValue(s);
        const long dg = GetGValue(c) - GetGValue(s);
        const long db = GetBValue(c) - GetBValue(s);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            best = s;
            bestDistance = d;
        }
    }
    return best;
}

// The colour after a round trip through one pixel of the given format.
COLORREF throughFormat(COLORREF c, QImage::Format format)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.setPixelColor(0, 0, qtColor(c));
    // Threshold dithering makes the answer depend on the colour alone; a pattern dither could make
    // it depend on the pixel's position.
    const QImage converted = pixel.convertToFormat(format, Qt::ThresholdDither);
    return colorRefOf(converted.pixelColor(0, 0));
}

// Moves a context's slot from one brush or pen to another and keeps both use counts in step.
// Either side may be null, for a first selection or a release. Selecting the object already held
// lowers and raises the same count, so it ends unchanged.
template <typename Object> void select(Object *&slot, Object *object)
{
    if (slot)
        --slot->selections;
    slot = object;
    if (slot)
        ++slot->selections;
}

// False for a memory context that has no bitmap yet and for a painter that has ended. The drawing
// calls then skip the painting but still report success for valid arguments.
bool drawing(HDC dc)
{
    return dc && dc->painter && dc->painter->isActive();
}

// Right and bottom are exclusive, and an empty or reversed rectangle paints nothing, so callers
// need not test for one. They must have checked drawing() first, since the painter is used
// unchecked.
void fillPixels(HDC dc, int left, int top, int right, int bottom, const QColor &color)
{
    if (right > left && bottom > top)
        dc->painter->fillRect(QRect(left, top, right - left, bottom - top), color);
}

// A one-pixel line without its end point, pixel by pixel (Bresenham), so
// it covers the same pixels whatever Qt's own line rules are.
void plotLine(HDC dc, POINT from, POINT to, const QColor &color)
{
    int x = from.x, y = from.y;
    const int dx = std::abs(to.x - x), sx = x < to.x ? 1 : -1;
    const int dy = -std::abs(to.y - y), sy = y < to.y ? 1 : -1;
    // dy is kept negative, so err weighs both axes in one sum. From (0,0) to (4,2), dx is 4, dy is
    // -2 and err starts at 2; the pixels are (0,0), (1,1), (2,1) and (3,2), and the loop stops on
    // reaching (4,2) without painting it.
    int err = dx + dy;
    while (x != to.x || y != to.y) {
        // Runs along an axis are filled at once.
        if (dy == 0) {
            // Going left, the range shifts by one so that the start is painted and the end is not:
            // from x = 5 to x = 2 it fills 3, 4 and 5.
            fillPixels(dc, sx > 0 ? x : to.x + 1, y, sx > 0 ? to.x : x + 1, y + 1, color);
            return;
        }
        if (dx == 0) {
            fillPixels(dc, x, sy > 0 ? y : to.y + 1, x + 1, sy > 0 ? to.y : y + 1, color);
            return;
        }
        fillPixels(dc, x, y, x + 1, y + 1, color);
        // Both tests below must use this one value, because the first changes err. When both pass,
        // the step is diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

bool pens(HDC dc)
{
    return dc->pen && !dc->pen->hollow;
}

// The modulo closes the figure from the last point back to the first. Each edge leaves out its end
// point, which the next edge paints as its start, so the corners have no gaps.
void outlinePolygon(HDC dc, const POINT *points, int count)
{
    for (int i = 0; i < count; ++i)
        plotLine(dc, points[i], points[(i + 1) % count], dc->pen->color);
}

} // namespace

QColor qtColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

COLORREF colorRefOf(const QColor &c)
{
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
               static_cast<uint8_t>(c.blue()));
}

COLORREF GetSysColor(int index)
{
    // The palette is read on each call, so a changed application palette shows at the next one.
    // The Active group is used whether or not a window has the focus.
    const QPalette p = QApplication::palette();
    switch (index) {
    case COLOR_BTNFACE:
        return colorRefOf(p.color(QPalette::Active, QPalette::Button));
    case COLOR_BTNTEXT:
        return colorRefOf(p.color(QPalette::Active, QPalette::ButtonText));
    case COLOR_BTNHIGHLIGHT:
        return colorRefOf(p.color(QPalette::Active, QPalette::Light));
    case COLOR_BTNSHADOW:
        return colorRefOf(p.color(QPalette::Active, QPalette::Dark));
    case COLOR_WINDOWFRAME:
        return colorRefOf(p.color(QPalette::Active, QPalette::Shadow));
    case COLOR_HIGHLIGHT:
        return colorRefOf(p.color(QPalette::Active, QPalette::Highlight));
    default:
        return RGB(0, 0, 0);
    }
}

// Without a device to ask, the colour comes back unchanged. An image answers by its exact format,
// except an indexed one, which goes by depth like other devices: 24 bits and up keep the colour,
// 15 and above round it to a 15 or 16 bit format, 2 to 14 take one of the sixteen colours, and 1
// gives black or white.
COLORREF GetNearestColor(HDC dc, COLORREF color)
{
    if (!dc || !dc->painter || !dc->painter->device())
        return color;
    QPaintDevice *device = dc->painter->device();
    if (device->devType() == QInternal::Image) {
        const QImage::Format format = static_cast<QImage *>(device)->format();
        if (format != QImage::Format_Indexed8)
            return throughFormat(color, format);
    }
    const int depth = device->depth();
    if (depth >= 24)
        return color;
    if (depth >= 15)
        return throughFormat(color, depth == 15 ? QImage::Format_RGB555 : QImage::Format_RGB16);
    if (depth > 1)
        return nearestOf16(color);
    return throughFormat(color, QImage::Format_Mono);
}

HBRUSH GetStockBrush(int object)
{
    switch (object) {
    case WHITE_BRUSH:
        return &stockBrushes[0];
    case BLACK_BRUSH:
        return &stockBrushes[1];
    case NULL_BRUSH:
        return &stockBrushes[2];
    default:
        return nullptr;
    }
}

HPEN GetStockPen(int object)
{
    switch (object) {
    case WHITE_PEN:
        return &stockPens[0];
    case BLACK_PEN:
        return &stockPens[1];
    case NULL_PEN:
        return &stockPens[2];
    default:
        return nullptr;
    }
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto *b = new BrushObject;
    b->color = qtColor(color);
    return b;
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style != PS_SOLID && style != PS_NULL)
        return nullptr;
    auto *p = new PenObject;
    p->color = qtColor(color);
    // A width of zero or less becomes one pixel.
    p->width = std::max(1, width);
    p->hollow = style == PS_NULL;
    return p;
}

BOOL DeleteObject(HBRUSH brush)
{
    if (brush && brush->stock)
        return TRUE; // shared by everyone: nothing to free
    // A brush still selected in a context is refused, since that context keeps a plain pointer to
    // it and would go on drawing with freed memory.
    if (!brush || brush->selections > 0)
        return FALSE;
    // This comes before the delete, while the pointer still names a live brush.
    forgetClassBackground(brush);
    delete brush;
    return TRUE;
}

BOOL DeleteObject(HPEN pen)
{
    if (pen && pen->stock)
        return TRUE;
    if (!pen || pen->selections > 0)
        return FALSE;
    delete pen;
    return TRUE;
}

BOOL UnrealizeObject(HBRUSH brush)
{
    return brush ? TRUE : FALSE;
}

// The caller keeps ownership of the painter, which must outlive its use through the context. It
// may be null, as for a new memory context, and then the render hints are set when a bitmap is
// selected.
HDC createPainterDC(QPainter *painter, HWND window)
{
    auto *dc = new DeviceContext;
    dc->painter = painter;
    dc->window = window;
    select(dc->brush, GetStockBrush(WHITE_BRUSH));
    select(dc->pen, GetStockPen(BLACK_PEN));
    dc->font = GetStockObject(SYSTEM_FONT);
    if (painter && painter->isActive()) {
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setRenderHint(QPainter::TextAntialiasing, true);
    }
    return dc;
}

void releasePainterDC(HDC dc)
{
    if (!dc)
        return;
    // Selecting null gives back the use counts, without which the last brush and pen could never
    // be deleted. The painter is left alone.
    select(dc->brush, static_cast<HBRUSH>(nullptr));
    select(dc->pen, static_cast<HPEN>(nullptr));
    delete dc;
}

namespace {
// The pixel format of what a context draws on, where a bitmap can take it;
// the screen's own where the painter draws on a widget.
QImage::Format compatibleFormat(HDC dc)
{
    QPaintDevice *device = nullptr;
    // The engine's device is asked first, because painting on a widget may be redirected to
    // another device, such as an image.
    if (dc && dc->painter && dc->painter->isActive())
        device = dc->painter->paintEngine() ? dc->painter->paintEngine()->paintDevice()
                                            : dc->painter->device();
    if (device && device->devType() == QInternal::Image) {
        const QImage::Format f = static_cast<QImage *>(device)->format();
        // QPainter cannot draw on an indexed or a one-bit image.
        if (f != QImage::Format_Indexed8 && f != QImage::Format_Mono &&
            f != QImage::Format_MonoLSB && f != QImage::Format_Invalid)
            return f;
    }
    return QImage::Format_RGB32;
}

qreal pixelRatioOf(HDC dc)
{
    if (dc && dc->painter && dc->painter->isActive() && dc->painter->device())
        return dc->painter->device()->devicePixelRatio();
    return 1.0;
}

// Only for memory contexts, whose painter was made by SelectObject. It has to run while the bitmap
// still exists, as the painter draws on that bitmap's image.
void endMemoryPainter(HDC dc)
{
    if (dc->painter) {
        dc->painter->end();
        delete dc->painter;
        dc->painter = nullptr;
    }
}
} // namespace

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const qreal ratio = pixelRatioOf(dc);
    auto *b = new BitmapObject;
    // The size is given in the caller's units and scaled to device pixels: 100 by 50 at a ratio of
    // 1.5 makes an image of 150 by 75.
    b->image = QImage(qRound(width * ratio), qRound(height * ratio), compatibleFormat(dc));
    if (b->image.isNull()) {
        delete b;
        return nullptr;
    }
    // With the ratio set on the image, a painter on it takes the caller's units again. The fill is
    // needed because a new QImage holds undefined pixels.
    b->image.setDevicePixelRatio(ratio);
    b->image.fill(Qt::white);
    return b;
}

HDC CreateCompatibleDC(HDC)
{
    HDC dc = createPainterDC(nullptr, nullptr);
    dc->memory = true;
    return dc;
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap)
{
    // A bitmap can be in one context at a time. Selecting it again into the context that holds it
    // is allowed and keeps the painter as it is.
    if (!dc || !dc->memory || !bitmap || (bitmap->selected && dc->bitmap != bitmap))
        return nullptr;
    HBITMAP previous = dc->bitmap;
    if (previous == bitmap)
        return previous;
    // The old painter ends before its bitmap is marked free, since from then on the bitmap may be
    // deleted.
    endMemoryPainter(dc);
    if (previous)
        previous->selected = false;
    dc->bitmap = bitmap;
    bitmap->selected = true;
    dc->painter = new QPainter(&bitmap->image);
    dc->painter->setRenderHint(QPainter::Antialiasing, false);
    dc->painter->setRenderHint(QPainter::TextAntialiasing, true);
    return previous;
}

BOOL DeleteDC(HDC dc)
{
    if (!dc || !dc->memory)
        return FALSE;
    // The painter goes first: releasePainterDC deletes the context, which holds the only pointer
    // to it.
    endMemoryPainter(dc);
    if (dc->bitmap)
        dc->bitmap->selected = false;
    releasePainterDC(dc);
    return TRUE;
}

BOOL DeleteObject(HBITMAP bitmap)
{
    if (!bitmap || bitmap->selected)
        return FALSE;
    delete bitmap;
    return TRUE;
}

// The source must have a bitmap selected, and only a plain copy is supported. A destination that
// cannot be drawn on, or an empty size, counts as success.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop)
{
    if (!dest || !source || !source->bitmap || rop != SRCCOPY)
        return FALSE;
    if (!drawing(dest) || width <= 0 || height <= 0)
        return TRUE;
    const QImage &image = source->bitmap->image;
    const qreal ratio = image.devicePixelRatio();
    // The source rectangle is in the bitmap's own pixels.
    const QRectF from(sx * ratio, sy * ratio, width * ratio, height * ratio);
    QPainter &p = *dest->painter;
    const QPainter::CompositionMode mode = p.compositionMode();
    // Source mode replaces the destination's pixels instead of blending with them. The old mode is
    // put back because the painter may belong to someone else.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(x, y, width, height), image, from);
    p.setCompositionMode(mode);
    return TRUE;
}

BOOL RectVisible(HDC dc, const RECT *rect)
{
    if (!drawing(dc) || !rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return FALSE;
    // Without a clip, every non-empty rectangle counts as visible, even one outside the device.
    if (!dc->clipped)
        return TRUE;
    return dc->visible.intersects(
               QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top))
               ? TRUE
               : FALSE;
}

HBRUSH SelectObject(HDC dc, HBRUSH brush)
{
    if (!dc || !brush)
        return nullptr;
    HBRUSH previous = dc->brush;
    select(dc->brush, brush);
    return previous;
}

HPEN SelectObject(HDC dc, HPEN pen)
{
    if (!dc || !pen)
        return nullptr;
    HPEN previous = dc->pen;
    select(dc->pen, pen);
    return previous;
}

HFONT SelectObject(HDC dc, HFONT font)
{
    if (!dc || !font)
        return nullptr;
    // Fonts have no use count, so unlike a brush or pen, a font can be deleted while selected; the
    // caller must select another first.
    HFONT previous = dc->font;
    dc->font = font;
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    if (!dc)
        return 0;
    const COLORREF previous = dc->background;
    dc->background = color;
    return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    if (!dc)
        return 0;
    const COLORREF previous = dc->text;
    dc->text = color;
    return previous;
}

DWORD SetBrushOrg(HDC dc, int x, int y)
{
    if (!dc)
        return 0;
    const POINT previous = dc->brushOrigin;
    dc->brushOrigin = POINT{x, y};
    // The old origin is packed with x in the low 16 bits and y in the high: (3, 5) gives 5 * 65536
    // + 3 = 327683. Negative values keep only their low 16 bits.
    return static_cast<DWORD>(
        MAKELPARAM(static_cast<WORD>(previous.x), static_cast<WORD>(previous.y)));
}

BOOL Polygon(HDC dc, const POINT *points, int count)
{
    if (!dc || !points || count < 2)
        return FALSE;
    if (!drawing(dc))
        return TRUE;
    // Two points enclose no area, so they get only the outline.
    if (dc->brush && !dc->brush->hollow && count >= 3) {
        QPolygon polygon;
        for (int i = 0; i < count; ++i)
            polygon << QPoint(points[i].x, points[i].y);
        QPainter &p = *dc->painter;
        // The saved state gives the painter its own pen and brush back after the fill.
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(dc->brush->color);
        p.drawPolygon(polygon, Qt::OddEvenFill);
        p.restore();
    }
    // The outline comes after the fill, which would otherwise paint over its edges.
    if (pens(dc))
        outlinePolygon(dc, points, count);
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    if (!dc)
        return FALSE;
    if (!drawing(dc))
        return TRUE;
    if (dc->brush && !dc->brush->hollow)
        fillPixels(dc, left, top, right, bottom, dc->brush->color);
    if (pens(dc) && right > left && bottom > top) {
        const QColor c = dc->pen->color;
        // The border lies inside the bounds: for 0, 0, 10, 5 the bottom row is y = 4 and the right
        // column x = 9.
        fillPixels(dc, left, top, right, top + 1, c);
        fillPixels(dc, left, bottom - 1, right, bottom, c);
        fillPixels(dc, left, top, left + 1, bottom, c);
        fillPixels(dc, right - 1, top, right, bottom, c);
    }
    return TRUE;
}

int FillRect(HDC dc, const RECT *rect, HBRUSH brush)
{
    if (!dc || !rect || !brush)
        return 0;
    if (drawing(dc) && !brush->hollow)
        fillPixels(dc, rect->left, rect->top, rect->right, rect->bottom, brush->color);
    return 1;
}

DWORD MoveTo(HDC dc, int x, int y)
{
    if (!dc)
        return 0;
    const POINT previous = dc->position;
    dc->position = POINT{x, y};
    return static_cast<DWORD>(
        MAKELPARAM(static_cast<WORD>(previous.x), static_cast<WORD>(previous.y)));
}

BOOL LineTo(HDC dc, int x, int y)
{
    if (!dc)
        return FALSE;
    const POINT from = dc->position;
    // The position moves even when nothing is painted, so a chain of lines goes on from the right
    // place.
    dc->position = POINT{x, y};
    if (drawing(dc) && pens(dc))
        plotLine(dc, from, POINT{x, y}, dc->pen->color);
    return TRUE;
}

BOOL TextOut(HDC dc, int x, int y, std::string_view text)
{
    if (!dc)
        return FALSE;
    if (!drawing(dc) || text.empty())
        return TRUE;
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QFont *font = qtFontOf(dc->font);
    QPainter &p = *dc->painter;
    p.save();
    if (font)
        p.setFont(*font);
    // Measured after the font is set, so the background fits the text in that font. Without a
    // selected font the painter's own is used.
    const QFontMetrics fm(p.font());
    fillPixels(dc, x, y, x + fm.horizontalAdvance(t), y + fm.height(), qtColor(dc->background));
    p.setPen(qtColor(dc->text));
    // The caller gives the top left corner, but Qt draws from the baseline: with y = 20 and an
    // ascent of 12 the text sits at 32.
    p.drawText(QPoint(x, y + fm.ascent()), t);
    p.restore();
    return TRUE;
}

namespace testing_hooks {
// The image must outlive the context. End it with releaseImageDC, which also deletes the painter
// made here; releasePainterDC alone would leak it.
HDC createImageDC(QImage *image)
{
    auto *painter = new QPainter(image);
    return createPainterDC(painter, nullptr);
}

void releaseImageDC(HDC dc)
{
    if (!dc)
        return;
    // The pointer is taken out first, because the context is gone after the next call.
    QPainter *painter = dc->painter;
    releasePainterDC(dc);
    delete painter;
}
} // namespace testing_hooks
