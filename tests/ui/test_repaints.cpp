// What a change of the shown position repaints, counted by the widgets'
// paint events on the shown window: nothing at all when no pixel changes,
// and otherwise only the Now label, the seek bar when its thumb moves and
// the two columns of the strip that the position line leaves and takes.
#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/player.h"
#include "engine/waveform.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

constexpr uint32_t LENGTH_MS = 20000;

struct Painted {
    int paints = 0;
    QRegion region;
};

// Every paint event of the application, by widget.
struct PaintLog : QObject {
    std::map<QWidget *, Painted> byWidget;
    bool eventFilter(QObject *target, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && target->isWidgetType()) {
            Painted &p = byWidget[static_cast<QWidget *>(target)];
            ++p.paints;
            p.region += static_cast<QPaintEvent *>(e)->region();
        }
        return false;
    }
};

struct RepaintTest : ::testing::Test {
    std::optional<rig::Program> program;
    PaintLog log;

    void SetUp() override
    {
        // The envelope is laid in by hand; the worker would race it.
        setenv("LUMETA_NO_WAVEFORM", "1", 1);
        program.emplace();
        const std::string path =
            rig::writeTempFile("repaint.wav", rig::makePcmWav(8000, 1, LENGTH_MS / 1000.0));
        ASSERT_EQ(program->open(path), 0);
        // A waveform, so that the strip shows the position line.
        waveform.slices.assign(wave::ENVELOPE_SLICES, wave::EnvelopeSlice{-8192, 8191});
        waveform.sliceCount = wave::ENVELOPE_SLICES;
        waveform.slicesDone = wave::ENVELOPE_SLICES;
        waveform.ready = true;
        ShowWindow(program->window, SW_SHOWNORMAL);
        program->pump();
        show(1000);
        flush();
        qApp->installEventFilter(&log);
    }
    void TearDown() override
    {
        qApp->removeEventFilter(&log);
        program.reset();
        unsetenv("LUMETA_NO_WAVEFORM");
    }
    // What the display's timer does with a new heard position.
    static void show(uint32_t ms) { setPositions(false, LENGTH_MS, ms, 0, 0); }
    // Lets Qt carry out the repaints asked for.
    static void flush()
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }
    QWidget *control(int id) const { return GetDlgItem(program->window, id)->widget; }
    QWidget *panel() const { return clientWidget(program->window); }
    static QRect columnOf(uint32_t ms)
    {
        const RECT r = positionLineRect(ms, LENGTH_MS);
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
};

TEST_F(RepaintTest, AShownPositionThatChangesNoPixelPaintsNothing)
{
    // The same hundredth on the label, the same column of the strip, and a
    // thumb that moves by far less than a pixel.
    struct Case {
        uint32_t fromMs, toMs;
    } cases[] = {{1000, 1000}, {1001, 1004}, {1011, 1019}};
    for (const Case &c : cases) {
        show(c.fromMs);
        flush();
        ASSERT_EQ(formatTime(c.fromMs), formatTime(c.toMs));
        ASSERT_EQ(columnOf(c.fromMs), columnOf(c.toMs));
        log.byWidget.clear();
        show(c.toMs);
        flush();
        for (const auto &[widget, painted] : log.byWidget)
            ADD_FAILURE() << widget->metaObject()->className() << " painted " << painted.paints
                          << " times from " << c.fromMs << " to " << c.toMs;
    }
}

TEST_F(RepaintTest, AMovingPositionRepaintsOnlyTheNowLabelTheThumbAndTheLinesColumns)
{
    struct Case {
        uint32_t fromMs, toMs;
        bool lineMoves;
    } cases[] = {
        {1000, 1010, false}, // a hundredth on: the label alone
        {1000, 1500, true},
        {2000, 9000, true}, // columns far apart: two columns, not the span between
        {9000, 8000, true},
    };
    for (const Case &c : cases) {
        show(c.fromMs);
        flush();
        ASSERT_EQ(columnOf(c.fromMs) != columnOf(c.toMs), c.lineMoves);
        log.byWidget.clear();
        show(c.toMs);
        flush();
        const std::string where = std::to_string(c.fromMs) + " to " + std::to_string(c.toMs);
        EXPECT_EQ(log.byWidget[control(IDC_NOW_VALUE)].paints, 1) << where;
        EXPECT_LE(log.byWidget[control(IDC_SEEK_BAR)].paints, 1) << where;
        const QRegion lines = QRegion(columnOf(c.fromMs)) + columnOf(c.toMs);
        const Painted &strip = log.byWidget[panel()];
        if (c.lineMoves)
            EXPECT_EQ(strip.region, lines) << where;
        else
            EXPECT_EQ(strip.paints, 0) << where;
        for (const auto &[widget, painted] : log.byWidget)
            if (painted.paints && widget != control(IDC_NOW_VALUE) &&
                widget != control(IDC_SEEK_BAR) && widget != panel())
                ADD_FAILURE() << widget->metaObject()->className() << " painted " << painted.paints
                              << " times, " << where;
    }
}

} // namespace
