// A scroll bar repaints when its thumb moves on screen, not for every new
// value (the position display sets the seek bar ten times a second), and
// then only the thumb's old and new place.
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "tests/support/recording_window.h"

namespace {

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct ScrollRepaintTest : wintest::RecordingWindowTest {
    ScrollRepaintTest() { shape = {"bars", WS_CAPTION, 0, 0, 400, 100}; }
};

TEST_F(ScrollRepaintTest, ANewValueOnTheSamePixelsPaintsNothing)
{
    HWND bar = CreateWindow("scrollbar", "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 10, 300, 16,
                            window, 0x151);
    ASSERT_NE(bar, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    SetScrollRange(bar, SB_CTL, 0, 30000, TRUE);
    SetScrollPos(bar, SB_CTL, 1000, TRUE);
    QApplication::processEvents();

    PaintCounter counter;
    bar->widget->installEventFilter(&counter);
    // Ten steps of 5 ms move the thumb of a 30 s bar by well under a pixel:
    // at most one of them may cross onto the next pixel.
    for (int v = 1005; v <= 1050; v += 5) {
        SetScrollPos(bar, SB_CTL, v, TRUE);
        QApplication::processEvents();
        EXPECT_EQ(GetScrollPos(bar, SB_CTL), v);
    }
    EXPECT_LE(counter.paints, 1);
    // A move that shows is painted.
    for (int v : {5000, 29990, 0}) {
        counter.paints = 0;
        SetScrollPos(bar, SB_CTL, v, TRUE);
        QApplication::processEvents();
        EXPECT_GT(counter.paints, 0) << "to " << v;
    }
    // A new range always shows.
    counter.paints = 0;
    SetScrollRange(bar, SB_CTL, 0, 100, TRUE);
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    bar->widget->removeEventFilter(&counter);
}

} // namespace

// A moving thumb repaints its old and new place, not the whole bar, and the
// bar on screen then looks as if it had been painted whole.
TEST_F(ScrollRepaintTest, AMovingThumbRepaintsItsPlaceAndLooksAsIfPaintedWhole)
{
    HWND bar = CreateWindow("scrollbar", "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 10, 300, 16,
                            window, 0x152);
    ASSERT_NE(bar, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    SetScrollRange(bar, SB_CTL, 0, 30000, TRUE);
    SetScrollPos(bar, SB_CTL, 1000, TRUE);
    QApplication::processEvents();
    QWidget *w = bar->widget;
    ASSERT_TRUE(w->testAttribute(Qt::WA_OpaquePaintEvent)) << "the panel is not repainted beneath";

    struct RegionLog : QObject {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(e)->region();
            return false;
        }
    } log;
    w->installEventFilter(&log);
    // Small steps and a jump, then back towards the start.
    for (int v : {1500, 2000, 2300, 9000, 15000, 14900, 3000, 1}) {
        log.painted = QRegion();
        SetScrollPos(bar, SB_CTL, v, TRUE);
        QApplication::processEvents();
        EXPECT_FALSE(log.painted.isEmpty()) << v;
        EXPECT_LT(log.painted.boundingRect().width(), w->width() / 2) << "to " << v;
        const QImage shown = w->screen()
                                 ->grabWindow(w->window()->winId(), 10, 10, 300, 16)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage whole = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, whole) << "at " << v;
    }
    w->removeEventFilter(&log);
}
