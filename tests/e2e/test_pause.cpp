// Pause and resume through the program's own engine, pressed from outside: a
// WAV and a decoded FLAC carry the index signal, so the frames on both sides
// of the pause's silence tell whether the resume goes on at the very frame
// after the last one heard.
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

    std::string indexFile(double seconds)
    {
        const PauseCase c = GetParam();
        const std::vector<Frame> frames = indexFrames(seconds);
        if (!c.encoder)
            return fixture(std::string("index.") + c.extension, frames);
        const std::string path = run.dir + "/index." + c.extension;
        std::vector<int16_t> pcm;
        pcm.reserve(frames.size() * 2);
        for (const Frame &f : frames) {
            pcm.push_back(f.left);
            pcm.push_back(f.right);
        }
        EXPECT_EQ(rig::encodeAudio(path, c.encoder, RIG_RATE, 2, pcm), "") << path;
        return path;
    }
};

TEST_P(PauseTest, ResumesAtTheFrameAfterTheLastOneHeard)
{
    const std::string file = indexFile(5.0);
    writeSettings(run, false, file, 0, 0, 100);
    play(file);
    ASSERT_GE(soundSpan(recordSound(1.0)).size(), RIG_RATE) << "the file was not heard";
    ASSERT_TRUE(postPlayPause(run));
    sleepMs(PAUSE_MS);
    const size_t resumedAfter = recordedFrames(recorder);
    ASSERT_TRUE(postPlayPause(run));
    const std::vector<Frame> rec = recordUntil(
        [&](const std::vector<Frame> &r) { return soundSpan(r).end > resumedAfter + RIG_RATE / 2; },
        E2E_WAKE_ALLOWANCE_MS + 3000);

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

} // namespace
} // namespace e2e
