// Pause and resume through the program's own engine, pressed from outside,
// for a WAV and a decoded FLAC: at 100 % the index signal tells whether the
// resume goes on at the very frame after the last one heard; at 50 % a ramp
// tells the file position on each side of the pause's silence.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/encode_audio.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

struct PauseCase {
    const char *name;
    const char *extension;
    const char *encoder; // null: a WAV written as it is
};

void PrintTo(const PauseCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr int PAUSE_MS = 700;
// At 100 % the frames reach the sink unchanged and the server counts what it
// played in whole frames, so the resume is exact: 0 frames off in every run
// measured. Two frames keep the test from hanging on how the sink's mixer
// times the cork; a resume from a whole ms, or from a count taken before the
// cork was done, is off by 70 to 480 frames.
constexpr int64_t RESUME_TOLERANCE_FRAMES = 2;

class PauseTest : public SoundTest, public ::testing::WithParamInterface<PauseCase> {
  protected:
    // A sink with rewinds takes back mixed sound its monitor has already
    // recorded, which would show as frames heard twice that no one heard.
    void SetUp() override
    {
        server.rewinds = false;
        SoundTest::SetUp();
    }

    // The frames as a file of the case's kind.
    std::string fileOf(const std::string &stem, const std::vector<Frame> &frames)
    {
        const PauseCase c = GetParam();
        if (!c.encoder)
            return fixture(stem + "." + c.extension, frames);
        const std::string path = run.dir + "/" + stem + "." + c.extension;
        EXPECT_EQ(rig::encodeAudio(path, c.encoder, RIG_RATE, 2, interleaved(frames)), "") << path;
        return path;
    }

    // Plays file at speed, pauses it from outside after a second of sound
    // and resumes it PAUSE_MS later; the recording once half a second more
    // has been heard.
    std::vector<Frame> pauseAndResume(const std::string &file, unsigned speed)
    {
        writeSettings(run, false, file, 0, 0, speed);
        play(file);
        EXPECT_GE(soundSpan(recordSound(1.0)).size(), RIG_RATE) << "the file was not heard";
        EXPECT_TRUE(postPlayPause(run));
        sleepMs(PAUSE_MS);
        const size_t resumedAfter = recordedFrames(recorder);
        EXPECT_TRUE(postPlayPause(run));
        return recordUntil(
            [&](const std::vector<Frame> &r) {
                return soundSpan(r).end > resumedAfter + RIG_RATE / 2;
            },
            E2E_WAKE_ALLOWANCE_MS + 3000);
    }
};

TEST_P(PauseTest, ResumesAtTheFrameAfterTheLastOneHeard)
{
    const std::vector<Frame> rec = pauseAndResume(fileOf("index", indexFrames(5.0)), 100);

    // The pause is the longest silence between two runs of the index.
    const std::vector<IndexRun> runs = indexRuns(rec);
    ASSERT_GE(runs.size(), 2u) << "the sound did not pause and resume";
    size_t k = 0;
    for (size_t i = 1; i + 1 < runs.size(); ++i)
        if (runs[i + 1].recStart - runs[i].recEnd() > runs[k + 1].recStart - runs[k].recEnd())
            k = i;
    const IndexRun &before = runs[k], &after = runs[k + 1];
    ASSERT_GE(after.recStart - before.recEnd(), static_cast<size_t>(RIG_RATE / 4))
        << "no pause was heard";
    ASSERT_GE(after.length, static_cast<size_t>(RIG_RATE / 4)) << "the sound did not resume";
    // Frames lost at the pause show as a positive offset, frames heard twice
    // as a negative one.
    const int64_t offset = after.fileStart - before.fileEnd();
    EXPECT_LE(std::abs(offset), RESUME_TOLERANCE_FRAMES)
        << "paused after frame " << before.fileEnd() - 1 << ", resumed at frame "
        << after.fileStart;
    RecordProperty("resume_offset_frames", std::to_string(offset));
}

INSTANTIATE_TEST_SUITE_P(Files, PauseTest,
                         ::testing::Values(PauseCase{"Wav", "wav", nullptr},
                                           PauseCase{"Flac", "flac", "flac"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The longest silence inside the sound.
Span longestGap(const std::vector<Frame> &rec)
{
    const Span sound = soundSpan(rec);
    Span best, gap{sound.begin, sound.begin};
    for (size_t i = sound.begin; i < sound.end; ++i) {
        if (!isSilent(rec[i]))
            continue;
        if (gap.end != i)
            gap.begin = i;
        gap.end = i + 1;
        if (gap.size() > best.size())
            best = gap;
    }
    return best;
}

// At 50 % the server resamples, so frames cannot be matched; the ramp on
// the right channel tells the file position on each side of the silence,
// fitted outside the resampler's ringing at its edges.
TEST_P(PauseTest, AtHalfSpeedResumesWhereThePauseCameIn)
{
    const std::vector<Frame> rec = pauseAndResume(fileOf("ramp", rampFrames(5.0, 1000)), 50);
    const Span gap = longestGap(rec);
    ASSERT_GE(gap.size(), static_cast<size_t>(RIG_RATE / 4)) << "no pause was heard";
    constexpr size_t GUARD = 200, FIT = 8000;
    ASSERT_GT(gap.begin, GUARD + FIT);
    ASSERT_GE(soundSpan(rec).end, gap.end + GUARD + FIT) << "the sound did not resume";
    const double pausedSec = rampPositionAt(rec, gap.begin - GUARD - FIT, gap.begin - GUARD,
                                            static_cast<double>(gap.begin), 50);
    const double resumedSec = rampPositionAt(rec, gap.end + GUARD, gap.end + GUARD + FIT,
                                             static_cast<double>(gap.end), 50);
    // What the resampled ramp tells of a position, about 0.2 ms, and the
    // frames the server's resampler had taken in when the cork came: counted
    // as heard, they are never played, and the resume goes on after them
    // (measured 0.25 to 0.47 ms of the file). A resume from the whole ms or
    // from a count taken before the cork was done is off by several ms.
    const double toleranceMs = 0.25 + 0.5;
    EXPECT_NEAR(resumedSec * 1000, pausedSec * 1000, toleranceMs)
        << "paused at " << pausedSec << " s of the file";
    RecordProperty("resume_offset_us", std::to_string((resumedSec - pausedSec) * 1e6));
}

} // namespace
} // namespace e2e
