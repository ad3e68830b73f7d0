// How clean the kept pitch sounds at half speed through a real sound server:
// a held tone and a chord stay their partials and nothing else, and a click
// train keeps one sharp click per period.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/stretch_signals.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr unsigned SPEED = 50;
// Past the stretched start (its first frames, the stream's start).
constexpr size_t SETTLE = RIG_RATE / 2;
// Loud enough that 16-bit rounding, of the file and of the stretched sound,
// leaves the tone near 88 dB clean.
constexpr double TONE_LEVEL = 24000;

class KeepPitchCleanTest : public SoundTest {
  protected:
    // Plays frames at half speed with the pitch kept and returns `seconds`
    // of what was heard.
    std::vector<Frame> heard(const std::vector<Frame> &frames, double seconds)
    {
        const std::string file = fixture("sound.wav", frames);
        writeSettings(run, false, file, 0, 0, SPEED, true);
        play(file);
        return recordSound(seconds);
    }
    static Span middle(const std::vector<Frame> &rec)
    {
        const Span sound = soundSpan(rec);
        return {sound.begin + SETTLE, sound.end - RIG_RATE / 20};
    }
};

TEST_F(KeepPitchCleanTest, HeldToneStaysPure)
{
    const std::vector<Frame> rec = heard(rig::chordFrames(4.0, {1000.0}, TONE_LEVEL), 3.0);
    const Span measured = middle(rec);
    ASSERT_GE(measured.size(), RIG_RATE * 2) << "too little was heard";
    const double db = rig::partialPurityDb(rec, measured, {1000.0});
    std::printf("tone at %u %%: %.1f dB\n", SPEED, db);
    EXPECT_GE(db, 86.0);
    EXPECT_NEAR(dominantFrequency(rec, measured), 1000.0, 1.0);
}

TEST_F(KeepPitchCleanTest, ChordStaysItsThreeNotes)
{
    const std::vector<Frame> rec = heard(rig::chordFrames(4.0, rig::TRIAD_HZ), 3.0);
    const Span measured = middle(rec);
    ASSERT_GE(measured.size(), RIG_RATE * 2) << "too little was heard";
    const double db = rig::partialPurityDb(rec, measured, rig::TRIAD_HZ);
    std::printf("triad at %u %%: %.1f dB\n", SPEED, db);
    EXPECT_GE(db, 46.0);
}

TEST_F(KeepPitchCleanTest, ClickTrainKeepsOneSharpClickPerPeriod)
{
    // A click every 250 ms lasts 500 ms apart at half speed.
    const std::vector<Frame> rec = heard(rig::clickFrames(4.0, 0.25), 4.0);
    const rig::ClickTrain t = rig::clickTrain(rec, soundSpan(rec));
    std::printf("clicks at %u %%: %zu, period %.2f (%.2f..%.2f) ms, smear %.2f ms\n", SPEED,
                t.clicks, t.meanPeriodMs, t.minPeriodMs, t.maxPeriodMs, t.smearMs);
    ASSERT_GE(t.clicks, 6u) << "too few clicks were heard";
    EXPECT_NEAR(t.minPeriodMs, 500.0, 1.0) << "a click doubled or moved";
    EXPECT_NEAR(t.maxPeriodMs, 500.0, 1.0) << "a click was lost or moved";
    EXPECT_LE(t.smearMs, 10.0);
}

} // namespace
} // namespace e2e
