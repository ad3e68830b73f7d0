/*
 * Makes two kinds of 16-bit stereo test sound, a chord and a click train, and measures recordings
 * of them. Purity is energy near the expected partials against the energy left over, summed over
 * windowed blocks of both channels. Click timing comes from two passes over the left channel, one
 * for the peak that sets the threshold and one that groups loud samples into runs. The functions
 * share no state, and spans are frame indexes into the recording.
 */
#include "rig/stretch_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rig {

std::vector<Frame> chordFrames(double seconds, const std::vector<double> &hz, double amplitude)
{
    std::vector<Frame> frames(static_cast<size_t>(seconds * RIG_RATE));
    for (size_t i = 0; i < frames.size(); ++i) {
        double v = 0;
        for (double f : hz)
            v += amplitude * std::sin(2 * M_PI * f * static_cast<double>(i) / RIG_RATE);
        // The sum has to stay within 16 bits, as the cast does not clip: three partials at 6000
        // reach at most 18000.
        const auto s = static_cast<int16_t>(std::lround(v));
        frames[i] = {s, s};
    }
    return frames;
}

std::vector<Frame> clickFrames(double seconds, double periodSec, int16_t level)
{
    std::vector<Frame> frames(static_cast<size_t>(seconds * RIG_RATE));
    for (size_t k = 0;; ++k) {
        // Each position is worked out from k, so rounding errors do not add up: a period of 0.5 s
        // gives 0.25 s, 0.75 s and so on. periodSec must be positive, or the loop would not reach
        // the end.
        const auto at = static_cast<size_t>(std::lround((double(k) + 0.5) * periodSec * RIG_RATE));
        if (at >= frames.size())
            break;
        frames[at] = {level, level};
    }
    return frames;
}

namespace {

constexpr size_t PURITY_BLOCK = 8192;
constexpr double PURITY_BAND_HZ = 32.0;

// The energy of x (windowed) at bins [from, to], by direct sums: a few dozen
// bins need no transform of the whole block.
double binEnergy(const std::vector<double> &x, size_t from, size_t to)
{
    double e = 0;
    const double n = double(x.size());
    for (size_t k = from; k <= to; ++k) {
        const double w = 2.0 * M_PI * double(k) / n;
        // Goertzel's recurrence.
        const double coeff = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (double v : x) {
            const double s = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // This is the squared magnitude of bin k, unscaled, which is why the caller multiplies its
        // time-domain energy by the block length.
        e += s1 * s1 + s2 * s2 - coeff * s1 * s2;
    }
    return e;
}

} // namespace

double partialPurityDb(const std::vector<Frame> &rec, Span span, const std::vector<double> &hz)
{
    std::vector<double> window(PURITY_BLOCK), x(PURITY_BLOCK);
    for (size_t i = 0; i < PURITY_BLOCK; ++i) {
        const double p = 2.0 * M_PI * double(i) / double(PURITY_BLOCK);
        window[i] =
            0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
    }
    const double binHz = double(RIG_RATE) / double(PURITY_BLOCK);
    const auto band = static_cast<size_t>(PURITY_BAND_HZ / binHz);
    double inBands = 0, total = 0;
    // A tail shorter than a block is not measured, and a span under 8192 frames gives no block at
    // all.
    for (size_t at = span.begin; at + PURITY_BLOCK <= span.end; at += PURITY_BLOCK / 2) {
        for (int channel = 0; channel < 2; ++channel) {
            double energy = 0;
            for (size_t i = 0; i < PURITY_BLOCK; ++i) {
                const Frame &f = rec[at + i];
                x[i] = window[i] * double(channel == 0 ? f.left : f.right);
                energy += x[i] * x[i];
            }
            // Parseval over all n bins; each partial's bins are counted on
            // both sides of the spectrum.
            total += energy * double(PURITY_BLOCK);
            for (double f : hz) {
                const auto centre = static_cast<size_t>(std::lround(f / binHz));
                // The lower end stops at bin 0 because size_t would wrap. Bands must not overlap,
                // or shared bins count twice: at 44100 Hz the triad's centres are 49, 61 and 73,
                // each with 5 bins either side.
                inBands += 2.0 * binEnergy(x, centre > band ? centre - band : 0, centre + band);
            }
        }
    }
    const double rest = total - inBands;
    // Silence and a span without a full block end here, before the logarithm of zero.
    if (inBands <= 0)
        return -200;
    // Rounding can bring rest to zero or below, so the result is capped at 200 dB, the ratio 1e-20
    // stands for.
    if (rest <= inBands * 1e-20)
        return 200;
    return 10.0 * std::log10(inBands / rest);
}

ClickTrain clickTrain(const std::vector<Frame> &rec, Span span)
{
    ClickTrain t;
    int peak = 0;
    for (size_t i = span.begin; i < span.end; ++i)
        peak = std::max(peak, std::abs(int(rec[i].left)));
    if (peak == 0)
        return t;
    const int threshold = peak / 10;
    constexpr size_t GAP = RIG_RATE / 200;
    std::vector<size_t> loudest;
    size_t runStart = 0, runEnd = 0, best = 0;
    int bestLevel = -1;
    // A negative bestLevel means that no run is open, so closing twice adds nothing.
    auto close = [&] {
        if (bestLevel < 0)
            return;
        loudest.push_back(best);
        t.smearMs = std::max(t.smearMs, 1000.0 * double(runEnd - runStart + 1) / RIG_RATE);
        bestLevel = -1;
    };
    for (size_t i = span.begin; i < span.end; ++i) {
        const int level = std::abs(int(rec[i].left));
        if (level <= threshold)
            continue;
        if (bestLevel >= 0 && i - runEnd > GAP)
            close();
        if (bestLevel < 0) {
            runStart = i;
            bestLevel = 0;
        }
        runEnd = i;
        // Of equally loud samples the first one is kept.
        if (level > bestLevel) {
            bestLevel = level;
            best = i;
        }
    }
    // The last run has no later loud sample to close it.
    close();
    t.clicks = loudest.size();
    if (!loudest.empty())
        t.first = loudest.front();
    if (loudest.size() >= 2) {
        t.minPeriodMs = 1e300;
        for (size_t i = 1; i < loudest.size(); ++i) {
            const double ms = 1000.0 * double(loudest[i] - loudest[i - 1]) / RIG_RATE;
            t.minPeriodMs = std::min(t.minPeriodMs, ms);
            t.maxPeriodMs = std::max(t.maxPeriodMs, ms);
        }
        // The intervals add up to last minus first: clicks at 100, 300 and 500 give 400 / 2 = 200
        // samples.
        t.meanPeriodMs = 1000.0 * double(loudest.back() - loudest.front()) /
                         double(loudest.size() - 1) / RIG_RATE;
    }
    return t;
}

} // namespace rig
