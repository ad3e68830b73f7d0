// Auto Repeat of From 1.000 s .. Thru 2.000 s through a real sound server: the
// stretch comes back every second of the file with no silence at the seam,
// cut at Thru and resumed at From.
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t FROM_MS = 1000;
constexpr uint32_t THRU_MS = 2000;
constexpr int64_t FROM_FRAME = FROM_MS * RIG_RATE / 1000;
constexpr int64_t THRU_FRAME = THRU_MS * RIG_RATE / 1000;
constexpr int64_t MS_FRAMES = RIG_RATE / 1000; // whole frames in 1 ms
// A run starts 1 ms before From, rounded down to a frame, so it may begin
// up to 1 ms and a frame early.
constexpr int64_t FROM_SLACK = MS_FRAMES + 1;
constexpr size_t MAX_SEAM_GAP = static_cast<size_t>(MS_FRAMES);

// At 100 % the samples reach the sink unchanged, so the index file tells the
// exact frames on both sides of every seam.
TEST_F(SoundTest, RepeatAtNormalSpeedJoinsThruToFromWithoutAGap)
{
    const std::string file = fixture("index.wav", indexFrames(3.0));
    writeSettings(run, true, file, FROM_MS, THRU_MS, 100);
    play(file);
    constexpr size_t SEAMS = 3;
    const std::vector<Frame> rec =
        recordUntil([](const std::vector<Frame> &r) { return indexRuns(r).size() > SEAMS + 1; },
                    E2E_WAKE_ALLOWANCE_MS + 6000);
    const std::vector<IndexRun> runs = indexRuns(rec);
    ASSERT_GT(runs.size(), SEAMS) << "fewer than " << SEAMS << " repeats were heard";

    for (size_t k = 0; k + 1 < runs.size(); ++k) {
        SCOPED_TRACE("seam " + std::to_string(k + 1));
        const IndexRun &before = runs[k], &after = runs[k + 1];
        EXPECT_LE(after.recStart - before.recEnd(), MAX_SEAM_GAP) << "silence at the seam";
        EXPECT_NEAR(static_cast<double>(before.fileEnd()), THRU_FRAME, MS_FRAMES)
            << "cut away from Thru";
        EXPECT_NEAR(static_cast<double>(after.fileStart), FROM_FRAME, FROM_SLACK)
            << "resumed away from From";
        // Every run after the first is one whole period of the stretch.
        if (k > 0) {
            EXPECT_NEAR(static_cast<double>(before.length), THRU_FRAME - FROM_FRAME,
                        FROM_SLACK + MS_FRAMES);
        }
    }
}

// At 50 % the server resamples, so frames cannot be matched; the ramp file's
// right channel still tells the file position on each side of a seam, and
// the sine on the left shows any silence.
TEST_F(SoundTest, RepeatAtHalfSpeedJoinsThruToFromWithoutAGap)
{
    const std::string file = fixture("ramp.wav", rampFrames(3.0, 1000));
    writeSettings(run, true, file, FROM_MS, THRU_MS, 50);
    play(file);
    constexpr size_t SEAMS = 2;
    std::vector<Frame> rec = recordUntil(
        [](const std::vector<Frame> &r) { return rampSeams(r, soundSpan(r), 50).size() >= SEAMS; },
        E2E_WAKE_ALLOWANCE_MS + 12000);
    const Span span = soundSpan(rec);
    const std::vector<RampSeam> seams = rampSeams(rec, span, 50);
    ASSERT_GE(seams.size(), SEAMS)
        << "fewer than " << SEAMS << " repeats were heard in " << span.size()
        << " frames of sound, " << rec.size() << " recorded";

    EXPECT_LE(longestSilence(rec, span), MAX_SEAM_GAP) << "silence while repeating";
    // The marks' 1 ms and a frame, and what the resampled ramp can tell:
    // about 0.2 ms.
    const double msTolerance = 1.0 + 1000.0 / RIG_RATE + 0.25;
    for (size_t k = 0; k < seams.size(); ++k) {
        SCOPED_TRACE("seam " + std::to_string(k + 1));
        EXPECT_NEAR(seams[k].cutAtSec * 1000, THRU_MS, msTolerance) << "cut away from Thru";
        EXPECT_NEAR(seams[k].resumeSec * 1000, FROM_MS, msTolerance) << "resumed away from From";
        if (k > 0) {
            // One second of the file takes two at half speed.
            const double periodMs =
                static_cast<double>(seams[k].recFrame - seams[k - 1].recFrame) * 1000 / RIG_RATE;
            EXPECT_NEAR(periodMs / 2, THRU_MS - FROM_MS, 2 * msTolerance);
        }
    }
}

} // namespace
} // namespace e2e
