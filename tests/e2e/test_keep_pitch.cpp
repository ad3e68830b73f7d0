// Keep Pitch through a real sound server: a tone slowed down or sped up with
// the pitch kept still sounds at its own frequency and stays clean, a repeat
// of From..Thru at half speed joins without a gap, and with the option off
// the speed takes the pitch with it as before.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/player.h"
#include "engine/stream.h"
#include "platform/core/testing.h"
#include "platform/wave/waveout.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr double TONE_HZ = 1000.0;
// The start of a stretched stream ramps in; measure past it.
constexpr size_t SETTLE = RIG_RATE / 5;
constexpr size_t MAX_SEAM_GAP = RIG_RATE / 1000; // 1 ms

// The sinks a user's desktop may have: one that rewinds mixes a stream that
// starts into the sound it has already rendered, one without only reads in
// time. (A monitor recorded at a long latency on a sink that rewinds misses
// much of what was played, so the recordings here are at a short one; the
// pace on a sink at rest is checked without a recorder, further down.)
struct SinkCase {
    const char *name;
    bool rewinds;
    int latencyMs;
};
const SinkCase SINKS[] = {{"Rewinding", true, 10}, {"NotRewinding", false, 10}};

void PrintTo(const SinkCase &sink, std::ostream *os)
{
    *os << sink.name;
}

// Fixtures on each kind of sink.
class SinkTest : public SoundTest {
  protected:
    void useSink(const SinkCase &sink)
    {
        server.rewinds = sink.rewinds;
        recorder.latencyMs = sink.latencyMs;
    }
};

struct PitchCase {
    unsigned speed;
    bool keepPitch;
    double expectedHz;
};

class KeepPitchTest : public SinkTest,
                      public ::testing::WithParamInterface<std::tuple<SinkCase, PitchCase>> {
  protected:
    void SetUp() override
    {
        useSink(std::get<0>(GetParam()));
        SinkTest::SetUp();
    }
};

// Opened by name at start with the file's remembered speed.
TEST_P(KeepPitchTest, ToneSoundsAtTheExpectedFrequency)
{
    const PitchCase c = std::get<1>(GetParam());
    // Four seconds of it heard, at least.
    const double seconds = 4.0 * std::max(1.0, c.speed / 100.0);
    const std::string file = fixture("sine.wav", sineFrames(seconds, TONE_HZ));
    writeSettings(run, false, file, 0, 0, c.speed, c.keepPitch);
    play(file);
    const std::vector<Frame> rec = recordSound(1.5);
    const Span sound = soundSpan(rec);
    ASSERT_GE(sound.size(), RIG_RATE + SETTLE) << "less than a second was heard";
    const Span measured{sound.begin + SETTLE, sound.end - RIG_RATE / 20};
    const double hz = dominantFrequency(rec, measured);
    EXPECT_NEAR(hz, c.expectedHz, c.expectedHz / 100);
    EXPECT_LE(longestSilence(rec, measured), MAX_SEAM_GAP) << "silence inside the tone";
    const double purity = tonePurity(rec, measured, c.expectedHz);
    std::printf("speed %u%%, keep pitch %d: %.1f Hz, purity %.5f\n", c.speed, c.keepPitch ? 1 : 0,
                hz, purity);
    // A stretched sine keeps well over 99 % of its energy in the tone; a
    // broken stretch (dropped or doubled blocks, clipping) falls far lower.
    EXPECT_GT(purity, 0.99);
}

INSTANTIATE_TEST_SUITE_P(Speeds, KeepPitchTest,
                         ::testing::Combine(::testing::ValuesIn(SINKS),
                                            ::testing::Values(PitchCase{25, true, TONE_HZ},
                                                              PitchCase{50, true, TONE_HZ},
                                                              PitchCase{150, true, TONE_HZ},
                                                              PitchCase{400, true, TONE_HZ},
                                                              PitchCase{50, false, TONE_HZ / 2})),
                         [](const ::testing::TestParamInfo<std::tuple<SinkCase, PitchCase>> &info) {
                             const PitchCase &c = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (c.keepPitch ? "Kept" : "Scaled") + std::to_string(c.speed);
                         });

class KeepPitchSinkTest : public SinkTest, public ::testing::WithParamInterface<SinkCase> {
  protected:
    void SetUp() override
    {
        useSink(GetParam());
        SinkTest::SetUp();
    }
};

// The stretcher runs on across the seam, fed Thru's last frames and then
// From's, so the repeat has no silence and the tone no break.
TEST_P(KeepPitchSinkTest, RepeatAtHalfSpeedWithThePitchKeptHasNoGap)
{
    const std::string file = fixture("sine.wav", sineFrames(3.0, TONE_HZ));
    writeSettings(run, true, file, 1000, 2000, 50, true);
    play(file);
    // Three seams: one second of the file lasts two at half speed.
    const std::vector<Frame> rec = recordSound(6.5);
    const Span sound = soundSpan(rec);
    ASSERT_GE(sound.size(), RIG_RATE * 6) << "the repeat stopped";
    const Span measured{sound.begin + SETTLE, sound.end - RIG_RATE / 20};
    EXPECT_LE(longestSilence(rec, measured), MAX_SEAM_GAP) << "silence at a seam";
    EXPECT_NEAR(dominantFrequency(rec, measured), TONE_HZ, TONE_HZ / 100);
    const double purity = tonePurity(rec, measured, TONE_HZ);
    std::printf("repeat at 50%% with the pitch kept: purity %.5f\n", purity);
    EXPECT_GT(purity, 0.98);
}

// A file handed over by a second start plays at its pace: a second of it
// at half speed lasts two, heard whole.
TEST_P(KeepPitchSinkTest, FileHandedOverPlaysAtItsPace)
{
    const std::string first = fixture("first.wav", sineFrames(20.0, TONE_HZ / 2));
    const std::string file = fixture("sine.wav", sineFrames(1.0, TONE_HZ));
    writeSettings(run, false, file, 0, 0, 50, true);
    play(first);
    ASSERT_TRUE(waitForInstance(run, &server, 5000));
    // An idle sink may take a second or two to read the new stream: hand
    // the file over only once the first is heard, so the recording holds
    // all of the second.
    const std::vector<Frame> before = recordUntil(
        [](const std::vector<Frame> &r) { return soundSpan(r).size() > 0; }, E2E_WAKE_ALLOWANCE_MS);
    ASSERT_GT(soundSpan(before).size(), 0u) << "the first file was not heard";
    const std::optional<int> status = runToEnd(
        Launch{
            {lumetaBinary(), file}, runEnv(run, &server), "/dev/null", run.dir + "/second.log", {}},
        5000);
    ASSERT_EQ(status, 0) << "the second start did not hand the file over";
    // The tone of the file handed over, from its first frame to its last.
    const auto heardTone = [](const std::vector<Frame> &rec) {
        Span tone{};
        for (size_t at = 0; at + RIG_RATE / 10 <= rec.size(); at += RIG_RATE / 20) {
            const Span piece{at, at + RIG_RATE / 10};
            // Silence has no purity at all (0 / 0), the first file's lower
            // tone next to none.
            if (tonePurity(rec, piece, TONE_HZ) > 0.5) {
                tone.begin = tone.size() == 0 ? at : tone.begin;
                tone.end = piece.end;
            }
        }
        return tone;
    };
    const std::vector<Frame> rec = recordUntil(
        [&](const std::vector<Frame> &r) {
            const Span tone = heardTone(r);
            return tone.size() > 0 && tone.end + RIG_RATE / 2 < r.size();
        },
        E2E_WAKE_ALLOWANCE_MS + 5000);
    const Span tone = heardTone(rec);
    std::printf("handed over at 50%%: the tone lasted %.2f s\n", double(tone.size()) / RIG_RATE);
    EXPECT_NEAR(double(tone.size()) / RIG_RATE, 2.0, 0.15) << "not at its pace";
}

INSTANTIATE_TEST_SUITE_P(Sinks, KeepPitchSinkTest, ::testing::ValuesIn(SINKS),
                         [](const ::testing::TestParamInfo<SinkCase> &info) {
                             return std::string(info.param.name);
                         });

// The program runs in this process on the private server, so the switch can
// be pressed as the menu presses it and the position read at that moment.
class KeepPitchSwitchTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!soundServerInstalled())
            GTEST_SKIP() << "pulseaudio or parec is not installed";
        ASSERT_TRUE(startPulse(server));
        exportToThisProcess(server);
        dir = makeTempDir("lumeta-keep-pitch");
        if (recording) {
            ASSERT_TRUE(startRecorder(recorder, server, dir + "/sink.raw"));
        }
        program = std::make_unique<Program>();
        // The server plays in real time, and the switch measures how long
        // the old device sounded on: the program's clock is the real one.
        testing_hooks::useTestClock(nullptr);
        ASSERT_TRUE(wave::selectBackend("pulse"));
    }
    void TearDown() override
    {
        program.reset();
        wave::selectBackend("sim");
        stopRecorder(recorder);
        stopPulse(server);
    }
    // Runs the program's loop for ms.
    void runFor(int ms)
    {
        const auto t0 = Clock::now();
        while (secondsSince(t0) * 1000 < ms) {
            program->pump();
            sleepMs(2);
        }
    }
    // The longest silence recorded so far, past the stretched start's ramp
    // and short of the end, and the recording with the part measured.
    size_t longestSilenceRecorded(std::vector<Frame> *rec, Span *measured)
    {
        *rec = loadRaw(recorder.path);
        const Span sound = soundSpan(*rec);
        *measured = {sound.begin + SETTLE, sound.end - RIG_RATE / 20};
        return longestSilence(*rec, *measured);
    }
    uint32_t heardMs()
    {
        uint32_t ms = 0;
        EXPECT_TRUE(heardPositionMs(&ms));
        return ms;
    }

    PulseServer server;
    Recorder recorder;
    bool recording = true;
    std::string dir;
    std::unique_ptr<Program> program;
};

// Nothing else plays or records on the sink, as on a desktop at rest: it
// rewinds, at the latency the stream itself asks for. A stretched stream
// that started with less than the sink takes at once ran dry, and the server
// then swallowed its sound as fast as the stretcher made it: silence, the
// position racing through the file at many times its pace, and the file
// "ended" in a few seconds.
class KeepPitchPaceTest : public KeepPitchSwitchTest,
                          public ::testing::WithParamInterface<uint16_t> {
  protected:
    void SetUp() override
    {
        recording = false;
        KeepPitchSwitchTest::SetUp();
    }
};

TEST_P(KeepPitchPaceTest, ThePositionMovesAtThePaceOfTheSpeed)
{
    const uint16_t speed = GetParam();
    settings.keepPitch = 1;
    const std::string file = dir + "/tone.wav";
    ASSERT_TRUE(writeFile(file, wavOf(sineFrames(30.0, TONE_HZ))));
    ASSERT_EQ(program->open(file), 0);
    ASSERT_EQ(program->send(UM_SET_SPEED, speed), 0);
    program->send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    const auto woke = Clock::now();
    while (heardMs() == 0 && secondsSince(woke) * 1000 < E2E_WAKE_ALLOWANCE_MS)
        runFor(20);
    runFor(300);
    const uint32_t before = heardMs();
    const auto t0 = Clock::now();
    runFor(1500);
    const double expected = secondsSince(t0) * 1000 * speed / 100;
    const int64_t moved = int64_t{heardMs()} - before;
    std::printf("at %u%%: moved %lld ms, expected %.0f\n", speed, static_cast<long long>(moved),
                expected);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_NEAR(moved, expected, expected / 10) << "not at the pace of the speed";
}

INSTANTIATE_TEST_SUITE_P(Speeds, KeepPitchPaceTest, ::testing::Values(25, 50, 100, 400),
                         [](const ::testing::TestParamInfo<uint16_t> &info) {
                             return "Speed" + std::to_string(info.param);
                         });

TEST_F(KeepPitchSwitchTest, SwitchingWhilePlayingLeavesNoGapAndKeepsThePosition)
{
    constexpr uint16_t SPEED = 75;
    constexpr size_t MAX_SWITCH_GAP = RIG_RATE * 5 / 1000;
    const std::string file = dir + "/tone.wav";
    ASSERT_TRUE(writeFile(file, wavOf(sineFrames(10.0, TONE_HZ))));
    ASSERT_EQ(program->open(file), 0);
    ASSERT_EQ(program->send(UM_SET_SPEED, SPEED), 0);
    program->send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    runFor(E2E_WAKE_ALLOWANCE_MS);
    ASSERT_GT(soundSpan(loadRaw(recorder.path)).size(), RIG_RATE / 2) << "nothing was heard";

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        const uint32_t before = heardMs();
        const auto t0 = Clock::now();
        program->send(WM_COMMAND, CMD_KEEP_PITCH);
        ASSERT_EQ(settings.keepPitch != 0, on);
        ASSERT_EQ(player.state, PlayState::Playing);
        // The sound server's figures for a stream settle over its first
        // second or so; the second switch reads them after that.
        runFor(on ? 2500 : 1000);
        const double expected = before + secondsSince(t0) * 1000 * SPEED / 100;
        const uint32_t heard = heardMs();
        std::printf("%s: position %+.1f ms from the expected one\n", on ? "on" : "off",
                    heard - expected);
        EXPECT_NEAR(heard, expected, 20) << "the position jumped";
        EXPECT_EQ(currentRecentFile().speed, SPEED);
    }
    runFor(300);
    std::vector<Frame> rec;
    Span measured;
    const size_t gap = longestSilenceRecorded(&rec, &measured);
    std::printf("longest silence across two switches: %.2f ms\n", gap * 1000.0 / RIG_RATE);
    EXPECT_LE(gap, MAX_SWITCH_GAP) << "a gap at a switch";
}

// With the pitch kept a speed change while playing hands over to a
// stretcher at the new speed: the tone goes on at its pitch, unbroken, and
// the position at the new pace from where it was.
TEST_F(KeepPitchSwitchTest, SpeedChangeWhilePlayingWithThePitchKeptLeavesNoGap)
{
    constexpr size_t MAX_CHANGE_GAP = RIG_RATE * 5 / 1000;
    settings.keepPitch = 1;
    const std::string file = dir + "/tone.wav";
    ASSERT_TRUE(writeFile(file, wavOf(sineFrames(10.0, TONE_HZ))));
    ASSERT_EQ(program->open(file), 0);
    ASSERT_EQ(program->send(UM_SET_SPEED, 75), 0);
    program->send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    runFor(E2E_WAKE_ALLOWANCE_MS);
    ASSERT_GT(soundSpan(loadRaw(recorder.path)).size(), RIG_RATE / 2) << "nothing was heard";

    for (const uint16_t speed : {50, 120}) {
        SCOPED_TRACE(speed);
        const uint32_t before = heardMs();
        const auto t0 = Clock::now();
        ASSERT_EQ(program->send(UM_SET_SPEED, speed), 0);
        ASSERT_EQ(player.state, PlayState::Playing);
        EXPECT_EQ(currentRecentFile().speed, speed);
        runFor(2500);
        const double expected = before + secondsSince(t0) * 1000 * speed / 100;
        const uint32_t heard = heardMs();
        std::printf("to %u%%: position %+.1f ms from the expected one\n", speed, heard - expected);
        EXPECT_NEAR(heard, expected, 20) << "the position jumped";
    }
    std::vector<Frame> rec;
    Span measured;
    const size_t gap = longestSilenceRecorded(&rec, &measured);
    std::printf("longest silence across two speed changes: %.2f ms\n", gap * 1000.0 / RIG_RATE);
    EXPECT_LE(gap, MAX_CHANGE_GAP) << "a gap at a speed change";
    EXPECT_NEAR(dominantFrequency(rec, measured), TONE_HZ, TONE_HZ / 100);
}

} // namespace
} // namespace e2e
