// A scroll bar repaints when its thumb moves on screen, not for every new
// value: the position display sets the seek bar ten times a second.
#include <QApplication>
#include <QEvent>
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
