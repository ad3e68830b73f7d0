// The painted panel as the user sees it, read back from images of the real
// main window at cw 7, ch 16, lh 16 with six distinct system colours: the
// transport glyphs, the volume steps, balance marks, speed lamps and the
// From..Thru stretch, the accent's fallback, the controls' colours (a
// disabled button's gray), the background after a palette change, and what
// a mark's move repaints.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPalette>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/win/gdi.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/ui/panel_palette.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

using namespace paintcolors;

// The program is optional so that it can be built after the palette and text metrics are in place
// and destroyed before they are undone. The pixel positions in the tests hold under this setup,
// with the extended view on.
struct PaintTest : ::testing::Test {
    // Taken when the fixture is constructed, before SetUp installs the test palette, so TearDown
    // can put the application's own back.
    QPalette saved = QApplication::palette();
    std::optional<rig::Program> program;

    void SetUp() override
    {
        // Palette and metrics are global and must be set before the program starts, since its
        // window is laid out and coloured from them.
        QApplication::setPalette(testPalette());
        testing_hooks::forceTextMetrics(16, 7, 0);
        // The strip as it is without a waveform; the waveform has tests of
        // its own, and a scan landing mid-test would paint over the stretch.
        setenv("LUMETA_NO_WAVEFORM", "1", 1);
        program.emplace();
        // The command is a toggle, so it is sent when the view is off; sending it blindly would
        // hide the lower panel. The volume steps, balance marks and lamps lie below y 192, where
        // the normal view ends.
        if (!settings.extView)
            program->send(WM_COMMAND, CMD_EXTEND_VIEW);
        program->pump();
    }
    void TearDown() override
    {
        // The window goes first, while the forced metrics and palette it was built with still
        // hold; the globals are then reset for the next test.
        program.reset();
        unsetenv("LUMETA_NO_WAVEFORM");
        testing_hooks::forceTextMetrics(0, 0, 0);
        QApplication::setPalette(saved);
    }
    HWND window() { return program->window; }
    QWidget *widget(int id) { return GetDlgItem(window(), id)->widget; }
    // Renders the client area afresh into an image, so a test may change a global such as
    // volumeState and read the result without invalidating or showing the window.
    QImage panel()
    {
        QImage image;
        testing_hooks::renderClient(window(), &image, false);
        return image;
    }
    // Draws one button in the wanted state. setDown changes the look without emitting a click, so
    // no command runs, and the button is left up again afterwards. The magenta ground makes pixels
    // the button fails to paint stand out. The id must belong to a QAbstractButton, as the cast is
    // unchecked.
    QImage button(int id, bool pressed)
    {
        auto *b = static_cast<QAbstractButton *>(widget(id));
        b->setDown(pressed);
        QImage image(b->size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        b->render(&image);
        b->setDown(false);
        return image;
    }
    // The default three seconds match the length of 3000 that the mark tests pass to setPositions.
    // A failed assertion here ends this helper, not the test that called it.
    void openWav(uint32_t seconds = 3)
    {
        const std::string path = rig::writeTempFile("paint.wav", rig::makePcmWav(8000, 2, seconds));
        ASSERT_EQ(program->open(path), 0);
    }
};

QColor at(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

// A glyph as shapes relative to the button's centre: rectangles (right and
// bottom exclusive) and triangles.
struct Glyph {
    std::vector<QRect> bars;
    std::vector<std::array<QPointF, 3>> triangles;
};

// Distance of a pixel centre inside the glyph (positive) or outside it
// (negative); 0 for a centre on an edge.
double insideBy(const Glyph &g, QPointF p)
{
    // The glyph is the union of its shapes, so the largest value wins: a point is inside if at
    // least one shape holds it. The low start value lets the first shape replace it.
    double best = -1e9;
    for (const QRect &r : g.bars) {
        // The nearest of the four edges decides. QRect built from two points includes both, so
        // (-11,-5) to (-7,6) is 5 wide and 12 high; left() + width() gives the true edge -6, where
        // right() would give -7.
        const double d = std::min({p.x() - r.left(), r.left() + r.width() - p.x(), p.y() - r.top(),
                                   r.top() + r.height() - p.y()});
        best = std::max(best, d);
    }
    for (const auto &t : g.triangles) {
        // Sums up to twice the signed area, whose sign tells which way round the corners are
        // listed. The rewind triangle (-6,0), (8,-7), (8,7) gives 42 + 112 + 42 = 196, the play
        // triangle -196.
        double area = 0;
        for (int i = 0; i < 3; ++i)
            area += t[i].x() * t[(i + 1) % 3].y() - t[(i + 1) % 3].x() * t[i].y();
        double d = 1e9;
        for (int i = 0; i < 3; ++i) {
            const QPointF a = t[i], b = t[(i + 1) % 3];
            const double dx = b.x() - a.x(), dy = b.y() - a.y();
            // The cross product over the edge's length is the signed distance from the line
            // through that edge. With a positive area the inside is positive; otherwise the sign
            // is turned, so corners may be listed in either order. Two equal corners would divide
            // by zero.
            const double s = (dx * (p.y() - a.y()) - dy * (p.x() - a.x())) / std::hypot(dx, dy);
            d = std::min(d, area > 0 ? s : -s);
        }
        best = std::max(best, d);
    }
    return best;
}

// Compares the drawn glyph with a geometric model, pixel by pixel, for both button states. The
// pressed picture is tested against the same shapes with the centre moved by one pixel, so a glyph
// that stays put fails.
TEST_F(PaintTest, TransportGlyphsSitOnTheButtonCentreAndMoveWhenPressed)
{
    openWav();
    struct Case {
        int id;
        bool playing;
        Glyph glyph;
    } cases[] = {
        {IDC_REWIND_BUTTON,
         false,
         {{QRect(QPoint(-11, -5), QPoint(-7, 6))}, {{{{-6, 0}, {8, -7}, {8, 7}}}}}},
        {IDC_PLAY_BUTTON, false, {{}, {{{{8, 0}, {-6, -7}, {-6, 7}}}}}},
        {IDC_PLAY_BUTTON,
         true,
         {{QRect(QPoint(-8, -5), QPoint(-3, 6)), QRect(QPoint(2, -5), QPoint(7, 6))}, {}}},
        {IDC_STOP_BUTTON, false, {{QRect(QPoint(-6, -5), QPoint(5, 6))}, {}}},
    };
    for (const Case &c : cases) {
        // The play button's glyph follows the player state, a triangle when stopped and two bars
        // when playing, so the state is set before the button is drawn.
        setPlayState(c.playing ? PlayState::Playing : PlayState::Stopped);
        for (bool pressed : {false, true}) {
            const QImage img = button(c.id, pressed);
            // Fatal, because the loops below read fixed coordinates up to 51,28 and the centre is
            // worked out for this size.
            ASSERT_EQ(img.size(), QSize(56, 33));
            // The centre of a 56 x 33 button, one pixel right and down when pressed.
            const QPointF centre(28 + (pressed ? 1 : 0), 16 + (pressed ? 1 : 0));
            int checked = 0;
            // Inside the border and the bevel only.
            for (int y = 4; y < 29; ++y)
                for (int x = 4; x < 52; ++x) {
                    // A pixel is judged by its middle, hence the half: pixel 28,16 of a raised
                    // button lies at 0.5,0.5 from the centre.
                    const double d = insideBy(c.glyph, QPointF(x + 0.5, y + 0.5) - centre);
                    // A centre exactly on an edge may be filled or not, depending on the
                    // rasteriser's rule, so it proves nothing and is skipped.
                    if (std::abs(d) < 1e-9)
                        continue;
                    ++checked;
                    // Comparing two truth values checks both directions: pixels inside must have
                    // the text colour and pixels outside must not, whatever other colour they
                    // have.
                    EXPECT_EQ(at(img, x, y) == TEXT, d > 0)
                        << std::hex << c.id << std::dec << (c.playing ? " playing" : "")
                        << (pressed ? " pressed" : "") << " at " << x << "," << y;
                }
            // The scan covers 48 x 25 = 1200 pixels. The bound makes sure that skipping edge
            // pixels has not emptied the test.
            EXPECT_GT(checked, 1000);
        }
    }
}

TEST_F(PaintTest, PlayButtonIsRedrawnWhenPlayingStartsAndEnds)
{
    openWav();
    // A hidden widget gets no paint events, so the window has to be shown. The events are then run
    // down, so the first paint is not taken for one caused by a state change.
    ShowWindow(window(), SW_SHOWNORMAL);
    QApplication::processEvents();
    struct Spy : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // Adds 1 for a paint event and 0 otherwise; returning false lets the event go on to
            // the button, which still draws itself.
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } spy;
    QWidget *play = widget(IDC_PLAY_BUTTON);
    play->installEventFilter(&spy);
    for (PlayState state : {PlayState::Playing, PlayState::Paused}) {
        spy.paints = 0;
        setPlayState(state);
        QApplication::processEvents();
        // At least one, since Qt may merge or split repaints. The count is reset before each
        // state, so the paint for Playing cannot stand in for the one for Paused.
        EXPECT_GE(spy.paints, 1) << static_cast<int>(state);
        EXPECT_EQ(GetWindowText(GetDlgItem(window(), IDC_PLAY_BUTTON)),
                  state == PlayState::Playing ? "Pause" : "Play");
    }
    play->removeEventFilter(&spy);
    ShowWindow(window(), SW_HIDE);
}

// Reads single pixels across the edges of the 56 x 33 button, whose last column is 55 and last row
// 32. Column 10 and row 20 style probes stay clear of the corners, where the edges meet.
TEST_F(PaintTest, PressedButtonShowsOnlyAShadowAtTopAndLeft)
{
    const QImage up = button(IDC_STOP_BUTTON, false);
    const QImage down = button(IDC_STOP_BUTTON, true);
    // Border: one pixel in the frame colour, without its corners.
    for (const QImage *img : {&up, &down}) {
        EXPECT_EQ(at(*img, 0, 10), FRAME);
        EXPECT_EQ(at(*img, 55, 10), FRAME);
        EXPECT_EQ(at(*img, 20, 0), FRAME);
        EXPECT_EQ(at(*img, 20, 32), FRAME);
        EXPECT_EQ(at(*img, 0, 0), FACE);
        EXPECT_EQ(at(*img, 55, 32), FACE);
    }
    // Raised: two pixels of highlight at top and left, of shadow at right
    // and bottom, inside the border.
    EXPECT_EQ(at(up, 1, 10), LIGHT);
    EXPECT_EQ(at(up, 2, 10), LIGHT);
    EXPECT_EQ(at(up, 20, 2), LIGHT);
    // The border takes column 55, so the two shadow columns inside it are 53 and 54; at the
    // bottom, row 31 lies just inside the border row 32.
    EXPECT_EQ(at(up, 53, 10), DARK);
    EXPECT_EQ(at(up, 54, 10), DARK);
    EXPECT_EQ(at(up, 20, 31), DARK);
    EXPECT_EQ(at(up, 3, 10), FACE);
    // Pressed: one pixel of shadow at top and left, nothing else.
    EXPECT_EQ(at(down, 1, 10), DARK);
    EXPECT_EQ(at(down, 20, 1), DARK);
    EXPECT_EQ(at(down, 2, 10), FACE);
    EXPECT_EQ(at(down, 20, 2), FACE);
    // These places carry shadow in the raised picture, so the face colour here shows that the
    // lower right bevel is gone when pressed.
    EXPECT_EQ(at(down, 54, 10), FACE);
    EXPECT_EQ(at(down, 20, 31), FACE);
}

TEST_F(PaintTest, FocusChangeOnAnOwnerDrawnButtonDrawsNothing)
{
    QImage image(56, 33, QImage::Format_RGB32);
    // A colour the button does not use, so that even a fill with the face colour would be noticed.
    image.fill(Qt::magenta);
    HDC dc = testing_hooks::createImageDC(&image);
    DRAWITEMSTRUCT dis;
    dis.CtlID = IDC_PLAY_BUTTON;
    // Sends the owner-draw message by hand with a focus change as its one action. The handler must
    // return 0 and leave the image alone; a redraw for a mere focus move would be visible in the
    // loop below.
    dis.itemAction = ODA_FOCUS;
    dis.itemState = ODS_FOCUS;
    dis.hwndItem = GetDlgItem(window(), IDC_PLAY_BUTTON);
    dis.hDC = dc;
    dis.rcItem = RECT{0, 0, 56, 33};
    EXPECT_EQ(SendMessage(window(), WM_DRAWITEM, IDC_PLAY_BUTTON, reinterpret_cast<LPARAM>(&dis)),
              0);
    testing_hooks::releaseImageDC(dc);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 56; ++x)
            ASSERT_EQ(image.pixel(x, y), qRgb(255, 0, 255)) << x << "," << y;
}

// The play button appears in three states because its name follows the player: Pause while
// playing, Play when stopped or paused. The tooltip must agree with the accessible name in each
// case.
TEST_F(PaintTest, TransportButtonsAreNamedForScreenReadersAndTooltips)
{
    openWav();
    struct Case {
        int id;
        PlayState state;
        const char *name;
    } cases[] = {
        {IDC_REWIND_BUTTON, PlayState::Stopped, "Rewind"},
        {IDC_PLAY_BUTTON, PlayState::Stopped, "Play"},
        {IDC_STOP_BUTTON, PlayState::Stopped, "Stop"},
        {IDC_PLAY_BUTTON, PlayState::Playing, "Pause"},
        {IDC_PLAY_BUTTON, PlayState::Paused, "Play"},
    };
    for (const Case &c : cases) {
        setPlayState(c.state);
        button(c.id, false); // the button is drawn as the state changes
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget(c.id));
        // Fatal, as the pointer is used on the next lines.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(widget(c.id)->toolTip().toStdString(), c.name);
    }
}

// The steps stand on y 264, which is 33 * 16 / 2. Step 1 has its top at 261 and step 15 at 219.
// Level 0 leaves the whole column unlit, 7 splits it and 15 fills it.
TEST_F(PaintTest, VolumeStepsRiseFromTheBottomTwoPixelsHighOnAPitchOfThree)
{
    for (uint16_t level : {0, 7, 15}) {
        volumeState.volumeStep = level;
        const QImage img = panel();
        for (int step = 1; step <= 15; ++step) {
            // At ch 16 the pitch is 4 - 1: each step's top 3 pixels above the last.
            const int top = 264 - 3 * step;
            const QColor want = step <= level ? DARK : LIGHT;
            // The first, a middle and the last column of a step; 20 and 35, checked below, are the
            // columns just outside.
            for (int x : {21, 28, 34}) {
                EXPECT_EQ(at(img, x, top), want) << "step " << step << " at level " << level;
                EXPECT_EQ(at(img, x, top + 1), want) << "step " << step << " at level " << level;
                EXPECT_EQ(at(img, x, top + 2), FACE) << "the gap below step " << step;
            }
            EXPECT_EQ(at(img, 20, top), FACE);
            EXPECT_EQ(at(img, 35, top), FACE);
        }
        // Row 217, where the second row of a sixteenth step would be.
        EXPECT_EQ(at(img, 28, 264 - 3 * 16 + 1), FACE) << "nothing above the top step";
    }
    EXPECT_EQ(264 - 3, 261) << "the bottom step's top";
}

TEST_F(PaintTest, VolumeStepsOfASmallFontAreOnePixelOnAPitchOfTwo)
{
    testing_hooks::forceTextMetrics(12, 7, 0);
    // Makes the panel measure its font again; without it the window would keep the layout made for
    // height 16 at start-up.
    SendMessage(window(), WM_FONTCHANGE, 0, 0);
    program->pump();
    ASSERT_EQ(panelMetrics.charHeight, 12);
    volumeState.volumeStep = 15;
    const QImage img = panel();
    for (int step = 1; step <= 15; ++step) {
        // The base is now 198, so step 1 has its top at 196 and step 15 at 168. The pitch is 12 /
        // 4 - 1 = 2, which leaves one row of step and one of gap.
        const int top = 33 * 12 / 2 - 2 * step;
        EXPECT_EQ(at(img, 28, top), DARK) << "step " << step;
        EXPECT_EQ(at(img, 28, top + 1), FACE) << "the gap below step " << step;
    }
}

TEST_F(PaintTest, ValueChangesInvalidateOnlyTheirIndicator)
{
    std::vector<testing_hooks::Invalidation> seen;
    // The hook writes into a local vector, so it has to be detached before the test returns, which
    // the last line does.
    testing_hooks::recordInvalidations(&seen);
    struct Case {
        // Each change is a lambda without captures, so it fits a plain function pointer. The
        // rectangles have right and bottom exclusive: balance mark 0 is centred at 13 * 7 = 91,
        // 232 and gives 88..94 by 229..235. That is 6 x 6 for an outer mark too, although it is
        // drawn 4 x 4.
        void (*change)();
        RECT rect;
    } cases[] = {
        {[] { drawVolumeStep(1); }, {21, 261, 35, 263}},
        {[] { drawVolumeStep(15); }, {21, 219, 35, 221}},
        {[] { drawBalanceMark(0); }, {88, 229, 94, 235}},
        {[] { drawBalanceMark(4); }, {116, 229, 122, 235}},
        {[] { drawSpeedLamp(50); }, {196, 232, 210, 236}},
        {[] { drawSpeedLamp(100); }, {259, 232, 273, 236}},
        {[] { drawSpeedLamp(75); }, {322, 232, 336, 236}},
    };
    for (const Case &c : cases) {
        seen.clear();
        c.change();
        // One call must give exactly one rectangle; the assertion also guards the index 0 used
        // next.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].window, window());
        EXPECT_FALSE(seen[0].whole);
        EXPECT_EQ(seen[0].rect.left, c.rect.left);
        EXPECT_EQ(seen[0].rect.top, c.rect.top);
        EXPECT_EQ(seen[0].rect.right, c.rect.right);
        EXPECT_EQ(seen[0].rect.bottom, c.rect.bottom);
    }
    // Step 0 shows nothing, so there is nothing to repaint.
    seen.clear();
    drawVolumeStep(0);
    EXPECT_TRUE(seen.empty());
    testing_hooks::recordInvalidations(nullptr);
}

// Balance 4 makes the larger centre mark solid and the outer ones hollow; balance 1 makes an outer
// mark solid and the centre hollow, so both sizes are seen in both forms.
TEST_F(PaintTest, BalanceMarkOfTheStepIsSolidAndTheOthersHollow)
{
    for (uint16_t balance : {4, 1}) {
        volumeState.balanceStep = balance;
        const QImage img = panel();
        for (int i = 0; i <= 8; ++i) {
            // Marks are one character width apart, from 91 for mark 0 through 119 for the centre
            // to 147 for mark 8.
            const int x = (i + 13) * 7;
            const int y = 29 * 16 / 2;
            const int half = i == 4 ? 3 : 2; // 6 x 6 in the centre, 4 x 4 elsewhere
            const std::string where =
                "mark " + std::to_string(i) + " with balance " + std::to_string(balance);
            // The mark covers x - half up to but not including x + half, so these two columns are
            // the nearest ones outside it.
            EXPECT_EQ(at(img, x - half - 1, y), FACE) << where;
            EXPECT_EQ(at(img, x + half, y), FACE) << where;
            if (i == balance) {
                for (int py = y - half; py < y + half; ++py)
                    for (int px = x - half; px < x + half; ++px)
                        EXPECT_EQ(at(img, px, py), TEXT) << where << " at " << px << "," << py;
            } else {
                // A hollow mark has a dark rim and a light inside: opposite corners are read for
                // the rim, then the pixel one in from the corner and the middle.
                EXPECT_EQ(at(img, x - half, y - half), DARK) << where;
                EXPECT_EQ(at(img, x + half - 1, y + half - 1), DARK) << where;
                EXPECT_EQ(at(img, x - half + 1, y - half + 1), LIGHT) << where;
                EXPECT_EQ(at(img, x, y), LIGHT) << where;
            }
        }
    }
}

// Speeds 75 and 200 both light "other", the lamp for whatever is neither 50 nor 100. The order of
// the cases moves the light back and forth, so a lamp left on from the last speed would show.
TEST_F(PaintTest, OnlyTheLampOfTheSpeedIsLit)
{
    openWav();
    struct Case {
        uint16_t speed;
        int lit; // 0 "50%", 1 "normal", 2 "other"
    } cases[] = {{100, 1}, {75, 2}, {50, 0}, {200, 2}};
    // Left edges 196, 259 and 322; with rows 232 to 235 and a width of 14 they match the
    // rectangles that drawSpeedLamp invalidates.
    const int lampLeft[] = {28 * 7, 37 * 7, 46 * 7};
    const int top = 58 * 16 / 4, bottom = 59 * 16 / 4;
    for (const Case &c : cases) {
        // The panel takes the speed from the first recent entry as it paints, so writing the field
        // is enough to change the lamps in the next image.
        recentFiles[0].speed = c.speed;
        const QImage img = panel();
        for (int lamp = 0; lamp < 3; ++lamp) {
            const int l = lampLeft[lamp];
            const QColor inside = lamp == c.lit ? ACCENT : FACE;
            for (int y = top; y < bottom; ++y)
                for (int x = l; x < l + 14; ++x)
                    EXPECT_EQ(at(img, x, y), inside)
                        << "lamp " << lamp << " at speed " << c.speed << " " << x << "," << y;
            // A sunken edge just outside: shadow at top and left, highlight below.
            EXPECT_EQ(at(img, l - 1, top), DARK);
            EXPECT_EQ(at(img, l + 3, top - 1), DARK);
            EXPECT_EQ(at(img, l + 3, bottom), LIGHT);
            EXPECT_EQ(at(img, l + 14, top + 1), LIGHT);
        }
    }
}

// The cases are the full length, a part, no Thru at all, and From equal to Thru. A single row
// through the middle of the track is read across its full width.
TEST_F(PaintTest, StretchRunsFromFromToThruAndNotAtAllWithThruZero)
{
    openWav();
    const RECT t = markTrackRect;
    const int y = (t.top + t.bottom) / 2;
    struct Case {
        uint32_t from, thru;
    } cases[] = {{0, 3000}, {1000, 2000}, {0, 0}, {1500, 1500}};
    for (const Case &c : cases) {
        setPositions(true, 3000, 0, c.from, c.thru);
        const QImage img = panel();
        // The ends come from the panel's own mapping, so this checks that the painting agrees with
        // markToX, not that markToX is right. The last argument picks the left edge for From and
        // the right edge for Thru.
        const int l = markToX(c.from, 3000, false);
        const int r = markToX(c.thru, 3000, true);
        for (int x = t.left; x < t.right; ++x) {
            // Thru 0 means no stretch, whatever columns markToX gives for 0..0, so it is tested
            // apart from the range.
            const bool marked = c.thru != 0 && x >= l && x < r;
            EXPECT_EQ(at(img, x, y), marked ? ACCENT : FACE)
                << c.from << ".." << c.thru << " at " << x;
        }
        // The track's sunken edge lies just outside it.
        EXPECT_EQ(at(img, t.left - 1, y), DARK);
        EXPECT_EQ(at(img, t.right, y), LIGHT);
    }
}

TEST_F(PaintTest, AccentFallsBackToTheTextColourWhereItWouldBeTheFace)
{
    // Makes the face the very colour the accent would have, which would leave a lit lamp and the
    // stretch invisible without the fallback.
    QApplication::setPalette(testPalette(ACCENT));
    program->pump();
    openWav();
    setPositions(true, 3000, 0, 1000, 2000);
    recentFiles[0].speed = 100;
    const QImage img = panel();
    const RECT t = markTrackRect;
    // Position 1500 lies midway in the stretch 1000..2000, well away from both ends.
    EXPECT_EQ(at(img, markToX(1500, 3000, false), (t.top + t.bottom) / 2), TEXT);
    EXPECT_EQ(at(img, 37 * 7 + 5, 58 * 16 / 4 + 1), TEXT) << "the lit lamp";
    EXPECT_EQ(at(img, 28 * 7 + 5, 58 * 16 / 4 + 1), ACCENT) << "an unlit lamp shows the face";
}

TEST_F(PaintTest, PanelFramesAndLabelsAreInPlace)
{
    const QImage img = panel();
    // Two raised panels of two pixels: the split at 12 ch.
    EXPECT_EQ(at(img, 0, 50), LIGHT);
    EXPECT_EQ(at(img, 1, 50), LIGHT);
    // The client area is 54 * 7 = 378 wide, so the right bevel takes columns 376 and 377. The
    // upper panel ends at row 191 and the lower one starts at 192, each with its own two-pixel
    // edge.
    EXPECT_EQ(at(img, 377, 50), DARK);
    EXPECT_EQ(at(img, 376, 50), DARK);
    EXPECT_EQ(at(img, 50, 190), DARK);
    EXPECT_EQ(at(img, 50, 191), DARK);
    EXPECT_EQ(at(img, 50, 192), LIGHT);
    EXPECT_EQ(at(img, 50, 193), LIGHT);
    // The etched frame of the volume section: dark on its top left, light
    // one pixel in.
    EXPECT_EQ(at(img, 14, 230), DARK);
    EXPECT_EQ(at(img, 15, 230), LIGHT);
    EXPECT_EQ(at(img, 60, 208), DARK);
    EXPECT_EQ(at(img, 60, 209), LIGHT);
    // Text where the labels are, none in between (its edges are smoothed,
    // so anything near the text colour counts).
    auto inked = [&](int l, int t, int r, int b) {
        // Counts the pixels dark in both red and green. More than 10 shows that a label is there
        // without depending on the shapes of its letters.
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                n += at(img, x, y).red() < 100 && at(img, x, y).green() < 100;
        return n;
    };
    EXPECT_GT(inked(21, 16, 70, 32), 10) << "Length:";
    EXPECT_GT(inked(21, 32, 70, 48), 10) << "Now:";
    EXPECT_GT(inked(224, 16, 259, 32), 10) << "From:";
    EXPECT_GT(inked(175, 200, 220, 216), 10) << "Speed";
    EXPECT_EQ(inked(21, 50, 350, 90), 0);
}

TEST_F(PaintTest, LabelsAndButtonsTakeThePanelColoursAndFollowAPaletteChange)
{
    const QColor newFace(180, 210, 180);
    for (const QColor &face : {FACE, newFace}) {
        // The first pass uses the palette from SetUp; the second changes it in the running program
        // and pumps so that the change reaches the window.
        if (face != FACE) {
            QApplication::setPalette(testPalette(face));
            program->pump();
        }
        for (int id :
             {IDC_NOW_VALUE, IDC_RESET_BUTTON, IDC_SPEED_OTHER_BUTTON, IDC_AUTO_REPEAT_BUTTON}) {
            QWidget *w = widget(id);
            QImage img(w->size(), QImage::Format_RGB32);
            w->render(&img); // asks the window for its colours as it paints
            EXPECT_EQ(w->palette().color(QPalette::Window), face) << std::hex << id;
            EXPECT_EQ(w->palette().color(QPalette::WindowText), TEXT) << std::hex << id;
        }
        QWidget *label = widget(IDC_NOW_VALUE);
        QImage img(label->size(), QImage::Format_RGB32);
        label->render(&img);
        // The bottom right corner of the label is away from its digits, so it shows the background
        // the label was filled with.
        EXPECT_EQ(at(img, label->width() - 1, label->height() - 1), face);
        // The panel's background is the new face too.
        EXPECT_EQ(at(panel(), 100, 60), face);
    }
    // Scroll bars and owner-drawn buttons keep their own.
    EXPECT_FALSE(widget(IDC_SEEK_BAR)->autoFillBackground());
    // A message box would mean that replacing the background brush had failed on the palette
    // change.
    EXPECT_EQ(program->boxes.size(), 0u);
}

// The panel gives its buttons its text colour, but a disabled one keeps the
// palette's disabled text: with speed control off, "50%", "normal" and
// "other" read as off.
TEST_F(PaintTest, ADisabledButtonsTextIsThePalettesDisabledText)
{
    const QColor gray(150, 140, 160);
    QPalette p = testPalette();
    // Both roles are set, so the expected gray holds whichever of the two the button's style reads
    // for its caption.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, gray);
    p.setColor(QPalette::Disabled, QPalette::WindowText, gray);
    QApplication::setPalette(p);
    program->pump();
    // The caption's inkiest pixel, the one farthest from the face: the text
    // colour itself, or next to it where no pixel is wholly covered.
    auto inkiest = [](const QImage &img) {
        QColor ink = FACE;
        // Below any possible distance, so the first pixel is taken even if it equals the face.
        int farthest = -1;
        // Leaves out the outer three pixels, where the border and bevel would otherwise win as the
        // farthest colour.
        for (int y = 3; y < img.height() - 3; ++y)
            for (int x = 3; x < img.width() - 3; ++x) {
                const QColor c = img.pixelColor(x, y);
                const int d = std::abs(c.red() - FACE.red()) + std::abs(c.green() - FACE.green()) +
                              std::abs(c.blue() - FACE.blue());
                if (d > farthest) {
                    farthest = d;
                    ink = c;
                }
            }
        return ink;
    };
    auto near = [](const QColor &a, const QColor &b) {
        // Allows 24 per channel, since thin smoothed letters may have no pixel of the pure text
        // colour.
        return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
               std::abs(a.blue() - b.blue()) <= 24;
    };
    // The closed pass has to come first: the buttons are disabled until a file is opened, and the
    // second pass opens one.
    for (const bool open : {false, true}) {
        if (open)
            openWav(); // speed control on
        for (int id : {IDC_SPEED_50_BUTTON, IDC_SPEED_NORMAL_BUTTON, IDC_SPEED_OTHER_BUTTON}) {
            ASSERT_EQ(widget(id)->isEnabled(), open) << std::hex << id;
            const QColor ink = inkiest(button(id, false));
            EXPECT_TRUE(near(ink, open ? TEXT : gray))
                << std::hex << id << " open " << open << ": " << ink.name().toStdString();
        }
    }
}

TEST_F(PaintTest, BrushThatCannotBeFreedIsReportedAndTheBackgroundTurnsWhite)
{
    openWav();
    // Establishes that media is open, so that Closed further down can be put down to the error.
    ASSERT_EQ(player.state, PlayState::Stopped);
    // The brush is held by a context, so it cannot be deleted.
    QImage image(4, 4, QImage::Format_RGB32);
    HDC dc = testing_hooks::createImageDC(&image);
    HBRUSH held = panelBrush;
    // An object selected into a device context cannot be deleted, which makes the panel's attempt
    // to replace its brush fail.
    SelectObject(dc, held);
    SendMessage(window(), WM_SYSCOLORCHANGE, 0, 0);
    // Fatal, because the text of box 0 is read next.
    ASSERT_EQ(program->boxes.size(), 1u);
    EXPECT_EQ(program->boxes[0].text,
              "リソースを解放できませんでした。できればLumetaを再起動してください。");
    EXPECT_EQ(player.state, PlayState::Closed) << "the error closes the media";
    EXPECT_EQ(at(panel(), 100, 60), QColor(255, 255, 255));
    EXPECT_EQ(panelBrush, held) << "the controls keep the brush that is still there";
    // Selecting another brush lets go of the held one; from here the panel can delete it.
    SelectObject(dc, GetStockBrush(WHITE_BRUSH));
    testing_hooks::releaseImageDC(dc);

    // Once it can be freed, the next change makes a new one.
    SendMessage(window(), WM_SYSCOLORCHANGE, 0, 0);
    // Still the one box from before: the second change went through without an error, and the
    // background is back to the face colour.
    EXPECT_EQ(program->boxes.size(), 1u);
    EXPECT_EQ(at(panel(), 100, 60), FACE);
}

TEST_F(PaintTest, MovingOneMarkRepaintsOnlyItsStrip)
{
    openWav();
    QWidget *client = clientWidget(window());
    ShowWindow(window(), SW_SHOWNORMAL);
    // The starting marks are painted before the spy is attached, so the regions it collects belong
    // to the move that follows.
    setPositions(true, 3000, 0, 1000, 2000);
    QApplication::processEvents();

    struct Spy : QObject {
        std::vector<QRegion> regions;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                regions.push_back(static_cast<QPaintEvent *>(e)->region());
            return false;
        }
    } spy;
    client->installEventFilter(&spy);
    // Moves From by 100 and leaves Thru where it is.
    setPositions(true, 3000, 0, 1100, 2000);
    QApplication::processEvents();
    client->removeEventFilter(&spy);
    ShowWindow(window(), SW_HIDE);

    ASSERT_FALSE(spy.regions.empty());
    // The repaint may arrive in several events, so their regions are joined before the bounds are
    // checked.
    QRegion all;
    for (const QRegion &r : spy.regions)
        all += r;
    const QRect b = all.boundingRect();
    EXPECT_EQ(b.top(), markTrackRect.top);
    // QRect's bottom and right are the last pixels inside, while RECT's are one past; hence the +
    // 1 here and below.
    EXPECT_EQ(b.bottom() + 1, markTrackRect.bottom);
    // The strip must reach from the old place of the mark to the new one, or a piece of the old
    // stretch would stay on screen.
    EXPECT_LE(b.left(), markToX(1000, 3000, false));
    EXPECT_GE(b.right() + 1, markToX(1100, 3000, true));
    // The move is a thirtieth of the length, so a fifth of the track leaves room for margins yet
    // rules out a repaint of the full track.
    EXPECT_LT(b.width(), (markTrackRect.right - markTrackRect.left) / 5);
}

} // namespace
