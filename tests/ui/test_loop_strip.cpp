// The open file's loops under the mark strip, read back from images of the
// real main window at ch 16: a bracket under each loop's stretch, the one
// marked now in the stretch's colour, and its name as the tooltip over it.
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPalette>
#include <QToolTip>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/loops.h"
#include "engine/loops.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/ui/panel_palette.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/panel.h"

namespace {

using namespace paintcolors;

struct LoopStripTest : ::testing::Test {
    QPalette saved = QApplication::palette();
    std::optional<rig::Program> program;

    void SetUp() override
    {
        QApplication::setPalette(testPalette());
        testing_hooks::forceTextMetrics(16, 7, 0);
        program.emplace();
        const std::string path = rig::writeTempFile("strip.wav", rig::makePcmWav(8000, 2, 3.0));
        ASSERT_EQ(program->open(path), 0);
        auto &loops = recentFiles[0].loops;
        loops[0] = {true, 300, 900, "Intro"};
        loops[1] = {true, 1200, 2400, "Verse, \xE6\xAD\x8C"};
        loops[3] = {true, 2000, 2900, "Coda"}; // overlaps the verse
        showLoops();
        program->pump();
    }
    void TearDown() override
    {
        program.reset();
        testing_hooks::forceTextMetrics(0, 0, 0);
        QApplication::setPalette(saved);
    }
    QImage panel()
    {
        QImage image;
        testing_hooks::renderClient(program->window, &image, false);
        return image;
    }
    static int xOf(uint32_t ms) { return markToX(ms, player.lengthMs, false); }
    // The colour the bracket of a loop shows at its left end, on every row
    // of the band: the tick reaches up to the strip.
    static QColor leftTick(const QImage &image, uint32_t fromMs)
    {
        return image.pixelColor(xOf(fromMs), loopStripRect().top);
    }
};

TEST_F(LoopStripTest, BracketsSitUnderTheirStretchesAndTheMarkedOneStandsOut)
{
    const RECT strip = loopStripRect();
    ASSERT_GE(strip.top, markTrackRect.bottom);
    ASSERT_GT(strip.bottom - strip.top, 2) << "no room for the brackets";

    program->send(WM_COMMAND, CMD_RECALL_LOOP_BASE + 1);
    QImage image = panel();
    EXPECT_EQ(leftTick(image, 300), DARK);
    EXPECT_EQ(leftTick(image, 1200), ACCENT);
    EXPECT_EQ(leftTick(image, 2000), DARK);
    // Between the intro and the verse, nothing.
    for (int y = strip.top; y < strip.bottom; ++y)
        EXPECT_EQ(image.pixelColor(xOf(1050), y), FACE) << y;
    // Inside the intro: its line, below the strip, not a filled band.
    int lines = 0;
    for (int y = strip.top; y < strip.bottom; ++y)
        lines += image.pixelColor(xOf(600), y) == DARK ? 1 : 0;
    EXPECT_EQ(lines, 1);
    // The verse and the coda overlap: each keeps its own line.
    int verse = -1, coda = -1;
    for (int y = strip.top; y < strip.bottom; ++y) {
        if (image.pixelColor(xOf(1600), y) == ACCENT)
            verse = y;
        if (image.pixelColor(xOf(2700), y) == DARK)
            coda = y;
    }
    ASSERT_GE(verse, 0);
    ASSERT_GE(coda, 0);
    EXPECT_NE(verse, coda);

    // Marks moved off the loop: no bracket is highlighted any more.
    ASSERT_EQ(program->send(UM_SET_FROM, 0, 1300), 0);
    program->pump();
    image = panel();
    EXPECT_EQ(leftTick(image, 1200), DARK);
}

TEST_F(LoopStripTest, TheToolTipNamesTheLoopUnderTheMouse)
{
    QWidget *client = clientWidget(program->window);
    ASSERT_NE(client, nullptr);
    client->window()->show();
    const RECT strip = loopStripRect();
    const auto tipAt = [&](int x, int y) {
        QToolTip::hideText();
        const QPoint at(x, y);
        QHelpEvent help(QEvent::ToolTip, at, client->mapToGlobal(at));
        QApplication::sendEvent(client, &help);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    };
    const int bottom = strip.bottom - 1;
    EXPECT_EQ(tipAt(xOf(600), strip.top), "Intro");
    EXPECT_EQ(tipAt(xOf(1500), bottom), "Verse, \xE6\xAD\x8C");
    EXPECT_EQ(tipAt(xOf(2600), bottom), "Coda");
    // Off the brackets the source names nothing, so no tooltip is shown.
    EXPECT_EQ(loopToolTip(program->window, POINT{xOf(1050), strip.top}), "");    // between loops
    EXPECT_EQ(loopToolTip(program->window, POINT{xOf(600), strip.top - 3}), ""); // the strip
    EXPECT_EQ(loopToolTip(program->window, POINT{xOf(600), strip.bottom}), "");  // the seek bar
    EXPECT_EQ(loopToolTip(program->window, POINT{xOf(600), strip.top}), "Intro");
    client->window()->hide();
}

} // namespace
