// The measurements the sound tests rest on, checked on recordings made up
// here: a seam with a known gap and known frames on both sides must read
// back exactly, or a passing sound test would prove nothing.
#include <gtest/gtest.h>

#include "rig/sound.h"

namespace e2e {
namespace {

using namespace rig;

// Frames first..last-1 of the index file, as the sink would record them.
void appendIndex(std::vector<Frame> &rec, int64_t first, int64_t last)
{
    for (int64_t i = first; i < last; ++i)
        rec.push_back(indexFrame(i));
}

TEST(SoundAnalysis, IndexRunsTellTheCutTheResumeAndTheGap)
{
    struct Case {
        size_t gap;
        int64_t cut, resume;
    };
    for (const Case c : {Case{0, 88200, 44055}, Case{1, 88199, 44100}, Case{300, 88244, 44000}}) {
        SCOPED_TRACE(c.gap);
        std::vector<Frame> rec(500); // leading silence
        appendIndex(rec, 50000, c.cut);
        rec.resize(rec.size() + c.gap);
        appendIndex(rec, c.resume, c.resume + 20000);
        rec.resize(rec.size() + 500);
        const std::vector<IndexRun> runs = indexRuns(rec);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].fileEnd(), c.cut);
        EXPECT_EQ(runs[1].fileStart, c.resume);
        EXPECT_EQ(runs[1].recStart - runs[0].recEnd(), c.gap);
    }
}

TEST(SoundAnalysis, SilenceAndPitchOfASineWithAHole)
{
    std::vector<Frame> rec = sineFrames(1.0, 1000);
    std::fill(rec.begin() + 20000, rec.begin() + 20100, Frame{});
    const Span span = soundSpan(rec);
    EXPECT_EQ(longestSilence(rec, span), 100u);
    EXPECT_NEAR(dominantFrequency(rec, {0, 20000}), 1000.0, 0.5);
}

// At 50 % each file frame is heard twice; a straight fit beside the jump
// finds where the run was cut and where it resumed.
TEST(SoundAnalysis, RampSeamsAtHalfSpeed)
{
    const std::vector<Frame> file = rampFrames(3.0, 1000);
    std::vector<Frame> rec(1000);
    for (int run = 0; run < 3; ++run)
        for (size_t i = 44055 * 2; i < 88200 * 2; ++i)
            rec.push_back(file[i / 2]);
    const std::vector<RampSeam> seams = rampSeams(rec, soundSpan(rec), 50);
    ASSERT_EQ(seams.size(), 2u);
    for (const RampSeam &s : seams) {
        EXPECT_NEAR(s.cutAtSec, 2.0, 0.0001);
        EXPECT_NEAR(s.resumeSec, 44055.0 / RIG_RATE, 0.0001);
    }
    EXPECT_EQ(seams[1].recFrame - seams[0].recFrame, (88200u - 44055u) * 2);
}

} // namespace
} // namespace e2e
