// Keep Pitch's phase vocoder on its own: how clean a tone and a chord stay,
// whether a click train keeps one sharp click per period where it belongs,
// and that output frames stand for input frames at the speed.
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wave/src/wave_vocoder.h"
#include "tests/rig/stretch_signals.h"

namespace {

using rig::Frame;
using rig::RIG_RATE;
using wave::StretchApi;

constexpr size_t PIECE = 512; // as the stretch worker hands it frames

struct Stretcher {
    const StretchApi *api = wave::vocoderApi();
    void *handle = nullptr;
    std::vector<Frame> out;
    size_t fed = 0;
    explicit Stretcher(unsigned speedPercent)
        : handle(api->create(RIG_RATE, 2, wave::StretchEngine::Finer, 100.0 / speedPercent, PIECE))
    {
    }
    ~Stretcher() { api->destroy(handle); }
    void collect()
    {
        std::vector<float> l(8192), r(8192);
        float *ptrs[] = {l.data(), r.data()};
        while (size_t got = api->retrieve(handle, ptrs, l.size()))
            for (size_t i = 0; i < got; ++i)
                out.push_back(
                    {static_cast<int16_t>(std::lround(std::clamp(l[i], -1.0f, 1.0f) * 32767)),
                     static_cast<int16_t>(std::lround(std::clamp(r[i], -1.0f, 1.0f) * 32767))});
    }
    void feed(const std::vector<Frame> &frames, size_t from = 0, size_t to = SIZE_MAX)
    {
        to = std::min(to, frames.size());
        std::vector<float> l(PIECE), r(PIECE);
        const float *ptrs[] = {l.data(), r.data()};
        for (size_t at = from; at < to; at += PIECE) {
            const size_t n = std::min(PIECE, to - at);
            for (size_t i = 0; i < n; ++i) {
                l[i] = float(frames[at + i].left) / 32768.0f;
                r[i] = float(frames[at + i].right) / 32768.0f;
            }
            api->process(handle, ptrs, n);
            fed += n;
            collect();
        }
    }
    // Silence after the end until the output stands for every frame fed.
    void drain(unsigned speedPercent)
    {
        const size_t want = fed * 100 / speedPercent;
        std::vector<Frame> silence(PIECE);
        while (out.size() < want) {
            const size_t before = fed;
            feed(silence);
            fed = before;
            if (out.size() > want + RIG_RATE * 10)
                break;
        }
        out.resize(want);
    }
};

std::vector<Frame> stretched(const std::vector<Frame> &in, unsigned speed)
{
    Stretcher s(speed);
    s.feed(in);
    s.drain(speed);
    return s.out;
}

// The middle of a stretched signal, its first and last half second left out.
rig::Span middle(const std::vector<Frame> &out)
{
    return {RIG_RATE / 2, out.size() - RIG_RATE / 2};
}

struct PurityCase {
    const char *name;
    std::vector<double> hz;
    double amplitude;
    unsigned speed;
    double minDb;
};

TEST(Vocoder, TonesAndChordsStayPure)
{
    const PurityCase cases[] = {
        {"tone", {1000.0}, 16000, 50, 86},      {"tone", {1000.0}, 16000, 75, 86},
        {"triad", rig::TRIAD_HZ, 6000, 50, 46}, {"triad", rig::TRIAD_HZ, 6000, 75, 46},
        {"tone", {440.0}, 16000, 33, 86},
    };
    for (const PurityCase &c : cases) {
        const std::vector<Frame> out = stretched(rig::chordFrames(4.0, c.hz, c.amplitude), c.speed);
        const double db = rig::partialPurityDb(out, middle(out), c.hz);
        std::printf("%s at %u %%: %.1f dB\n", c.name, c.speed, db);
        EXPECT_GE(db, c.minDb) << c.name << " at " << c.speed << " %";
    }
}

TEST(Vocoder, ClickTrainKeepsOneSharpClickPerPeriod)
{
    for (unsigned speed : {50u, 75u}) {
        const std::vector<Frame> out = stretched(rig::clickFrames(6.0, 0.25), speed);
        const rig::ClickTrain t = rig::clickTrain(out, {0, out.size()});
        const double period = 250.0 * 100 / speed;
        std::printf("clicks at %u %%: %zu, period %.2f (%.2f..%.2f) ms, smear %.2f ms\n", speed,
                    t.clicks, t.meanPeriodMs, t.minPeriodMs, t.maxPeriodMs, t.smearMs);
        EXPECT_EQ(t.clicks, 24u) << speed;
        // Output frame j stands for input frame j * speed: the first click,
        // at 125 ms of the input, is heard at 125 ms / speed.
        EXPECT_NEAR(double(t.first), 0.125 * RIG_RATE * 100 / speed, 1.0) << speed;
        EXPECT_NEAR(t.minPeriodMs, period, 1.0) << speed;
        EXPECT_NEAR(t.maxPeriodMs, period, 1.0) << speed;
        EXPECT_LE(t.smearMs, 10.0) << speed;
    }
}

// A sound that stops does not ring on into the pause after it, nor does the
// next one start early: tone bursts of 300 ms with 200 ms of silence between
// keep their pauses silent, each end and start in its place.
TEST(Vocoder, PausesBetweenSoundsStaySilent)
{
    constexpr size_t BURST = RIG_RATE * 3 / 10, PAUSE = RIG_RATE / 5;
    std::vector<Frame> in = rig::chordFrames(3.0, {440.0}, 16000);
    for (size_t i = 0; i < in.size(); ++i)
        if (i % (BURST + PAUSE) >= BURST)
            in[i] = {};
    for (unsigned speed : {50u, 75u}) {
        const std::vector<Frame> out = stretched(in, speed);
        // Each pause, 5 ms in from either side, at the speed.
        for (size_t start = BURST; start + PAUSE < in.size(); start += BURST + PAUSE) {
            const size_t margin = RIG_RATE / 200;
            const size_t from = (start + margin) * 100 / speed;
            const size_t to = (start + PAUSE - margin) * 100 / speed;
            int loudest = 0;
            for (size_t i = from; i < to; ++i)
                loudest = std::max(loudest, std::abs(int(out[i].left)));

            // 16000 is 0 dB: 60 dB down.
            EXPECT_LE(loudest, 16) << "pause at " << start << " at " << speed << " %";
        }
    }
}

// A repeat feeds the stretcher Thru's last frames and then From's as one
// signal: a stretch of whole periods fed three times over comes out as one
// unbroken tone, as long as the three together at the speed.
TEST(Vocoder, RepeatedStretchJoinsWithoutAGap)
{
    const std::vector<Frame> tone = rig::chordFrames(3.0, {1000.0}, 16000);
    const size_t from = RIG_RATE, thru = size_t{2} * RIG_RATE;
    Stretcher s(50);
    for (int run = 0; run < 3; ++run)
        s.feed(tone, from, thru);
    s.drain(50);
    ASSERT_EQ(s.out.size(), 3 * (thru - from) * 2);
    const rig::Span measured{RIG_RATE / 2, s.out.size() - RIG_RATE / 2};
    EXPECT_LE(rig::longestSilence(s.out, measured), 2u);
    const double db = rig::partialPurityDb(s.out, measured, {1000.0});
    std::printf("repeat at 50 %%: %.1f dB\n", db);
    EXPECT_GE(db, 80.0);
}

// What comes out stands for what went in at the speed in force: the
// stretcher holds back no more than a quarter of a second of output, and
// a change of speed midway takes effect from there on.
TEST(Vocoder, OutputFramesStandForInputFramesAtTheSpeed)
{
    const std::vector<Frame> tone = rig::chordFrames(4.0, {440.0}, 12000);
    Stretcher s(50);
    s.feed(tone, 0, 2 * RIG_RATE);
    const size_t due = 4 * RIG_RATE;
    EXPECT_LE(s.out.size(), due);
    EXPECT_GE(s.out.size(), due - RIG_RATE / 4) << "held back too much";
    s.api->setTimeRatio(s.handle, 100.0 / 80);
    s.feed(tone, 2 * RIG_RATE, 4 * RIG_RATE);
    // Drained at the last speed: 2 s at 50 % and 2 s at 80 %.
    std::vector<Frame> silence(PIECE);
    const size_t want = due + 2 * RIG_RATE * 100 / 80;
    while (s.out.size() < want)
        s.feed(silence);
    s.out.resize(want);
    // Where the tone ends tells how the input was spread over the output:
    // the new speed takes over from the frames not yet made, the input
    // held for the look ahead (some 70 ms) included.
    size_t lastSound = 0;
    for (size_t i = 0; i < s.out.size(); ++i)
        if (!rig::isSilent(s.out[i]))
            lastSound = i;
    EXPECT_NEAR(double(lastSound), double(want), RIG_RATE / 10.0);
    // The tone fades out over the last window.
    EXPECT_LE(rig::longestSilence(s.out, {RIG_RATE / 2, lastSound - RIG_RATE / 10}), 2u);
}

} // namespace
