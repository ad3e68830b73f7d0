// The phase vocoder behind Keep Pitch.
//
// Frames of n samples (about 93 ms, Hann windowed) go out every n / 4
// samples of output; their analysis positions advance by speed × n / 4 of
// input. Each frame's spectrum is rotated so that every peak's phase goes on
// from the previous frame's at the peak's measured frequency, and the bins
// around it are rotated with it (those between two peaks with both, by what
// each leaks there), which keeps a steady tone exactly a tone. The rotation is
// found on the channels' sum and applied to every channel, so the channels
// keep their phase relations.
//
// A long window smears an onset over every frame it lies in: at half speed a
// click would sound in eight frames placed in eight places. So the input is
// watched for onsets ahead of the frames, and around each one the analysis
// positions are moved: the frames whose output window covers the onset's
// place in stretched time read the input at the output's own pace (the onset
// lands in each at that one place, its bins passed unrotated), those before
// and after keep the onset out of their windows, and the frames after catch
// up with the nominal pace. The onset is then heard once, as sharp as it was,
// and the time it took at full pace is made up in the stretch around it.
#include "platform/wave/src/wave_vocoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <fftw3.h>

namespace wave {

namespace {

using Complex = std::complex<float>;

// Onsets are looked for in blocks of this many frames, in the energy of the
// first difference of the channels' mean (which weights the high end, where
// attacks stand out from what sustains).
constexpr size_t ONSET_BLOCK = 128;
constexpr size_t ONSET_HISTORY = 8;
// A block is an onset when its energy is this many times the mean of the
// blocks before it, and above a floor far below any audible attack.
constexpr double ONSET_RISE = 20.0;
constexpr double ONSET_FLOOR = 1e-7;
// A sound ends (an offset) where two blocks running hold a twentieth of the
// mean before them or less, that mean being clearly audible: frames are
// placed round an offset as round an onset, so the end of a word does not
// ring on into the pause after it.
constexpr double OFFSET_LEVEL = 1e-5;
// A bin of a frame over an onset passes unrotated when the onset brings it
// this much more energy than the frame before held.
constexpr float TRANSIENT_GAIN = 4.0f;

struct FftwFree {
    void operator()(void *p) const { fftwf_free(p); }
};
using FloatBuffer = std::unique_ptr<float[], FftwFree>;
using ComplexBuffer = std::unique_ptr<Complex[], FftwFree>;

FloatBuffer floats(size_t count)
{
    FloatBuffer b(static_cast<float *>(fftwf_malloc(count * sizeof(float))));
    std::fill(b.get(), b.get() + count, 0.0f);
    return b;
}

ComplexBuffer complexes(size_t count)
{
    ComplexBuffer b(static_cast<Complex *>(fftwf_malloc(count * sizeof(Complex))));
    std::fill(b.get(), b.get() + count, Complex{});
    return b;
}

// FFTW's planner is not thread-safe; the plans, once made, are (executed on
// arrays of the same alignment), so each size is planned once for all.
struct Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

Plans plansFor(size_t n)
{
    static std::mutex mutex;
    static std::vector<std::pair<size_t, Plans>> made;
    std::lock_guard lock(mutex);
    for (const auto &[size, plans] : made)
        if (size == n)
            return plans;
    FloatBuffer t = floats(n);
    ComplexBuffer f = complexes(n / 2 + 1);
    auto *fc = reinterpret_cast<fftwf_complex *>(f.get());
    Plans p;
    p.forward = fftwf_plan_dft_r2c_1d(int(n), t.get(), fc, FFTW_ESTIMATE);
    p.inverse = fftwf_plan_dft_c2r_1d(int(n), fc, t.get(), FFTW_ESTIMATE);
    made.emplace_back(n, p);
    return p;
}

// About 93 ms: long enough to part the partials of a chord, at any rate.
size_t frameSizeFor(uint32_t rate)
{
    size_t n = 4096;
    while (n > 1024 && double(n) / rate > 0.12)
        n /= 2;
    while (n < 32768 && double(n) / rate < 0.07)
        n *= 2;
    return n;
}

double princarg(double phase)
{
    return phase - 2.0 * M_PI * std::round(phase / (2.0 * M_PI));
}

struct Onset {
    int64_t at = 0;                 // input frame
    int64_t out = 0;                // its place in the output, once placed
    bool placed = false;            // out is fixed (some frame went by it)
    bool entered = false;           // a frame over it has been made
    bool offset = false;            // where a sound ends
    std::vector<uint8_t> transient; // per bin: passes unrotated
};

struct Vocoder {
    uint16_t channels = 0;
    size_t n = 0, hop = 0, bins = 0, delta = 0;
    Plans plans;
    double speed = 1.0; // input frames per output frame
    double anchorIn = 0;
    int64_t anchorOut = 0;
    int64_t firstFrame = 0;
    int64_t frame = 0; // the next frame to make

    std::vector<std::vector<float>> in; // from input frame inBase on
    int64_t inBase = 0;

    // The onset watch, up to input frame watched.
    int64_t watched = 0;
    float lastMean = 0;
    double blockEnergy = 0, blockPeak = 0;
    int64_t blockPeakAt = 0;
    std::deque<double> history;
    std::deque<Onset> onsets;
    int64_t lastOnset = 0;
    bool anyOnset = false;
    bool offsetPending = false; // the last block was quiet after sound
    int64_t offsetAt = 0;
    double offsetBefore = 0;

    std::vector<float> window, synthesis;
    FloatBuffer time;
    std::vector<ComplexBuffer> spectra;
    ComplexBuffer sum, shifted, previous;
    std::vector<float> power, previousPower;
    std::vector<Complex> rotation;
    std::vector<size_t> peaks;
    std::vector<float> falloff; // 1 / (1 + d)^4 for a bin d bins from a peak

    std::vector<std::vector<float>> ola; // from output frame olaBase on, n long
    int64_t olaBase = 0;
    std::vector<std::vector<float>> ready;
    size_t readyAt = 0;
};

int64_t inputEnd(const Vocoder &v)
{
    return v.inBase + int64_t(v.in[0].size());
}

double nominal(const Vocoder &v, int64_t frame)
{
    return v.anchorIn + double(frame * int64_t(v.hop) - v.anchorOut) * v.speed;
}

void restart(Vocoder &v)
{
    v.firstFrame = 1 - int64_t(v.n / v.hop) / 2;
    v.frame = v.firstFrame;
    v.anchorIn = 0;
    v.anchorOut = 0;
    for (auto &c : v.in)
        c.clear();
    v.inBase = 0;
    v.watched = 0;
    v.lastMean = 0;
    v.blockEnergy = v.blockPeak = 0;
    v.blockPeakAt = 0;
    v.history.assign(ONSET_HISTORY, 0.0);
    v.onsets.clear();
    v.anyOnset = false;
    v.offsetPending = false;
    std::fill(v.previous.get(), v.previous.get() + v.bins, Complex{});
    std::fill(v.previousPower.begin(), v.previousPower.end(), 0.0f);
    v.olaBase = v.frame * int64_t(v.hop) - int64_t(v.n / 2);
    for (auto &c : v.ola)
        std::fill(c.begin(), c.end(), 0.0f);
    for (auto &c : v.ready)
        c.clear();
    v.readyAt = 0;
}

float sampleAt(const Vocoder &v, uint16_t c, int64_t i)
{
    if (i < v.inBase || i >= inputEnd(v))
        return 0.0f;
    return v.in[c][size_t(i - v.inBase)];
}

float meanAt(const Vocoder &v, int64_t i)
{
    float s = 0;
    for (uint16_t c = 0; c < v.channels; ++c)
        s += sampleAt(v, c, i);
    return s / float(v.channels);
}

// Watches the input up to its end, a block at a time.
void watchOnsets(Vocoder &v)
{
    const int64_t end = inputEnd(v);
    for (; v.watched < end; ++v.watched) {
        const float m = meanAt(v, v.watched);
        const double d = double(m) - double(v.lastMean);
        v.lastMean = m;
        v.blockEnergy += d * d;
        if (std::abs(d) > v.blockPeak) {
            v.blockPeak = std::abs(d);
            v.blockPeakAt = v.watched;
        }
        if ((v.watched + 1) % int64_t(ONSET_BLOCK) != 0)
            continue;
        double before = 0;
        for (double e : v.history)
            before += e;
        before /= double(v.history.size());
        // Onsets closer than a frame and a hop apart would need the same
        // frames in two places; the later one is stretched as it is.
        auto add = [&v](int64_t at, bool offset) {
            if (v.anyOnset && at < v.lastOnset + int64_t(v.n) + int64_t(v.hop))
                return;
            Onset o;
            o.at = at;
            o.offset = offset;
            v.onsets.push_back(std::move(o));
            v.lastOnset = at;
            v.anyOnset = true;
        };
        const int64_t blockStart = v.watched + 1 - int64_t(ONSET_BLOCK);
        if (v.blockEnergy > ONSET_RISE * before + ONSET_FLOOR * double(ONSET_BLOCK)) {
            add(v.blockPeakAt, false);
            v.offsetPending = false;
        } else if (v.offsetPending) {
            if (v.blockEnergy * ONSET_RISE < v.offsetBefore)
                add(v.offsetAt, true);
            v.offsetPending = false;
        } else if (before > OFFSET_LEVEL * double(ONSET_BLOCK) &&
                   v.blockEnergy * ONSET_RISE < before) {
            v.offsetPending = true;
            v.offsetAt = blockStart;
            v.offsetBefore = before;
        }
        v.history.pop_front();
        v.history.push_back(v.blockEnergy);
        v.blockEnergy = v.blockPeak = 0;
    }
}

// Input a frame needs beyond its nominal centre: the onsets that may move it
// (those within its half window, or whose stretched place its output window
// covers) must be known, with the half window past each that tells its bins,
// and the window it reads once moved.
int64_t lookahead(const Vocoder &v)
{
    const double half = double(v.n) / 2.0;
    return int64_t(std::max({half + v.speed * half, (1.0 - v.speed / 2.0) * double(v.n) + 1.0})) +
           2 * int64_t(ONSET_BLOCK) + 1;
}

void transformAt(Vocoder &v, int64_t centre, uint16_t channel, Complex *out, bool mean)
{
    const int64_t start = centre - int64_t(v.n / 2);
    for (size_t i = 0; i < v.n; ++i) {
        const int64_t at = start + int64_t(i);
        const float x = mean ? meanAt(v, at) : sampleAt(v, channel, at);
        v.time[i] = x * v.window[i];
    }
    fftwf_execute_dft_r2c(v.plans.forward, v.time.get(), reinterpret_cast<fftwf_complex *>(out));
}

// Where frame `frame` reads its input, and the onset it lies over, if any.
int64_t placeFrame(Vocoder &v, Onset **over)
{
    const int64_t cs = v.frame * int64_t(v.hop);
    const double a = nominal(v, v.frame);
    const auto half = int64_t(v.n / 2);
    double lo = -1e300, hi = 1e300;
    *over = nullptr;
    // Onsets whose stretched place is well behind are done with.
    while (!v.onsets.empty() && v.onsets.front().placed && cs >= v.onsets.front().out + half &&
           a - double(half) >= double(v.onsets.front().at))
        v.onsets.pop_front();
    for (Onset &o : v.onsets) {
        if (double(o.at) > a + double(lookahead(v)))
            break;
        if (!o.placed) {
            o.out = std::llround(v.anchorOut + (double(o.at) - v.anchorIn) / v.speed);
            o.placed = true;
        }
        if (cs > o.out - half && cs < o.out + half) {
            *over = &o;
            return o.at - (o.out - cs);
        }
        if (cs <= o.out - half && a + double(half) > double(o.at))
            hi = std::min(hi, double(o.at - half));
        if (cs >= o.out + half && a - double(half) < double(o.at))
            lo = std::max(lo, double(o.at + half + 1));
    }
    return std::llround(lo > hi ? lo : std::clamp(a, lo, hi));
}

// Which bins of the frames over onset o carry it: those where the frame
// centred on it holds much more than the last frame before it.
void classify(Vocoder &v, Onset &o)
{
    transformAt(v, o.at, 0, v.shifted.get(), true);
    o.transient.assign(v.bins, 0);
    const float scale = float(v.channels) * float(v.channels);
    for (size_t k = 0; k < v.bins; ++k)
        o.transient[k] =
            std::norm(v.shifted[k]) * scale > TRANSIENT_GAIN * v.previousPower[k] ? 1 : 0;
}

void findPeaks(Vocoder &v)
{
    v.peaks.clear();
    float top = 0;
    for (size_t k = 0; k < v.bins; ++k)
        top = std::max(top, v.power[k]);
    const float floor = std::max(top * 1e-14f, 1e-30f);
    for (size_t k = 2; k + 2 < v.bins; ++k) {
        const float p = v.power[k];
        if (p > floor && p > v.power[k - 1] && p >= v.power[k + 1] && p > v.power[k - 2] &&
            p >= v.power[k + 2])
            v.peaks.push_back(k);
    }
}

// A bin between two peaks holds some of each: its rotation leans to each
// peak by the power the peak leaks into it (falling off with the fourth
// power of the distance, about as a Hann window's sidelobes fall), which
// leaves the notes of a chord cleaner than a hard edge between regions.
void blendBetweenPeaks(Vocoder &v)
{
    for (size_t i = 0; i + 1 < v.peaks.size(); ++i) {
        const size_t p1 = v.peaks[i], p2 = v.peaks[i + 1];
        const Complex z1 = v.rotation[p1], z2 = v.rotation[p2];
        for (size_t k = p1 + 1; k < p2; ++k) {
            const float w1 = v.power[p1] * v.falloff[k - p1];
            const float w2 = v.power[p2] * v.falloff[p2 - k];
            const Complex z = w1 * z1 + w2 * z2;
            const float m = std::norm(z);
            v.rotation[k] = m > 0 ? z / std::sqrt(m) : z1;
        }
    }
}

// The rotation of each bin: its peak's, found on the channels' sum.
void lockPhases(Vocoder &v, const Onset *over)
{
    findPeaks(v);
    std::fill(v.rotation.begin(), v.rotation.end(), Complex{1.0f, 0.0f});
    size_t from = 0;
    for (size_t i = 0; i < v.peaks.size(); ++i) {
        const size_t p = v.peaks[i];
        size_t to = v.bins;
        if (i + 1 < v.peaks.size()) {
            const size_t next = v.peaks[i + 1];
            to = p + 1;
            for (size_t k = p + 1; k < next; ++k)
                if (v.power[k] < v.power[to])
                    to = k;
        }
        Complex z{1.0f, 0.0f};
        if (std::norm(v.previous[p]) > 0) {
            const double bin = 2.0 * M_PI * double(p) / double(v.n);
            const double now = std::arg(v.sum[p]);
            const double dev = princarg(now - std::arg(v.shifted[p]) - bin * double(v.delta));
            const double freq = bin + dev / double(v.delta);
            const double phase = std::arg(v.previous[p]) + freq * double(v.hop);
            z = Complex(std::polar(1.0, phase - now));
        }
        for (size_t k = from; k < to; ++k)
            v.rotation[k] = z;
        from = to;
    }
    blendBetweenPeaks(v);
    if (over)
        for (size_t k = 0; k < v.bins; ++k)
            if (over->transient[k])
                v.rotation[k] = Complex{1.0f, 0.0f};
}

void emit(Vocoder &v)
{
    const int64_t first = std::max<int64_t>(0, -v.olaBase);
    for (uint16_t c = 0; c < v.channels; ++c) {
        std::vector<float> &o = v.ola[c];
        if (first < int64_t(v.hop))
            v.ready[c].insert(v.ready[c].end(), o.begin() + first, o.begin() + int64_t(v.hop));
        std::memmove(o.data(), o.data() + v.hop, (v.n - v.hop) * sizeof(float));
        std::fill(o.end() - int64_t(v.hop), o.end(), 0.0f);
    }
    v.olaBase += int64_t(v.hop);
}

void makeFrame(Vocoder &v)
{
    Onset *over = nullptr;
    const int64_t ca = placeFrame(v, &over);
    if (over && !over->entered) {
        // A sound that ends is copied whole: its end is where its phases
        // must agree with its start, and any rotation would spread the end
        // over the frame, ringing on into the pause.
        if (over->offset)
            over->transient.assign(v.bins, 1);
        else
            classify(v, *over);
        over->entered = true;
    }
    for (uint16_t c = 0; c < v.channels; ++c)
        transformAt(v, ca, c, v.spectra[c].get(), false);
    for (size_t k = 0; k < v.bins; ++k) {
        Complex s = v.spectra[0][k];
        for (uint16_t c = 1; c < v.channels; ++c)
            s += v.spectra[c][k];
        v.sum[k] = s;
        v.power[k] = std::norm(s);
    }
    transformAt(v, ca - int64_t(v.delta), 0, v.shifted.get(), true);
    lockPhases(v, over);
    for (size_t k = 0; k < v.bins; ++k)
        v.previous[k] = v.sum[k] * v.rotation[k];
    if (!over)
        v.previousPower = v.power;
    for (uint16_t c = 0; c < v.channels; ++c) {
        Complex *s = v.spectra[c].get();
        for (size_t k = 0; k < v.bins; ++k)
            s[k] *= v.rotation[k];
        fftwf_execute_dft_c2r(v.plans.inverse, reinterpret_cast<fftwf_complex *>(s), v.time.get());
        float *o = v.ola[c].data();
        for (size_t i = 0; i < v.n; ++i)
            o[i] += v.time[i] * v.synthesis[i];
    }
    emit(v);
    ++v.frame;
    // Input no later frame reads any more.
    const int64_t keep =
        std::min<int64_t>(ca, std::llround(nominal(v, v.frame))) - int64_t(v.n) - int64_t(v.delta);
    if (keep - v.inBase > int64_t(8 * v.n)) {
        for (auto &c : v.in)
            c.erase(c.begin(), c.begin() + (keep - v.inBase));
        v.inBase = keep;
    }
}

void *create(uint32_t rate, uint16_t channels, StretchEngine, double timeRatio, size_t)
{
    if (channels == 0 || rate == 0 || !(timeRatio > 0))
        return nullptr;
    auto *v = new Vocoder;
    v->channels = channels;
    v->n = frameSizeFor(rate);
    v->hop = v->n / 4;
    v->bins = v->n / 2 + 1;
    v->delta = v->hop / 2;
    v->plans = plansFor(v->n);
    v->speed = 1.0 / timeRatio;
    v->in.resize(channels);
    v->window.resize(v->n);
    v->synthesis.resize(v->n);
    // Hann windows at a quarter-window hop add up to 1.5 (squared); the
    // inverse transform leaves a factor n.
    for (size_t i = 0; i < v->n; ++i) {
        v->window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(v->n)));
        v->synthesis[i] = v->window[i] / (1.5f * float(v->n));
    }
    v->time = floats(v->n);
    for (uint16_t c = 0; c < channels; ++c)
        v->spectra.push_back(complexes(v->bins));
    v->sum = complexes(v->bins);
    v->shifted = complexes(v->bins);
    v->previous = complexes(v->bins);
    v->power.assign(v->bins, 0.0f);
    v->previousPower.assign(v->bins, 0.0f);
    v->rotation.assign(v->bins, Complex{1.0f, 0.0f});
    v->falloff.resize(v->bins);
    for (size_t d = 0; d < v->bins; ++d)
        v->falloff[d] = float(1.0 / std::pow(1.0 + double(d), 4.0));
    v->ola.assign(channels, std::vector<float>(v->n, 0.0f));
    v->ready.resize(channels);
    restart(*v);
    return v;
}

Vocoder &voc(void *s)
{
    return *static_cast<Vocoder *>(s);
}

void destroy(void *s)
{
    delete static_cast<Vocoder *>(s);
}

void reset(void *s)
{
    restart(voc(s));
}

void setTimeRatio(void *s, double timeRatio)
{
    Vocoder &v = voc(s);
    if (!(timeRatio > 0) || 1.0 / timeRatio == v.speed)
        return;
    // The nominal pace changes from the next frame on; onsets it has not
    // reached yet take their places on the new pace.
    v.anchorIn = nominal(v, v.frame);
    v.anchorOut = v.frame * int64_t(v.hop);
    v.speed = 1.0 / timeRatio;
    for (Onset &o : v.onsets)
        if (!o.entered)
            o.placed = false;
}

size_t none(void *)
{
    return 0;
}

void process(void *s, const float *const *input, size_t frames)
{
    Vocoder &v = voc(s);
    for (uint16_t c = 0; c < v.channels; ++c)
        v.in[c].insert(v.in[c].end(), input[c], input[c] + frames);
    watchOnsets(v);
    const int64_t end = inputEnd(v) - int64_t(ONSET_BLOCK);
    while (std::llround(nominal(v, v.frame)) + lookahead(v) <= end)
        makeFrame(v);
}

size_t available(void *s)
{
    const Vocoder &v = voc(s);
    return v.ready[0].size() - v.readyAt;
}

size_t retrieve(void *s, float *const *output, size_t frames)
{
    Vocoder &v = voc(s);
    const size_t count = std::min(frames, v.ready[0].size() - v.readyAt);
    for (uint16_t c = 0; c < v.channels; ++c)
        std::memcpy(output[c], v.ready[c].data() + v.readyAt, count * sizeof(float));
    v.readyAt += count;
    if (v.readyAt == v.ready[0].size()) {
        for (auto &c : v.ready)
            c.clear();
        v.readyAt = 0;
    }
    return count;
}

const StretchApi API = {create, destroy, reset,     setTimeRatio, none,
                        none,   process, available, retrieve};

} // namespace

const StretchApi *vocoderApi()
{
    return &API;
}

} // namespace wave
