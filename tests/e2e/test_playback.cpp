// The real program playing through a private sound server: the pitch at each
// speed, a whole file heard exactly once, and a clean exit on SIGTERM.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

struct SpeedCase {
    unsigned speed;
    double expectedHz;
};

void PrintTo(const SpeedCase &c, std::ostream *os)
{
    *os << c.speed << " %";
}

class SpeedTest : public SoundTest, public ::testing::WithParamInterface<SpeedCase> {};

// The speed is a scaled sample rate, so a 1000 Hz tone comes out at
// speed × 1000 Hz.
TEST_P(SpeedTest, SineComesOutAtTheScaledPitch)
{
    const SpeedCase c = GetParam();
    const std::string file = fixture("sine.wav", sineFrames(3.0, 1000));
    writeSettings(run, false, file, 0, 0, c.speed);
    play(file);
    const std::vector<Frame> rec = recordSound(1.0);
    Span span = soundSpan(rec);
    ASSERT_GE(span.size(), RIG_RATE) << "less than a second of sound reached the sink";
    // Leave out the edges, where the recording may have caught a partial cycle.
    span.begin += RIG_RATE / 20;
    span.end -= RIG_RATE / 20;
    EXPECT_NEAR(dominantFrequency(rec, span), c.expectedHz, c.expectedHz * 0.01);
    EXPECT_LE(longestSilence(rec, span), 2u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedTest,
                         ::testing::Values(SpeedCase{100, 1000.0}, SpeedCase{50, 500.0}),
                         [](const auto &info) {
                             return "Speed" + std::to_string(info.param.speed);
                         });

// A script changes the speed while the file plays: the rest of it comes out
// at the new pitch.
TEST_F(SoundTest, SpeedSentWhilePlayingChangesThePitch)
{
    const std::string file = fixture("sine.wav", sineFrames(3.0, 1000));
    writeSettings(run, false, file);
    play(file);
    ASSERT_GE(soundSpan(recordSound(0.3)).size(), RIG_RATE * 3 / 10);
    EXPECT_EQ(sendToLumeta(run, &server, "set-speed", "50"), std::optional<std::string>("0"));
    const size_t changedAt = recordedFrames(recorder);
    // The server may still play what it held at the old speed; skip that.
    const size_t from = changedAt + RIG_RATE / 2;
    const std::vector<Frame> rec =
        recordUntil([&](const std::vector<Frame> &r) { return soundSpan(r).end > from + RIG_RATE; },
                    E2E_WAKE_ALLOWANCE_MS + 3000);
    const Span span = soundSpan(rec);
    ASSERT_GT(span.end, from + RIG_RATE) << "the sound stopped after the speed change";
    EXPECT_NEAR(dominantFrequency(rec, {from, span.end - RIG_RATE / 20}), 500.0, 5.0);
}

// Without repeat a file plays once to its very last frame: no frame lost,
// doubled or reordered at the buffer joins, and silence afterwards.
TEST_F(SoundTest, WholeFileIsHeardOnceToItsLastFrame)
{
    constexpr double SECONDS = 2.5;
    const auto total = static_cast<int64_t>(SECONDS * RIG_RATE);
    const std::string file = fixture("index.wav", indexFrames(SECONDS));
    writeSettings(run, false, file);
    play(file);
    // Until the last frame has been heard and half a second more recorded.
    const std::vector<Frame> rec = recordUntil(
        [&](const std::vector<Frame> &r) {
            const std::vector<IndexRun> runs = indexRuns(r);
            return !runs.empty() && runs.back().fileEnd() == total &&
                   r.size() > runs.back().recEnd() + RIG_RATE / 2;
        },
        E2E_WAKE_ALLOWANCE_MS + 6000);
    const std::vector<IndexRun> runs = indexRuns(rec);
    ASSERT_EQ(runs.size(), 1u) << "the file was not heard as one unbroken stretch";
    EXPECT_EQ(runs[0].fileEnd(), total);
    // The very start may be lost while the idle sink wakes up; the rest not.
    EXPECT_LT(runs[0].fileStart, static_cast<int64_t>(RIG_RATE / 10));
    const Span tail{runs[0].recEnd(), rec.size()};
    EXPECT_EQ(longestSilence(rec, tail), tail.size()) << "sound after the end of the file";
    EXPECT_FALSE(waitExit(run.pid, 0)) << "the program ended with the file";
}

// SIGTERM is a session end: the program saves its settings, the file's marks
// and speed included, stops the sound and exits normally.
TEST_F(SoundTest, SigtermSavesSettingsStopsSoundAndExits)
{
    const std::string file = fixture("sine.wav", sineFrames(3.0, 1000));
    writeSettings(run, true, file, 1000, 2000, 50);
    play(file);
    recordSound(0.5);
    ASSERT_FALSE(waitExit(run.pid, 0)) << "the program ended on its own";

    kill(run.pid, SIGTERM);
    const std::optional<int> status = waitExit(run.pid, 5000);
    ASSERT_TRUE(status) << "the program did not exit after SIGTERM";
    EXPECT_EQ(*status, 0);
    run.pid = -1;
    const size_t framesAtExit = recordedFrames(recorder);
    sleepMs(1000);
    const std::vector<Frame> rec = loadRaw(recorder.path);

    // What the server still held may play out; nothing after that.
    const Span sound = soundSpan(rec);
    EXPECT_LT(sound.end, framesAtExit + RIG_RATE / 2);

    const std::string saved = readFile(run.settingsPath());
    EXPECT_NE(saved.find("PosLeft="), std::string::npos) << saved;
    EXPECT_NE(saved.find("Path=" + file), std::string::npos) << saved;
    EXPECT_NE(saved.find("From=3E8"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Thru=7D0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Speed=50"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Repeat=1"), std::string::npos) << saved;
}

} // namespace
} // namespace e2e
