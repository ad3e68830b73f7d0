// Compressed files through the program's own engine (speed control on): made
// here from generated signals, they sound at the scaled pitch, repeat
// From..Thru without a gap, cut at Thru and resumed at From, and the same
// marks give the same samples each time the file is opened.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/encode_audio.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

struct Codec {
    const char *name;
    const char *extension;
    const char *encoder;
};

void PrintTo(const Codec &c, std::ostream *os)
{
    *os << c.name;
}

const Codec FLAC = {"Flac", "flac", "flac"};
const Codec MP3 = {"Mp3", "mp3", "libmp3lame"};
const Codec OGG = {"Ogg", "ogg", "libvorbis"};

constexpr uint32_t FROM_MS = 1000;
constexpr uint32_t THRU_MS = 2000;
constexpr int64_t MS_FRAMES = RIG_RATE / 1000;
constexpr size_t MAX_SEAM_GAP = static_cast<size_t>(MS_FRAMES);

// Encodes frames into name in the run's directory, in the codec's format.
std::string encoded(const LumetaRun &run, const Codec &c, const std::string &stem,
                    const std::vector<Frame> &frames)
{
    const std::string path = run.dir + "/" + stem + "." + c.extension;
    EXPECT_EQ(rig::encodeAudio(path, c.encoder, RIG_RATE, 2, interleaved(frames)), "") << path;
    return path;
}

class DecodedPitchTest : public SoundTest, public ::testing::WithParamInterface<Codec> {};

// The speed scales the decoded PCM's rate as a WAV's: a 1000 Hz tone comes
// out at 500 Hz at half speed, with no gap.
TEST_P(DecodedPitchTest, HalfSpeedSoundsAtHalfThePitch)
{
    const std::string file = encoded(run, GetParam(), "sine", sineFrames(3.0, 1000));
    writeSettings(run, false, file, 0, 0, 50);
    play(file);
    const std::vector<Frame> rec = recordSound(1.0);
    Span span = soundSpan(rec);
    ASSERT_GE(span.size(), RIG_RATE) << "less than a second of sound reached the sink";
    span.begin += RIG_RATE / 20;
    span.end -= RIG_RATE / 20;
    EXPECT_NEAR(dominantFrequency(rec, span), 500.0, 5.0);
    EXPECT_LE(longestSilence(rec, span), 2u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodedPitchTest, ::testing::Values(FLAC, MP3, OGG),
                         [](const auto &info) { return std::string(info.param.name); });

struct RepeatCase {
    Codec codec;
    unsigned speed;
    // What the ramp tells of a position: about 0.2 ms through the resampler,
    // and a lossy codec's noise on top (MP3 measured 0.3 ms at 100 %).
    double rampMs;
};

void PrintTo(const RepeatCase &c, std::ostream *os)
{
    *os << c.codec.name << " at " << c.speed << " %";
}

class DecodedRepeatTest : public SoundTest, public ::testing::WithParamInterface<RepeatCase> {};

// The ramp's right channel tells the file position on each side of a seam;
// a lossy codec keeps a slow ramp well (its noise is a few steps of 0.1 ms),
// and the sine on the left shows any silence.
TEST_P(DecodedRepeatTest, RepeatJoinsThruToFromWithoutAGap)
{
    const RepeatCase c = GetParam();
    const std::string file = encoded(run, c.codec, "ramp", rampFrames(3.0, 1000));
    writeSettings(run, true, file, FROM_MS, THRU_MS, c.speed);
    play(file);
    constexpr size_t SEAMS = 2;
    std::vector<Frame> rec = recordUntil(
        [&](const std::vector<Frame> &r) {
            return rampSeams(r, soundSpan(r), c.speed).size() >= SEAMS;
        },
        E2E_WAKE_ALLOWANCE_MS + static_cast<int>(6 * 100000 / c.speed / 100) * 100 + 2000);
    const Span span = soundSpan(rec);
    const std::vector<RampSeam> seams = rampSeams(rec, span, c.speed);
    ASSERT_GE(seams.size(), SEAMS)
        << "fewer than " << SEAMS << " repeats were heard in " << span.size() << " frames of sound";
    EXPECT_LE(longestSilence(rec, span), MAX_SEAM_GAP) << "silence while repeating";
    // A run is cut at Thru itself, within 1 ms, and starts 1 ms before From
    // rounded down to a frame, as a WAV's does.
    const double cutTolerance = std::max(1.0, c.rampMs);
    const double resumeTolerance = 1.0 + 1000.0 / RIG_RATE + c.rampMs;
    for (size_t k = 0; k < seams.size(); ++k) {
        SCOPED_TRACE("seam " + std::to_string(k + 1));
        EXPECT_NEAR(seams[k].cutAtSec * 1000, THRU_MS, cutTolerance) << "cut away from Thru";
        EXPECT_NEAR(seams[k].resumeSec * 1000, FROM_MS, resumeTolerance)
            << "resumed away from From";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodedRepeatTest,
                         ::testing::Values(RepeatCase{FLAC, 100, 0.25}, RepeatCase{FLAC, 50, 0.25},
                                           RepeatCase{MP3, 100, 0.6}, RepeatCase{MP3, 50, 0.6}),
                         [](const auto &info) {
                             return std::string(info.param.codec.name) + "Speed" +
                                    std::to_string(info.param.speed);
                         });

// FLAC is lossless, so it carries the index signal: every seam is told to
// the frame. Closed and opened again with the same marks, the file repeats
// exactly the same frames.
TEST_F(SoundTest, AReopenedFlacRepeatsTheSameFramesToTheFrame)
{
    constexpr int64_t FROM_FRAME = FROM_MS * RIG_RATE / 1000;
    constexpr int64_t THRU_FRAME = THRU_MS * RIG_RATE / 1000;
    std::string file = encoded(run, FLAC, "index", indexFrames(3.0));
    const std::string bytes = readFile(file);
    struct Stretch {
        int64_t first, end;
    };
    std::vector<Stretch> heard[2];
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("opening " + std::to_string(pass + 1));
        if (pass == 1) {
            // A new run with its own directory: the same file copied there.
            finishRun(run);
            stopRecorder(recorder);
            run = LumetaRun{};
            recorder = Recorder{};
            ASSERT_TRUE(prepareRun(run));
            file = run.dir + "/index.flac";
            ASSERT_TRUE(writeFile(file, bytes));
        }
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
            EXPECT_NEAR(static_cast<double>(after.fileStart), FROM_FRAME, MS_FRAMES + 1)
                << "resumed away from From";
            // The first run may have lost its start while the sink woke.
            if (k > 0)
                heard[pass].push_back({before.fileStart, before.fileEnd()});
        }
    }
    ASSERT_FALSE(heard[0].empty());
    ASSERT_FALSE(heard[1].empty());
    for (const auto &pass : heard)
        for (const Stretch &s : pass) {
            EXPECT_EQ(s.first, heard[0][0].first);
            EXPECT_EQ(s.end, heard[0][0].end);
        }
}

struct BrokenCase {
    const char *name;
    const char *file;
};

void PrintTo(const BrokenCase &c, std::ostream *os)
{
    *os << c.file;
}

class BrokenFileTest : public SoundTest, public ::testing::WithParamInterface<BrokenCase> {};

// A file the decoder cannot read is refused: the program answers that no
// media is open, and nothing is heard.
TEST_P(BrokenFileTest, IsRefusedAndLeavesNothingOpen)
{
    const BrokenCase c = GetParam();
    const std::string path = run.dir + "/" + c.file;
    std::vector<uint8_t> bytes;
    if (std::string(c.name) == "Noise") {
        uint32_t x = 2024;
        bytes.resize(8192);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    } else if (std::string(c.name) == "Truncated") {
        const std::string whole = readFile(encoded(run, OGG, "whole", sineFrames(2.0, 1000)));
        bytes.assign(whole.begin(), whole.begin() + std::min<size_t>(whole.size(), 300));
    }
    ASSERT_TRUE(writeFile(path, bytes));
    writeSettings(run, false, path);
    play(path);
    ASSERT_TRUE(waitForInstance(run, &server, 10000)) << "the program did not come up";
    EXPECT_EQ(sendToLumeta(run, &server, "get-length"), std::optional<std::string>("0"));
    sleepMs(1000);
    EXPECT_TRUE(soundSpan(loadRaw(recorder.path)).size() == 0) << "something was heard";
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenFileTest,
                         ::testing::Values(BrokenCase{"Noise", "noise.mp3"},
                                           BrokenCase{"Empty", "empty.flac"},
                                           BrokenCase{"Truncated", "cut.ogg"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
