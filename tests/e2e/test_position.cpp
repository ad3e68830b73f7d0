// The position another program reads while a file plays through the real
// sound server: it moves with the sound, at the speed's pace, in small steps,
// and goes back to From where a repeat does.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "res/messages.h"
#include "rig/heard.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr int READ_EVERY_MS = 100;
// How far a step between two reads may be from the time between them at the
// speed: each answer is the position heard when it was asked, so what is
// left is the server's timing granularity and the socket's round trip.
constexpr double STEP_TOLERANCE_MS = 15.0;

// How far the position told may be from the sound heard at that moment.
constexpr double HEARD_TOLERANCE_MS = 10.0;

struct Reading {
    double atMs = 0; // the test's clock, midway through the request
    Clock::time_point at;
    int32_t position = 0;
};

struct PositionTest : SoundTest {
    // Plays file at speed until its sound is heard, then reads the position
    // count times, every READ_EVERY_MS.
    std::vector<Reading> readWhilePlaying(const std::string &file, unsigned speed, int count,
                                          int everyMs = READ_EVERY_MS)
    {
        writeSettings(run, false, file, 0, 0, speed);
        play(file);
        // The sink settles its latency to the new stream in the first second.
        EXPECT_GE(soundSpan(recordSound(1.0)).size(), RIG_RATE / 2) << "the file was not heard";
        std::vector<Reading> readings;
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            const double before = secondsSince(t0) * 1000.0;
            const std::optional<int32_t> answer = askLumeta(run, UM_GET_POSITION);
            const double after = secondsSince(t0) * 1000.0;
            EXPECT_TRUE(answer.has_value());
            const double mid = (before + after) / 2;
            readings.push_back({mid,
                                t0 + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double, std::milli>(mid)),
                                answer.value_or(-1)});
            const double next = (i + 1) * everyMs;
            if (next > after)
                sleepMs(static_cast<int>(next - after));
        }
        return readings;
    }
};

struct PaceTest : PositionTest, ::testing::WithParamInterface<unsigned> {};

TEST_P(PaceTest, EachReadAdvancesByTheTimeBetweenReadsAtTheSpeed)
{
    const unsigned speed = GetParam();
    const std::vector<Reading> r =
        readWhilePlaying(fixture("tone.wav", sineFrames(8.0, 1000.0)), speed, 25);
    ASSERT_EQ(r.size(), 25u);
    double worst = 0;
    for (size_t i = 1; i < r.size(); ++i) {
        const double expected = (r[i].atMs - r[i - 1].atMs) * speed / 100.0;
        const double step = r[i].position - r[i - 1].position;
        worst = std::max(worst, std::abs(step - expected));
        EXPECT_NEAR(step, expected, STEP_TOLERANCE_MS)
            << "read " << i << ": " << r[i - 1].position << " -> " << r[i].position;
    }
    RecordProperty("worst_step_error_ms", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Speeds, PaceTest, ::testing::Values(100u, 50u),
                         [](const auto &info) { return "At" + std::to_string(info.param); });

TEST_F(PositionTest, ThePositionToldIsTheSoundHeardThen)
{
    HeardLog heard;
    ASSERT_TRUE(startHeardLog(heard, server));
    const std::vector<Reading> r =
        readWhilePlaying(fixture("index.wav", indexFrames(8.0)), 100, 30);
    double worst = 0;
    int compared = 0;
    for (const Reading &reading : r) {
        const std::optional<double> frame = frameHeardAt(heard, reading.at);
        if (!frame)
            continue;
        const double heardMs = *frame * 1000.0 / RIG_RATE;
        worst = std::max(worst, std::abs(reading.position - heardMs));
        ++compared;
        EXPECT_NEAR(reading.position, heardMs, HEARD_TOLERANCE_MS);
    }
    EXPECT_GE(compared, 25) << "the sound was not heard steadily (" << heardNotes(heard)
                            << " notes)";
    stopHeardLog(heard);
    RecordProperty("worst_heard_error_ms", std::to_string(worst));
}

TEST_F(PositionTest, ARepeatGoesBackToFromAtTheSeam)
{
    const std::string file = fixture("tone.wav", sineFrames(4.0, 1000.0));
    writeSettings(run, true, file, 1000, 2000, 100);
    play(file);
    ASSERT_GE(soundSpan(recordSound(0.3)).size(), RIG_RATE / 4u) << "the file was not heard";
    std::vector<int32_t> seen;
    for (int i = 0; i < 60; ++i) {
        seen.push_back(askLumeta(run, UM_GET_POSITION).value_or(-1));
        sleepMs(50);
    }
    // Within the stretch throughout, and every step back is a whole repeat.
    int backs = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], 990) << "read " << i;
        EXPECT_LE(seen[i], 2000) << "read " << i;
        if (i > 0 && seen[i] < seen[i - 1]) {
            ++backs;
            EXPECT_GE(seen[i - 1], 1850) << "went back at " << seen[i - 1];
            EXPECT_LE(seen[i], 1150) << "went back to " << seen[i];
        }
    }
    EXPECT_GE(backs, 2) << "three seconds hold two or three seams";
}

} // namespace
} // namespace e2e
