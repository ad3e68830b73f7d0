// Compressed files through the MCI waveform-audio device (speed control off):
// an MP3, a FLAC and an Ogg file made here are heard, pause and resume where
// they paused, repeat From..Thru, report their length in whole frames, and
// play at the file's own volume.
//
// The files carry a sweep that rises an octave a second, so the pitch heard
// at any moment tells the file position: position = log2(pitch / start).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/encode_audio.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

struct Format {
    const char *name;
    const char *extension;
    const char *encoder;
};

void PrintTo(const Format &f, std::ostream *os)
{
    *os << f.name;
}

const Format FORMATS[] = {
    {"Mp3", "mp3", "libmp3lame"},
    {"Flac", "flac", "flac"},
    {"Ogg", "ogg", "libvorbis"},
};

constexpr uint16_t CHANNELS = 2;

// The settings a run starts with: speed control off, so every file goes to
// the MCI device; the one remembered file at its own volume (low word left).
void writeMciSettings(const LumetaRun &run, const std::string &file, uint32_t volume = 0xFFFFFFFF)
{
    std::ofstream out(run.settingsPath());
    char levels[16];
    std::snprintf(levels, sizeof levels, "%08X", volume);
    out << "[Lumeta]\nRepeat=0\nSpeedCtrl=0\nResumeVol=1\n"
        << "[File0]\nPath=" << file << "\nFrom=0\nThru=0\nSpeed=100\nOther=0\nVolume=" << levels
        << "\n";
}

// The file position (seconds) a sweep from `fromHz` has at pitch `hz`.
double sweepPosition(double hz, double fromHz)
{
    return std::log2(hz / fromHz);
}

// Pitch of a stretch with no silence in it, or 0.
double pitchOf(const std::vector<Frame> &rec, size_t begin, size_t end)
{
    if (end > rec.size() || begin >= end)
        return 0;
    for (size_t i = begin; i < end; ++i)
        if (isSilent(rec[i]))
            return 0;
    return dominantFrequency(rec, {begin, end});
}

// The longest silence inside the sound, where it begins and ends.
Span longestGap(const std::vector<Frame> &rec)
{
    const Span sound = soundSpan(rec);
    Span best, run{sound.begin, sound.begin};
    for (size_t i = sound.begin; i < sound.end; ++i) {
        if (isSilent(rec[i])) {
            if (run.end != i)
                run.begin = i;
            run.end = i + 1;
            if (run.size() > best.size())
                best = run;
        }
    }
    return best;
}

// Where the sweep jumps back: the pitch of the last window before the jump
// and of the first after it, in windows of 10 ms that hold no silence.
struct Jump {
    size_t recFrame = 0;
    double beforeHz = 0;
    double afterHz = 0;
};

std::vector<Jump> sweepJumps(const std::vector<Frame> &rec)
{
    constexpr size_t WINDOW = RIG_RATE / 100;
    struct Window {
        size_t at;
        double hz;
    };
    std::vector<Window> track;
    const Span sound = soundSpan(rec);
    for (size_t at = sound.begin; at + WINDOW <= sound.end; at += WINDOW)
        if (const double hz = pitchOf(rec, at, at + WINDOW); hz > 0)
            track.push_back({at, hz});
    // The sweep only rises, by 0.7 % a window: any fall is a jump, and a
    // window that straddles the jump falls part of the way.
    std::vector<Jump> jumps;
    for (size_t k = 0; k + 1 < track.size();) {
        if (track[k + 1].hz >= track[k].hz * 0.995) {
            ++k;
            continue;
        }
        size_t last = k + 1;
        while (last + 1 < track.size() && track[last + 1].hz < track[last].hz * 0.995)
            ++last;
        jumps.push_back({track[last].at, track[k].hz, track[last].hz});
        k = last;
    }
    return jumps;
}

class MciAudioTest : public SoundTest, public ::testing::WithParamInterface<Format> {
  protected:
    // A file of the sweep in this test's format; its length in frames.
    std::string sweepFile(double seconds, double fromHz, uint64_t *frames = nullptr)
    {
        const Format f = GetParam();
        const auto n = static_cast<uint64_t>(seconds * RIG_RATE);
        const std::string path = run.dir + "/sweep." + f.extension;
        const std::string error = rig::encodeAudio(path, f.encoder, RIG_RATE, CHANNELS,
                                                   rig::sweepFrames(RIG_RATE, CHANNELS, n, fromHz));
        EXPECT_EQ(error, "");
        if (frames)
            *frames = n;
        return path;
    }
};

// Heard from its start, and told to other programs in whole frames: the
// length in ms is what the file's frames give, rounded down.
TEST_P(MciAudioTest, PlaysAudiblyAndReportsItsLength)
{
    constexpr double FROM_HZ = 400;
    uint64_t frames = 0;
    // A length that is no whole number of ms.
    const std::string file = sweepFile(2.0 + 25.0 / RIG_RATE, FROM_HZ, &frames);
    writeMciSettings(run, file);
    play(file);
    const std::vector<Frame> rec = recordSound(0.5);
    const Span sound = soundSpan(rec);
    ASSERT_GE(sound.size(), RIG_RATE / 2) << "the file was not heard";
    // The idle sink may lose the very start; the sweep is near its beginning.
    const double hz = pitchOf(rec, sound.begin + RIG_RATE / 100, sound.begin + RIG_RATE / 20);
    EXPECT_LT(sweepPosition(hz, FROM_HZ), 0.5) << hz << " Hz";
    EXPECT_EQ(sendToLumeta(run, &server, "get-length"),
              std::optional<std::string>(std::to_string(frames * 1000 / RIG_RATE)));
}

// Pause and resume from outside: the sound stops, and goes on where it
// stopped rather than at the start.
TEST_P(MciAudioTest, ResumesWherePaused)
{
    constexpr double FROM_HZ = 300;
    const std::string file = sweepFile(4.0, FROM_HZ);
    writeMciSettings(run, file);
    play(file);
    ASSERT_GE(soundSpan(recordSound(1.0)).size(), RIG_RATE) << "the file was not heard";
    ASSERT_TRUE(postPlayPause(run));
    sleepMs(1000);
    const size_t resumedAfter = recordedFrames(recorder);
    ASSERT_TRUE(postPlayPause(run));
    const std::vector<Frame> rec = recordUntil(
        [&](const std::vector<Frame> &r) { return soundSpan(r).end > resumedAfter + RIG_RATE / 2; },
        E2E_WAKE_ALLOWANCE_MS + 3000);
    const Span gap = longestGap(rec);
    ASSERT_GE(gap.size(), RIG_RATE / 2) << "the sound did not pause";
    ASSERT_GT(soundSpan(rec).end, gap.end + RIG_RATE / 10) << "the sound did not resume";

    // 40 ms on each side, 5 ms away from the edges where a partial cycle
    // may be; each pitch is the position at its window's middle.
    constexpr size_t EDGE = RIG_RATE / 200, WINDOW = RIG_RATE / 25;
    const double beforeHz = pitchOf(rec, gap.begin - EDGE - WINDOW, gap.begin - EDGE);
    const double afterHz = pitchOf(rec, gap.end + EDGE, gap.end + EDGE + WINDOW);
    ASSERT_GT(beforeHz, 0);
    ASSERT_GT(afterHz, 0);
    const double halfWindowSec = (EDGE + WINDOW / 2.0) / RIG_RATE;
    const double pausedAt = sweepPosition(beforeHz, FROM_HZ) + halfWindowSec;
    const double resumedAt = sweepPosition(afterHz, FROM_HZ) - halfWindowSec;
    EXPECT_GT(pausedAt, 0.8);
    // The position comes from what the server reports heard, so what it
    // held when the pause came is neither heard twice nor skipped: a
    // lost or repeated buffer (100 ms) shows.
    EXPECT_NEAR(resumedAt, pausedAt, 0.03)
        << "paused at " << beforeHz << " Hz, resumed at " << afterHz << " Hz";
}

// Marks and Auto Repeat set from outside while the file plays: the stretch
// From 3 s .. Thru 4 s is heard again and again.
TEST_P(MciAudioTest, RepeatsFromThruSetWhilePlaying)
{
    constexpr double FROM_HZ = 200;
    constexpr double FROM_SEC = 3.0, THRU_SEC = 4.0;
    const std::string file = sweepFile(6.0, FROM_HZ);
    writeMciSettings(run, file);
    play(file);
    ASSERT_TRUE(waitForInstance(run, &server, 5000));
    EXPECT_EQ(sendToLumeta(run, &server, "set-repeat", "1"), std::optional<std::string>("0"));
    EXPECT_EQ(sendToLumeta(run, &server, "set-from", "3000"), std::optional<std::string>("0"));
    EXPECT_EQ(sendToLumeta(run, &server, "set-thru", "4000"), std::optional<std::string>("0"));
    constexpr size_t JUMPS = 2;
    const std::vector<Frame> rec =
        recordUntil([](const std::vector<Frame> &r) { return sweepJumps(r).size() >= JUMPS; },
                    E2E_WAKE_ALLOWANCE_MS + 9000);
    const std::vector<Jump> jumps = sweepJumps(rec);
    ASSERT_GE(jumps.size(), JUMPS) << "the stretch was not heard again";
    // The windows' 10 ms, and one more for a window that straddles a jump.
    constexpr double TOLERANCE_SEC = 0.03;
    for (size_t k = 0; k < jumps.size(); ++k) {
        SCOPED_TRACE("jump " + std::to_string(k + 1));
        EXPECT_NEAR(sweepPosition(jumps[k].beforeHz, FROM_HZ), THRU_SEC, TOLERANCE_SEC)
            << "cut away from Thru";
        EXPECT_NEAR(sweepPosition(jumps[k].afterHz, FROM_HZ), FROM_SEC, TOLERANCE_SEC)
            << "resumed away from From";
        if (k > 0) {
            const double periodSec =
                static_cast<double>(jumps[k].recFrame - jumps[k - 1].recFrame) / RIG_RATE;
            EXPECT_NEAR(periodSec, THRU_SEC - FROM_SEC, 0.1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MciAudioTest, ::testing::ValuesIn(FORMATS),
                         [](const auto &info) { return std::string(info.param.name); });

struct VolumeCase {
    const char *name;
    uint32_t levels; // low word left
    double leftScale;
    double rightScale;
};

void PrintTo(const VolumeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MciVolumeTest : public SoundTest, public ::testing::WithParamInterface<VolumeCase> {};

double rmsOf(const std::vector<Frame> &rec, Span span, bool left)
{
    double sum = 0;
    for (size_t i = span.begin; i < span.end; ++i) {
        const double v = left ? rec[i].left : rec[i].right;
        sum += v * v;
    }
    return span.size() ? std::sqrt(sum / static_cast<double>(span.size())) : 0;
}

// The file's own volume is set on the device the MCI reports after the
// device has opened its stream; the sound heard is scaled by it, each side
// on its own.
TEST_P(MciVolumeTest, FileIsHeardAtItsOwnVolume)
{
    const VolumeCase c = GetParam();
    const std::string file = run.dir + "/sweep.flac";
    const auto n = static_cast<uint64_t>(3.0 * RIG_RATE);
    ASSERT_EQ(rig::encodeAudio(file, "flac", RIG_RATE, CHANNELS,
                               rig::sweepFrames(RIG_RATE, CHANNELS, n, 300)),
              "");
    writeMciSettings(run, file, c.levels);
    play(file);
    const std::vector<Frame> rec = recordSound(1.0);
    Span span = soundSpan(rec);
    ASSERT_GE(span.size(), RIG_RATE) << "the file was not heard";
    span.begin += RIG_RATE / 10;
    span.end -= RIG_RATE / 10;
    // The sweep's sine at 16000 of full scale.
    const double fullRms = 16000 / std::sqrt(2.0);
    EXPECT_NEAR(rmsOf(rec, span, true) / fullRms, c.leftScale, 0.05);
    EXPECT_NEAR(rmsOf(rec, span, false) / fullRms, c.rightScale, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Levels, MciVolumeTest,
                         ::testing::Values(VolumeCase{"Full", 0xFFFFFFFF, 1.0, 1.0},
                                           VolumeCase{"Quarter", 0x40004000, 0.25, 0.25},
                                           VolumeCase{"RightQuarter", 0x4000FFFF, 1.0, 0.25}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
