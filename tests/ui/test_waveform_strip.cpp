// The waveform under the marks, read back from images of the real main
// window: a burst's columns at full height and silence as the middle row, at
// three font sizes in both views; the part within From..Thru in the brighter
// colour; the position line over it; a scan's progress drawn left to right
// and repainting only its new columns; the whole path from the worker's
// messages to the picture, and the plain strip again after closing.
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/waveform.h"
#include "platform/core/testing.h"
#include "res/messages.h"
#include "rig/program.h"
#include "rig/sound.h"
#include "rig/wav.h"
#include "settings/settings.h"
#include "tests/support/test_env.h"
#include "tests/ui/panel_palette.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

using namespace paintcolors;
// Halfway from the accent to the highlight, rounded up.
const QColor BRIGHT(125, 125, 184);

constexpr uint32_t LENGTH_MS = 2500;

// The envelope of 2.5 s: a quiet stretch (a quarter of full scale) up to
// 1.0 s, a full-scale burst at 1.0 .. 1.5 s, silence after it.
std::vector<wave::EnvelopeSlice> burstEnvelope()
{
    std::vector<wave::EnvelopeSlice> slices(wave::ENVELOPE_SLICES);
    for (uint32_t i = 0; i < 1600; ++i)
        slices[i] = {-8192, 8191};
    for (uint32_t i = 1600; i < 2400; ++i)
        slices[i] = {-32768, 32767};
    return slices;
}

struct WaveformStripTest : ::testing::Test {
    QPalette saved = QApplication::palette();
    std::optional<rig::Program> program;

    void SetUp() override
    {
        QApplication::setPalette(testPalette());
        // The envelopes here are laid in by hand; the worker would race them.
        setenv("LUMETA_NO_WAVEFORM", "1", 1);
        start(16, 7, true);
    }
    void TearDown() override
    {
        program.reset();
        unsetenv("LUMETA_NO_WAVEFORM");
        testing_hooks::forceTextMetrics(0, 0, 0);
        QApplication::setPalette(saved);
    }
    void start(int ch, int cw, bool extended)
    {
        program.reset();
        testing_hooks::forceTextMetrics(ch, cw, 0);
        program.emplace();
        if (settings.extView != extended)
            program->send(WM_COMMAND, CMD_EXTEND_VIEW);
        const std::string path =
            rig::writeTempFile("wave.wav", rig::makePcmWav(8000, 1, LENGTH_MS / 1000.0));
        ASSERT_EQ(program->open(path), 0);
        program->pump();
    }
    // Lays in an envelope of which the first `done` slices have arrived.
    static void layIn(uint32_t done)
    {
        waveform.slices = burstEnvelope();
        waveform.sliceCount = wave::ENVELOPE_SLICES;
        waveform.slicesDone = done;
        waveform.ready = done == wave::ENVELOPE_SLICES;
        InvalidateRect(panelWindow.window, &markTrackRect, TRUE);
    }
    QImage panel()
    {
        QImage image;
        testing_hooks::renderClient(program->window, &image, false);
        return image;
    }
    static int xOf(uint32_t ms) { return markToX(ms, LENGTH_MS, false); }
    static int top() { return markTrackRect.top; }
    static int bottom() { return markTrackRect.bottom - 1; }
    static int middle() { return (markTrackRect.top + markTrackRect.bottom) / 2; }
};

QColor at(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

TEST_F(WaveformStripTest, BurstFillsItsColumnsAndSilenceIsTheMiddleRowAtEveryFontAndView)
{
    struct Case {
        int ch, cw;
        bool extended;
    } cases[] = {{12, 5, false}, {16, 7, false}, {16, 7, true}, {24, 11, true}, {24, 11, false}};
    for (const Case &c : cases) {
        start(c.ch, c.cw, c.extended);
        layIn(wave::ENVELOPE_SLICES);
        // The position out of the way, at the end.
        setPositions(true, LENGTH_MS, LENGTH_MS, 0, 0);
        const QImage img = panel();
        const std::string where = "ch " + std::to_string(c.ch) + (c.extended ? " extended" : "");
        const int height = markTrackRect.bottom - markTrackRect.top;
        ASSERT_GE(height, 6) << where;
        for (int x = xOf(1000) + 1; x < xOf(1500); ++x) {
            EXPECT_EQ(at(img, x, top()), DARK) << where << " burst at " << x;
            EXPECT_EQ(at(img, x, bottom()), DARK) << where << " burst at " << x;
        }
        for (int x = xOf(1600); x < xOf(2400); ++x) {
            EXPECT_EQ(at(img, x, middle()), DARK) << where << " silence at " << x;
            EXPECT_EQ(at(img, x, middle() - 1), FACE) << where << " silence at " << x;
            EXPECT_EQ(at(img, x, middle() + 1), FACE) << where << " silence at " << x;
        }
        // The quiet part reaches a quarter of the way out, scaled to the
        // burst: neither the edges nor just the middle.
        const int quiet = xOf(500);
        EXPECT_EQ(at(img, quiet, top()), FACE) << where;
        EXPECT_EQ(at(img, quiet, bottom()), FACE) << where;
        EXPECT_EQ(at(img, quiet, middle() - height / 8), DARK) << where;
        // The strip's sunken edge is untouched.
        EXPECT_EQ(at(img, markTrackRect.left - 1, middle()), DARK) << where;
        EXPECT_EQ(at(img, markTrackRect.right, middle()), LIGHT) << where;
    }
}

TEST_F(WaveformStripTest, StretchIsBrighterAndThePositionLineStandsOutInAndOutOfIt)
{
    layIn(wave::ENVELOPE_SLICES);
    struct Case {
        uint32_t positionMs;
        QColor line;
    } cases[] = {{1300, LIGHT}, {2200, LIGHT}, {600, TEXT}, {1100, TEXT}};
    for (const Case &c : cases) {
        setPositions(true, LENGTH_MS, c.positionMs, 1200, 2300);
        const QImage img = panel();
        const int from = markToX(1200, LENGTH_MS, true);
        const int thru = markToX(2300, LENGTH_MS, false);
        for (int x = from; x < thru; ++x) {
            // The column of 1.5 s holds the burst's end and the silence.
            if (x == xOf(c.positionMs) || x == xOf(1500))
                continue;
            const bool burst = x < xOf(1500);
            EXPECT_EQ(at(img, x, top()), burst ? BRIGHT : ACCENT) << "in the stretch at " << x;
            EXPECT_EQ(at(img, x, middle()), BRIGHT) << "in the stretch at " << x;
        }
        EXPECT_EQ(at(img, xOf(1100), top()), c.positionMs == 1100 ? TEXT : DARK);
        for (int y = top(); y <= bottom(); ++y)
            EXPECT_EQ(at(img, xOf(c.positionMs), y), c.line) << "position " << c.positionMs;
    }
}

TEST_F(WaveformStripTest, ProgressDrawsLeftToRightAndRepaintsOnlyItsNewColumns)
{
    setPositions(true, LENGTH_MS, LENGTH_MS, 0, 0);
    layIn(1000);
    QImage img = panel();
    EXPECT_EQ(at(img, xOf(400), middle()), DARK) << "arrived";
    EXPECT_EQ(at(img, xOf(800), middle()), FACE) << "not yet";
    EXPECT_EQ(at(img, xOf(2000), middle()), FACE) << "not yet";

    std::vector<testing_hooks::Invalidation> seen;
    testing_hooks::recordInvalidations(&seen);
    // More of the quiet part: its columns only.
    waveform.slicesDone = 1400;
    showWaveformProgress(1000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].whole);
    EXPECT_LE(seen[0].rect.left, xOf(625));
    EXPECT_GT(seen[0].rect.left, xOf(600));
    EXPECT_GE(seen[0].rect.right, xOf(875));
    EXPECT_LT(seen[0].rect.right, xOf(900));
    EXPECT_EQ(seen[0].rect.top, markTrackRect.top);
    EXPECT_EQ(seen[0].rect.bottom, markTrackRect.bottom);
    // The burst raises the peak: everything drawn so far shrinks with it.
    seen.clear();
    waveform.slicesDone = 2000;
    showWaveformProgress(1400);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rect.left, markTrackRect.left);
    EXPECT_EQ(seen[0].rect.right, markTrackRect.right);
    testing_hooks::recordInvalidations(nullptr);

    img = panel();
    EXPECT_EQ(at(img, xOf(1100), top()), DARK) << "the burst so far";
    EXPECT_EQ(at(img, xOf(1400), middle()), FACE) << "not yet";
}

TEST_F(WaveformStripTest, PositionMovesRepaintTwoColumnsAndNoneWithoutAWaveform)
{
    setPositions(true, LENGTH_MS, 1000, 0, 0);
    std::vector<testing_hooks::Invalidation> seen;
    testing_hooks::recordInvalidations(&seen);
    setPositions(true, LENGTH_MS, 1300, 0, 0);
    EXPECT_TRUE(seen.empty()) << "no waveform: the strip as it always was";

    layIn(wave::ENVELOPE_SLICES);
    seen.clear();
    setPositions(true, LENGTH_MS, 1000, 0, 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rect.left, xOf(1300));
    EXPECT_EQ(seen[1].rect.left, xOf(1000));
    for (const auto &inv : seen) {
        EXPECT_EQ(inv.rect.right - inv.rect.left, 1);
        EXPECT_EQ(inv.rect.top, markTrackRect.top);
        EXPECT_EQ(inv.rect.bottom, markTrackRect.bottom);
    }
    // Within the same column nothing needs repainting.
    seen.clear();
    setPositions(true, LENGTH_MS, 1001, 0, 0);
    EXPECT_TRUE(seen.empty());
    testing_hooks::recordInvalidations(nullptr);
}

// Delivers what the worker posts until the waveform is complete.
bool pumpUntilReady(rig::Program &program)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        program.pump();
        if (waveform.ready)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(WaveformStripTest, ScannedFileIsDrawnAndClosingLeavesThePlainStrip)
{
    unsetenv("LUMETA_NO_WAVEFORM");
    // 2.5 s: silence, a full-scale square at 1.0 .. 1.5 s, silence.
    std::vector<rig::Frame> frames(static_cast<size_t>(2.5 * rig::RIG_RATE));
    for (size_t f = rig::RIG_RATE; f < rig::RIG_RATE * 3 / 2; ++f)
        frames[f].left = frames[f].right = ((f / 20) % 2) != 0 ? 32767 : -32768;
    const std::string path = testenv::makeTempDir() + "/burst.wav";
    ASSERT_TRUE(testenv::writeFile(path, rig::wavOf(frames)));
    ASSERT_EQ(program->open(path), 0);
    ASSERT_TRUE(pumpUntilReady(*program));
    const uint32_t length = player.lengthMs;
    ASSERT_EQ(length, 2500u);

    // A new file's stretch is the whole of it.
    ASSERT_EQ(player.thruMs, length);
    QImage img = panel();
    EXPECT_EQ(at(img, xOf(1250), top()), BRIGHT);
    EXPECT_EQ(at(img, xOf(1250), bottom()), BRIGHT);
    EXPECT_EQ(at(img, xOf(2000), top()), ACCENT);
    EXPECT_EQ(at(img, xOf(2000), middle()), BRIGHT);
    EXPECT_EQ(at(img, xOf(0), top()), LIGHT) << "the position line at the start";

    ASSERT_TRUE(closeMedia());
    program->pump();
    img = panel();
    for (int x = markTrackRect.left; x < markTrackRect.right; ++x)
        EXPECT_EQ(at(img, x, middle()), FACE) << x;
}

} // namespace
