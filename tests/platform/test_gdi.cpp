// Drawing on Qt: which pixels the shapes, lines and text cover, the
// objects' lifetimes, the system and nearest colours, the paint event with
// its class background, the owner-drawn buttons and the colours the parent
// gives its controls.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/win/gdi.h"
#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "tests/support/recording_window.h"

namespace {

const QRgb WHITE = qRgb(255, 255, 255);
// The same colour as the RGB(200, 0, 0) of the brushes and pens below. QRgb and COLORREF keep red
// and blue in opposite places, so the two forms cannot be exchanged and have to be changed
// together.
const QRgb INK = qRgb(200, 0, 0);

// An image with a context on it, white, drawing in INK.
struct Canvas {
    // The context draws straight into this member, so the image must stay in place and outlive it;
    // the destructor lets go of the context before members are destroyed.
    QImage image;
    HDC dc = nullptr;
    HBRUSH ink = nullptr;
    explicit Canvas(int w = 40, int h = 40, QImage::Format format = QImage::Format_RGB32)
        : image(w, h, format)
    {
        image.fill(Qt::white);
        dc = testing_hooks::createImageDC(&image);
        ink = CreateSolidBrush(RGB(200, 0, 0));
    }
    ~Canvas()
    {
        // A selected brush cannot be deleted, so the white one takes its place before `ink` goes.
        SelectObject(dc, GetStockBrush(WHITE_BRUSH));
        testing_hooks::releaseImageDC(dc);
        DeleteObject(ink);
    }
    // The pixels once the context has let go of the image.
    QImage done()
    {
        testing_hooks::releaseImageDC(dc);
        // Cleared so that the destructor does not release the same context again. After this call
        // the canvas can no longer be drawn on.
        dc = nullptr;
        return image;
    }
};

// Finds exact matches only, in order of rows and then columns; a blended edge pixel would not
// count.
std::vector<QPoint> pixelsOf(const QImage &image, QRgb color)
{
    std::vector<QPoint> found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == color)
                found.push_back({x, y});
    return found;
}

// Left and top belong to the rectangle, right and bottom do not, so one with l equal to r holds no
// point.
bool inRect(QPoint p, int l, int t, int r, int b)
{
    return p.x() >= l && p.x() < r && p.y() >= t && p.y() < b;
}

// Signed distance of point p from the line a->b (positive on the left).
double side(QPointF a, QPointF b, QPointF p)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    // The cross product divided by the length of the line gives the distance in pixels. From (0,
    // 0) to (10, 0), the point (3, 2) gives (10 * 2 - 0 * 3) / 10 = 2. The points a and b must
    // differ, or the length is 0.
    return (dx * (p.y() - a.y()) - dy * (p.x() - a.x())) / std::hypot(dx, dy);
}

TEST(Gdi, RectanglesAndPolygonsCoverThePixelsTheirCoordinatesName)
{
    // Rectangles: right and bottom edges exclusive, with and without a pen.
    struct RectCase {
        int l, t, r, b;
        bool pen;
    } rects[] = {{2, 3, 6, 8, false}, {0, 0, 1, 1, false}, {5, 5, 5, 9, false}, {3, 4, 9, 7, true}};
    // The third case has no width and must leave the image white. The last one has a pen, which
    // must not widen the shape: 6 by 3 pixels, the same as without one.
    for (const RectCase &c : rects) {
        Canvas canvas;
        SelectObject(canvas.dc, canvas.ink);
        HPEN pen = CreatePen(PS_SOLID, 0, RGB(200, 0, 0));
        SelectObject(canvas.dc, c.pen ? pen : GetStockPen(NULL_PEN));
        ASSERT_TRUE(Rectangle(canvas.dc, c.l, c.t, c.r, c.b));
        // The pen has to leave the context before the delete, which is refused while it is
        // selected.
        SelectObject(canvas.dc, GetStockPen(BLACK_PEN));
        EXPECT_TRUE(DeleteObject(pen));
        const QImage img = canvas.done();
        // Compares the whole image in both directions, so a stray pixel outside fails as surely as
        // a gap inside.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                EXPECT_EQ(img.pixel(x, y) == INK, inRect({x, y}, c.l, c.t, c.r, c.b))
                    << x << "," << y << " of " << c.l << "," << c.t << "," << c.r << "," << c.b;
    }

    // A polygon: the pixels whose centres lie inside, at any angle. Centres
    // that lie on an edge may go either way.
    struct PolyCase {
        std::vector<POINT> points;
    } polys[] = {
        {{{2, 2}, {12, 2}, {12, 9}, {2, 9}}},
        {{{22, 5}, {8, 12}, {8, 26}}},   // a left-pointing glyph triangle
        {{{3, 30}, {17, 37}, {3, 37}}},  // shallow slope
        {{{30, 1}, {37, 20}, {25, 33}}}, // all three edges slanted
    };
    for (const PolyCase &c : polys) {
        Canvas canvas;
        SelectObject(canvas.dc, canvas.ink);
        SelectObject(canvas.dc, GetStockPen(NULL_PEN));
        ASSERT_TRUE(Polygon(canvas.dc, c.points.data(), static_cast<int>(c.points.size())));
        const QImage img = canvas.done();
        const size_t n = c.points.size();
        // Which way round the polygon goes.
        double area = 0;
        // The shoelace sum, twice the signed area; only its sign is used. The first polygon gives
        // 140 and so 1, the glyph triangle gives -196 and so -1, which turns the distances below
        // so that inside is positive for both.
        for (size_t i = 0; i < n; ++i)
            area +=
                c.points[i].x * c.points[(i + 1) % n].y - c.points[(i + 1) % n].x * c.points[i].y;
        const double orient = area > 0 ? 1 : -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                double nearest = 1e9;
                for (size_t i = 0; i < n; ++i) {
                    const QPointF a(c.points[i].x, c.points[i].y);
                    const QPointF b(c.points[(i + 1) % n].x, c.points[(i + 1) % n].y);
                    // The smallest distance over the edges is positive just when the centre is on
                    // the inner side of all of them. This holds for convex polygons, as these are.
                    // In the first one the centre (2.5, 2.5) has distances 0.5, 9.5, 6.5 and 0.5,
                    // so it is inside by 0.5.
                    nearest = std::min(nearest, orient * side(a, b, centre));
                }
                // The distance comes from a square root and a division, so a centre on an edge may
                // miss 0 by a rounding error; hence a tolerance.
                if (std::abs(nearest) < 1e-9)
                    continue;
                EXPECT_EQ(img.pixel(x, y) == INK, nearest > 0)
                    << x << "," << y << " of the polygon at " << c.points[0].x << ","
                    << c.points[0].y;
            }
    }
}

TEST(Gdi, LinesLeaveOutTheirEndPoint)
{
    struct Case {
        POINT from, to;
        std::vector<QPoint> pixels;
    } cases[] = {
        {{2, 3}, {6, 3}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {{6, 3}, {2, 3}, {{6, 3}, {5, 3}, {4, 3}, {3, 3}}},
        {{4, 1}, {4, 4}, {{4, 1}, {4, 2}, {4, 3}}},
        {{4, 4}, {4, 1}, {{4, 4}, {4, 3}, {4, 2}}},
        {{1, 1}, {4, 4}, {{1, 1}, {2, 2}, {3, 3}}},
        {{5, 5}, {5, 5}, {}},
    };
    // Most lines are drawn both ways, since the pixel left out depends on the direction: 2 to 6
    // leaves out 6, while 6 to 2 leaves out 2. A line to its own start draws nothing at all.
    for (const Case &c : cases) {
        Canvas canvas(10, 10);
        HPEN pen = CreatePen(PS_SOLID, 0, RGB(200, 0, 0));
        SelectObject(canvas.dc, pen);
        MoveTo(canvas.dc, c.from.x, c.from.y);
        ASSERT_TRUE(LineTo(canvas.dc, c.to.x, c.to.y));
        SelectObject(canvas.dc, GetStockPen(BLACK_PEN));
        DeleteObject(pen);
        std::vector<QPoint> got = pixelsOf(canvas.done(), INK);
        std::vector<QPoint> want = c.pixels;
        // The cases list pixels in drawing order while pixelsOf goes by rows, so both are sorted
        // alike before they are compared.
        auto order = [](QPoint a, QPoint b) {
            return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
        };
        std::sort(got.begin(), got.end(), order);
        std::sort(want.begin(), want.end(), order);
        EXPECT_EQ(got, want) << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y;
    }
}

TEST(Gdi, TextIsDrawnInItsColourOnTheBackgroundColour)
{
    // The cell starts at (10, 8), so row 7 and column 9 are the nearest ones that must stay white.
    Canvas canvas(120, 40);
    SetBkColor(canvas.dc, RGB(0, 0, 255));
    SetTextColor(canvas.dc, RGB(255, 255, 0));
    ASSERT_TRUE(TextOut(canvas.dc, 10, 8, "Length:"));
    const QImage img = canvas.done();
    // The text starts at its cell's top left: nothing above or left of it.
    for (int x = 0; x < img.width(); ++x)
        EXPECT_EQ(img.pixel(x, 7), WHITE) << x;
    for (int y = 0; y < img.height(); ++y)
        EXPECT_EQ(img.pixel(9, y), WHITE) << y;
    EXPECT_EQ(img.pixel(10, 8), qRgb(0, 0, 255)) << "the cell is filled with the background";
    int ink = 0;
    // Smoothed letters blend yellow with the blue behind them, so pixels near yellow are counted
    // instead of exact ones: strong red and green, little blue. Neither the white canvas nor the
    // blue cell passes. The low bound of 20 keeps the test free of a particular font.
    for (int y = 8; y < img.height(); ++y)
        for (int x = 10; x < img.width(); ++x)
            ink += qRed(img.pixel(x, y)) > 128 && qGreen(img.pixel(x, y)) > 128 &&
                   qBlue(img.pixel(x, y)) < 100;
    EXPECT_GT(ink, 20) << "the letters are drawn in the text colour";
}

TEST(Gdi, ObjectsThatAreSelectedOrStockAreNotDeleted)
{
    QImage image(4, 4, QImage::Format_RGB32);
    HDC dc = testing_hooks::createImageDC(&image);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    // SelectObject returns what was selected before, which is how this test sees the state of the
    // context at each step.
    HBRUSH firstBrush = SelectObject(dc, brush);
    HPEN firstPen = SelectObject(dc, pen);
    EXPECT_EQ(firstBrush, GetStockBrush(WHITE_BRUSH))
        << "a new context starts with the white brush";
    EXPECT_EQ(firstPen, GetStockPen(BLACK_PEN)) << "and the black pen";
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(pen));
    // Brushes and pens are deleted under the same name, so the cast says which kind of null is
    // meant.
    EXPECT_FALSE(DeleteObject(static_cast<HBRUSH>(nullptr)));
    // A stock object is shared: a delete leaves it usable.
    EXPECT_TRUE(DeleteObject(GetStockBrush(WHITE_BRUSH)));
    EXPECT_TRUE(DeleteObject(GetStockPen(NULL_PEN)));
    // This takes `brush` out of the context; the next line puts it back and the one after takes it
    // out again, each returning the object it replaced. With the pen out as well, the deletes
    // refused earlier now succeed.
    EXPECT_NE(SelectObject(dc, GetStockBrush(WHITE_BRUSH)), nullptr);
    EXPECT_EQ(SelectObject(dc, brush), GetStockBrush(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(dc, GetStockBrush(WHITE_BRUSH)), brush);
    EXPECT_EQ(SelectObject(dc, GetStockPen(BLACK_PEN)), pen);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(pen));

    // Releasing a context lets go of what it still holds.
    HBRUSH held = CreateSolidBrush(RGB(4, 5, 6));
    // Left selected on purpose: the delete below succeeds only because the release has dropped the
    // context's hold on it.
    SelectObject(dc, held);
    testing_hooks::releaseImageDC(dc);
    EXPECT_TRUE(DeleteObject(held));
}

TEST(Gdi, NearestColourFollowsTheDevicesDepth)
{
    struct Case {
        QImage::Format format;
        COLORREF asked;
        COLORREF shown;
    } cases[] = {
        {QImage::Format_RGB32, RGB(0, 0, 127), RGB(0, 0, 127)},
        {QImage::Format_RGB888, RGB(12, 34, 56), RGB(12, 34, 56)},
        // Five bits of blue: 127 is 15.9 of 31, stored as 15 and read back as 123.
        {QImage::Format_RGB16, RGB(0, 0, 127), RGB(0, 0, 123)},
        {QImage::Format_Mono, RGB(0, 0, 127), RGB(0, 0, 0)},
        {QImage::Format_Mono, RGB(250, 250, 250), RGB(255, 255, 255)},
    };
    // The 123 comes from widening five bits to eight by repeating the top ones: 15 * 8 + 3. With
    // one bit a colour becomes black or white, whichever is nearer.
    for (const Case &c : cases) {
        QImage image(2, 2, c.format);
        HDC dc = testing_hooks::createImageDC(&image);
        EXPECT_EQ(GetNearestColor(dc, c.asked), c.shown) << c.format << " " << std::hex << c.asked;
        testing_hooks::releaseImageDC(dc);
    }
}

TEST(Gdi, SystemColoursAreThePalettesRoles)
{
    // The palette belongs to the whole application, so it is saved and put back for the tests that
    // follow. The checks in between are non-fatal, so a failure does not skip the restore.
    const QPalette saved = QApplication::palette();
    QPalette p = saved;
    // The fifteen numbers all differ, so a swapped role or a swapped channel would show.
    p.setColor(QPalette::Button, QColor(10, 20, 30));
    p.setColor(QPalette::ButtonText, QColor(40, 50, 60));
    p.setColor(QPalette::Light, QColor(70, 80, 90));
    p.setColor(QPalette::Dark, QColor(100, 110, 120));
    p.setColor(QPalette::Shadow, QColor(130, 140, 150));
    QApplication::setPalette(p);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(10, 20, 30));
    EXPECT_EQ(GetSysColor(COLOR_BTNTEXT), RGB(40, 50, 60));
    EXPECT_EQ(GetSysColor(COLOR_BTNHIGHLIGHT), RGB(70, 80, 90));
    EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), RGB(100, 110, 120));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWFRAME), RGB(130, 140, 150));
    QApplication::setPalette(saved);
}

struct GdiWindowTest : wintest::RecordingWindowTest {
    // Set in the constructor because googletest runs that before SetUp.
    GdiWindowTest() { shape = {"gdi", WS_CAPTION, 0, 0, 120, 80}; }
    void TearDown() override
    {
        // The background belongs to the class and not to one window, so it is cleared here to keep
        // it from reaching the next test.
        SetClassBackground(CLASS_NAME, nullptr);
        RecordingWindowTest::TearDown();
    }
    HWND control(const char *cls, DWORD style, int id, const char *text)
    {
        HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, 5, 5, 40, 20, window, id);
        // A non-fatal check, since the fatal ones return without a value and this function has to
        // return the handle.
        EXPECT_NE(c, nullptr);
        return c;
    }
};

TEST_F(GdiWindowTest, PaintEventErasesWithTheClassBackgroundAndPaintsThroughBeginPaint)
{
    HBRUSH background = CreateSolidBrush(RGB(0, 128, 0));
    ASSERT_TRUE(SetClassBackground(CLASS_NAME, background));
    // Stays empty if no paint message arrives, which an all-zero rectangle could not tell apart
    // from an empty paint.
    std::optional<RECT> painted;
    setHook([&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        painted = ps.rcPaint;
        HBRUSH ink = CreateSolidBrush(RGB(200, 0, 0));
        SelectObject(dc, ink);
        // Without a pen the rectangle is plain fill, from (10, 10) to (19, 14).
        SelectObject(dc, GetStockPen(NULL_PEN));
        Rectangle(dc, 10, 10, 20, 15);
        EndPaint(hwnd, &ps);
        EXPECT_TRUE(DeleteObject(ink)) << "EndPaint lets go of what the paint selected";
        return 0;
    });
    QImage image;
    testing_hooks::renderClient(window, &image, false);
    ASSERT_TRUE(painted.has_value());
    RECT client;
    GetClientRect(window, &client);
    // The client rectangle starts at 0, 0, so its right and bottom are its width and height; the
    // paint must cover all of it.
    EXPECT_EQ(painted->right - painted->left, client.right);
    EXPECT_EQ(painted->bottom - painted->top, client.bottom);
    EXPECT_EQ(image.pixel(10, 10), INK);
    // The last inked pixel; its neighbour at 20 already shows the class background, as does the
    // corner.
    EXPECT_EQ(image.pixel(19, 14), INK);
    EXPECT_EQ(image.pixel(20, 14), qRgb(0, 128, 0));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 128, 0));

    // Outside its paint event a window paints nothing, and says so by an
    // empty rectangle.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(ps.rcPaint.right - ps.rcPaint.left, 0);
    EXPECT_TRUE(Rectangle(dc, 0, 0, 5, 5));
    EndPaint(window, &ps);

    // The class lets go of a brush that is deleted, so no window erases
    // with a brush that is gone.
    EXPECT_TRUE(DeleteObject(background));
    // Returns the previous brush: null shows that the delete above cleared it from the class. It
    // also installs white, which the next render must erase with.
    EXPECT_EQ(SetClassWord(window, GCW_HBRBACKGROUND, GetStockBrush(WHITE_BRUSH)), nullptr);
    testing_hooks::renderClient(window, &image, false);
    EXPECT_EQ(image.pixel(0, 0), WHITE);
}

TEST_F(GdiWindowTest, OwnerDrawnButtonIsDrawnByItsParentAndNamedByItsCaption)
{
    std::vector<DRAWITEMSTRUCT> items;
    setHook([&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (message != WM_DRAWITEM)
            return std::nullopt;
        const auto *dis = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        EXPECT_EQ(wParam, dis->CtlID);
        // A copy is kept because the struct behind lParam is the sender's; the checks below run
        // after the message has been handled.
        items.push_back(*dis);
        HBRUSH ink = CreateSolidBrush(RGB(200, 0, 0));
        // FillRect takes the brush directly without selecting it, so it can be deleted at once.
        FillRect(dis->hDC, &dis->rcItem, ink);
        DeleteObject(ink);
        return TRUE;
    });
    HWND button = control("button", BS_OWNERDRAW, 0x145, "Play");
    QWidget *widget = button->widget;
    QImage image(widget->size(), QImage::Format_RGB32);
    // Rendering into an image paints the widget right here, so the message count can be checked
    // without waiting for the event loop.
    widget->render(&image);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].itemAction, ODA_DRAWENTIRE);
    // Masked, because the state word may carry other bits that this test says nothing about.
    EXPECT_EQ(items[0].itemState & ODS_SELECTED, 0u);
    EXPECT_EQ(items[0].hwndItem, button);
    EXPECT_EQ(items[0].rcItem.right, 40);
    EXPECT_EQ(items[0].rcItem.bottom, 20);
    EXPECT_EQ(image.pixel(0, 0), INK);
    EXPECT_EQ(image.pixel(39, 19), INK) << "the caption is never drawn over it";

    // Pressed: a select with the selected state.
    static_cast<QAbstractButton *>(widget)->setDown(true);
    widget->render(&image);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].itemAction, ODA_SELECT);
    EXPECT_EQ(items[1].itemState & ODS_SELECTED, ODS_SELECTED);
    static_cast<QAbstractButton *>(widget)->setDown(false);

    // A focus change is told with a context that draws nothing.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    // sendEvent delivers at once, whereas setDown merely schedules a repaint, so the third item
    // must be the focus message.
    QApplication::sendEvent(widget, &in);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].itemAction, ODA_FOCUS);

    // The caption names the button for a screen reader and its tooltip.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), "Play");
    EXPECT_EQ(widget->toolTip(), "Play");
    SetWindowText(button, "Pause");
    EXPECT_EQ(a->text(QAccessible::Name), "Pause");
    // The accessible name is read right after the change, but the tooltip after another render.
    widget->render(&image);
    EXPECT_EQ(widget->toolTip(), "Pause");
}

TEST_F(GdiWindowTest, ControlsTakeTheColoursTheirParentReturns)
{
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 160));
    std::vector<HWND> asked;
    setHook([&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (message != WM_CTLCOLOR)
            return std::nullopt;
        auto child = reinterpret_cast<HWND>(lParam);
        asked.push_back(child);
        // The label gets colours and the scrollbar gets 0, so one hook covers both kinds of
        // answer.
        if (GetDlgCtrlID(child) != 0x101)
            return 0;
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 0));
        // The handle travels as the message result and stays the test's property, so it must live
        // as long as the label may paint with it.
        return reinterpret_cast<LRESULT>(brush);
    });
    HWND label = control("static", SS_LEFTNOWORDWRAP, 0x101, "W");
    HWND bar = control("scrollbar", SBS_HORZ, 0x151, "");
    // Taken before the first render, as the colour to compare with once the bar has asked its
    // parent.
    const QColor barWindow = bar->widget->palette().color(QPalette::Window);
    QImage image(label->widget->size(), QImage::Format_RGB32);
    label->widget->render(&image);
    QImage barImage(bar->widget->size(), QImage::Format_RGB32);
    bar->widget->render(&barImage);
    EXPECT_NE(std::find(asked.begin(), asked.end(), label), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), bar), asked.end());

    const QPalette p = label->widget->palette();
    EXPECT_EQ(p.color(QPalette::Window), QColor(0, 0, 160));
    EXPECT_EQ(p.color(QPalette::WindowText), QColor(255, 255, 0));
    // The first render made the label ask and take the colours into its palette; this one is drawn
    // with them in place.
    label->widget->render(&image);
    EXPECT_TRUE(label->widget->autoFillBackground());
    // The bottom right corner is far from the single letter at the left, so it shows background
    // alone.
    EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), qRgb(0, 0, 160))
        << "the brush fills the label's background";
    // A control whose parent answers 0 is left as it was.
    EXPECT_EQ(bar->widget->palette().color(QPalette::Window), barWindow);
    // The label goes first, so that nothing still paints with the brush when it is deleted.
    DestroyWindow(label);
    DeleteObject(brush);
}

} // namespace
