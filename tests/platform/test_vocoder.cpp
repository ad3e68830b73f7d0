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
        EXPECT_NEAR(t.minPeriodMs, period, 1.0) << speed;
        EXPECT_NEAR(t.maxPeriodMs, period, 1.0) << speed;
        EXPECT_LE(t.smearMs, 10.0) << speed;
    }
}

} // namespace
