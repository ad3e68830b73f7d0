// Sound files for the end-to-end runs and the figures read back from what the
// sound server played. Header-only so the benchmarks measure with the same
// code as the tests.
//
// Two fixtures make a recording tell where in the file each frame came from:
// - the index file: every frame holds its own frame number (left = the low 15
//   bits, right = the next 15 bits), exact as long as nobody resamples or
//   scales it;
// - the ramp file: a sine on the left and a slow straight ramp on the right
//   whose level is the file position; a resampler passes a smooth ramp almost
//   unchanged, so it still tells the position when the speed is not 100 %.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace e2e {

constexpr uint32_t E2E_RATE = 44100;
constexpr uint32_t E2E_FRAME_BYTES = 4; // 16-bit stereo
// Below this level a frame counts as silence: the sine fixtures never stay
// there for more than a sample or two around a zero crossing.
constexpr int E2E_SILENCE_LEVEL = 64;
// The ramp file's right channel climbs by RAMP_STEPS_PER_SEC each second, one
// step per 0.1 ms of the file, and crosses zero at RAMP_ZERO_SEC. The
// server's resampler has a gain a little off 1 (about 2e-4 here); levels near
// zero keep that error far below a step where the marks lie.
constexpr double E2E_RAMP_ZERO_SEC = 1.5;
constexpr double E2E_RAMP_STEPS_PER_SEC = 10000.0;

struct Frame {
    int16_t left = 0;
    int16_t right = 0;
};

inline void putLe(std::vector<uint8_t> &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 16-bit stereo PCM WAV at E2E_RATE.
inline std::vector<uint8_t> wavOf(const std::vector<Frame> &frames)
{
    const uint32_t dataBytes = static_cast<uint32_t>(frames.size()) * E2E_FRAME_BYTES;
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    putLe(out, 36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(out, 16, 4);
    putLe(out, 1, 2); // PCM
    putLe(out, 2, 2);
    putLe(out, E2E_RATE, 4);
    putLe(out, E2E_RATE * E2E_FRAME_BYTES, 4);
    putLe(out, E2E_FRAME_BYTES, 2);
    putLe(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putLe(out, dataBytes, 4);
    for (const Frame &f : frames) {
        putLe(out, static_cast<uint16_t>(f.left), 2);
        putLe(out, static_cast<uint16_t>(f.right), 2);
    }
    return out;
}

inline std::vector<Frame> sineFrames(double seconds, double hz, double amplitude = 12000)
{
    std::vector<Frame> frames(static_cast<size_t>(seconds * E2E_RATE));
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto v = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / E2E_RATE)));
        frames[i] = {v, v};
    }
    return frames;
}

inline std::vector<Frame> indexFrames(double seconds)
{
    std::vector<Frame> frames(static_cast<size_t>(seconds * E2E_RATE));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = {static_cast<int16_t>(i & 0x7FFF), static_cast<int16_t>((i >> 15) & 0x7FFF)};
    return frames;
}

inline std::vector<Frame> rampFrames(double seconds, double hz)
{
    std::vector<Frame> frames = sineFrames(seconds, hz);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].right = static_cast<int16_t>(std::lround(
            E2E_RAMP_STEPS_PER_SEC * (static_cast<double>(i) / E2E_RATE - E2E_RAMP_ZERO_SEC)));
    return frames;
}

inline bool writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A raw s16le stereo recording as parec writes it.
inline std::vector<Frame> loadRaw(const std::string &path)
{
    std::vector<Frame> frames;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return frames;
    uint8_t b[4096];
    std::vector<uint8_t> bytes;
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0)
        bytes.insert(bytes.end(), b, b + n);
    std::fclose(f);
    frames.resize(bytes.size() / E2E_FRAME_BYTES);
    std::memcpy(frames.data(), bytes.data(), frames.size() * E2E_FRAME_BYTES);
    return frames;
}

inline bool isSilent(const Frame &f)
{
    return std::abs(f.left) <= E2E_SILENCE_LEVEL && std::abs(f.right) <= E2E_SILENCE_LEVEL;
}

// First and one past the last frame that is not silence; {0, 0} if none is.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
};

inline Span soundSpan(const std::vector<Frame> &rec)
{
    Span s;
    size_t i = 0;
    while (i < rec.size() && isSilent(rec[i]))
        ++i;
    if (i == rec.size())
        return s;
    size_t j = rec.size();
    while (isSilent(rec[j - 1]))
        --j;
    return {i, j};
}

// The longest run of silent frames inside span.
inline size_t longestSilence(const std::vector<Frame> &rec, Span span)
{
    size_t best = 0, run = 0;
    for (size_t i = span.begin; i < span.end; ++i) {
        run = isSilent(rec[i]) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Frequency of the left channel from its rising zero crossings, interpolated
// between samples; 0 when fewer than two crossings.
inline double dominantFrequency(const std::vector<Frame> &rec, Span span)
{
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t i = span.begin + 1; i < span.end; ++i) {
        const double a = rec[i - 1].left, b = rec[i].left;
        if (a < 0 && b >= 0) {
            const double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0)
                first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2)
        return 0;
    return static_cast<double>(count - 1) * E2E_RATE / (last - first);
}

// A stretch of the recording that is a contiguous stretch of the index file.
struct IndexRun {
    size_t recStart = 0;   // first recorded frame
    int64_t fileStart = 0; // file frame heard there
    size_t length = 0;
    int64_t fileEnd() const { return fileStart + static_cast<int64_t>(length); }
    size_t recEnd() const { return recStart + length; }
};

// Shorter contiguous stretches than this are noise or silence, not file.
constexpr size_t E2E_MIN_RUN = 32;

inline int64_t indexOf(const Frame &f)
{
    if (f.left < 0 || f.right < 0)
        return -1;
    return static_cast<int64_t>(f.left) | (static_cast<int64_t>(f.right) << 15);
}

inline std::vector<IndexRun> indexRuns(const std::vector<Frame> &rec)
{
    std::vector<IndexRun> runs;
    size_t i = 0;
    while (i < rec.size()) {
        const int64_t start = indexOf(rec[i]);
        size_t j = i + 1;
        while (start > 0 && j < rec.size() &&
               indexOf(rec[j]) == start + static_cast<int64_t>(j - i))
            ++j;
        if (start > 0 && j - i >= E2E_MIN_RUN)
            runs.push_back({i, start, j - i});
        i = j;
    }
    return runs;
}

// Where a seam is in a ramp recording: the file position (seconds) just
// before the jump back and just after it, each extrapolated from a straight
// fit over the frames beside the jump (the resampler rings right at it).
struct RampSeam {
    size_t recFrame = 0;  // first recorded frame after the jump
    double cutAtSec = 0;  // file position where the run was cut
    double resumeSec = 0; // file position where the next run begins
};

inline double rampSeconds(double level)
{
    return level / E2E_RAMP_STEPS_PER_SEC + E2E_RAMP_ZERO_SEC;
}

// The file position at recorded frame `at` from a straight fit of the ramp
// over [from, to). The server's resampler scales the ramp slightly; the fitted
// slope against the one the speed gives tells by how much, and the level is
// divided back.
inline double rampPositionAt(const std::vector<Frame> &rec, size_t from, size_t to, double at,
                             double speedPercent)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = from; i < to; ++i) {
        const double x = static_cast<double>(i - from), y = rec[i].right;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double a = (sy - b * sx) / n;
    const double expectedSlope = E2E_RAMP_STEPS_PER_SEC / E2E_RATE * speedPercent / 100;
    return rampSeconds((a + b * (at - static_cast<double>(from))) * expectedSlope / b);
}

inline std::vector<RampSeam> rampSeams(const std::vector<Frame> &rec, Span span,
                                       double speedPercent)
{
    // A jump back of more than 100 ms of file within one frame is a seam.
    constexpr int JUMP = static_cast<int>(0.1 * E2E_RAMP_STEPS_PER_SEC);
    // Fit outside the resampler's ringing, over up to half a second so the
    // slope, and with it the scale, is sharp.
    constexpr size_t GUARD = 200, MIN_FIT = 2000, MAX_FIT = 20000;
    std::vector<size_t> jumps;
    for (size_t i = span.begin + 1; i < span.end; ++i)
        if (rec[i - 1].right - rec[i].right >= JUMP && (jumps.empty() || i > jumps.back() + GUARD))
            jumps.push_back(i);
    std::vector<RampSeam> seams;
    for (size_t k = 0; k < jumps.size(); ++k) {
        const size_t i = jumps[k];
        const size_t lowest = k > 0 ? jumps[k - 1] + GUARD : span.begin;
        const size_t highest = k + 1 < jumps.size() ? jumps[k + 1] - GUARD : span.end;
        if (i < lowest + GUARD + MIN_FIT || i + GUARD + MIN_FIT > highest)
            continue;
        const size_t beforeFrom = std::max(lowest, i - GUARD - MAX_FIT);
        const size_t afterTo = std::min(highest, i + GUARD + MAX_FIT);
        const double at = static_cast<double>(i) - 0.5;
        RampSeam s;
        s.recFrame = i;
        s.cutAtSec = rampPositionAt(rec, beforeFrom, i - GUARD, at, speedPercent);
        s.resumeSec = rampPositionAt(rec, i + GUARD, afterTo, at, speedPercent);
        seams.push_back(s);
    }
    return seams;
}

} // namespace e2e
