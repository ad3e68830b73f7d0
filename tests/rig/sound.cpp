/*
 * Makes the test signals and measures what came back in a recording. Signals are built as vectors
 * of Frame, and loadRaw returns a recording in the same form. soundSpan finds the part that is not
 * silence, and that span is what the measurements of gaps, pitch, purity and seams work on. The
 * index functions compare integers exactly, while the ramp functions fit straight lines and so
 * tolerate resampling. Nothing is kept between calls, and a span must lie inside the recording it
 * is used with.
 */
#include "rig/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rig {

std::vector<Frame> sineFrames(double seconds, double hz, double amplitude)
{
    // A fraction of a frame is dropped from the length.
    std::vector<Frame> frames(static_cast<size_t>(seconds * RIG_RATE));
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto v = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / RIG_RATE)));
        frames[i] = {v, v};
    }
    return frames;
}

std::vector<int16_t> interleaved(const std::vector<Frame> &frames)
{
    std::vector<int16_t> pcm;
    pcm.reserve(frames.size() * 2);
    for (const Frame &f : frames) {
        pcm.push_back(f.left);
        pcm.push_back(f.right);
    }
    return pcm;
}

Frame indexFrame(int64_t index)
{
    // Fifteen bits per channel keep both values from going negative, which lets indexOf reject
    // negative samples. Index 40000 is 1 * 32768 + 7232, so left is 7232 and right is 1. Indices
    // repeat after 2^30 frames.
    return {static_cast<int16_t>(index & 0x7FFF), static_cast<int16_t>((index >> 15) & 0x7FFF)};
}

std::vector<Frame> indexFrames(int64_t first, size_t count)
{
    std::vector<Frame> frames(count);
    for (size_t i = 0; i < count; ++i)
        frames[i] = indexFrame(first + static_cast<int64_t>(i));
    return frames;
}

std::vector<Frame> indexFrames(double seconds)
{
    return indexFrames(0, static_cast<size_t>(seconds * RIG_RATE));
}

std::vector<Frame> rampFrames(double seconds, double hz)
{
    // The left channel stays the sine and only the right is overwritten. The ramp starts at 10000
    // * (0 - 1.5) = -15000 and reaches the 16-bit limit of 32767 at about 4.77 s, so the signal
    // must be shorter than that.
    std::vector<Frame> frames = sineFrames(seconds, hz);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].right = static_cast<int16_t>(std::lround(
            RIG_RAMP_STEPS_PER_SEC * (static_cast<double>(i) / RIG_RATE - RIG_RAMP_ZERO_SEC)));
    return frames;
}

std::vector<Frame> loadRaw(const std::string &path, size_t from)
{
    // The file is read straight into Frame objects, which works only if they have no padding and
    // the host is little-endian like s16le.
    static_assert(sizeof(Frame) == RIG_FRAME_BYTES);
    std::vector<Frame> frames;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return frames;
    // Seeking past the end succeeds and the first read then returns nothing, so polling ahead of
    // the recorder gives an empty vector. fread counts whole frames, so a half-written last one is
    // not added.
    if (std::fseek(f, static_cast<long>(from * RIG_FRAME_BYTES), SEEK_SET) == 0) {
        Frame buf[4096];
        size_t n;
        while ((n = std::fread(buf, RIG_FRAME_BYTES, 4096, f)) > 0)
            frames.insert(frames.end(), buf, buf + n);
    }
    std::fclose(f);
    return frames;
}

bool isSilent(const Frame &f, int level)
{
    return std::abs(f.left) <= level && std::abs(f.right) <= level;
}

Span soundSpan(const std::vector<Frame> &rec, int level)
{
    size_t i = 0;
    while (i < rec.size() && isSilent(rec[i], level))
        ++i;
    if (i == rec.size())
        return {};
    size_t j = rec.size();
    // Needs no lower bound: rec[i] is known to be loud, so the search stops there at the latest.
    while (isSilent(rec[j - 1], level))
        --j;
    return {i, j};
}

size_t longestSilence(const std::vector<Frame> &rec, Span span, int level)
{
    size_t best = 0, run = 0;
    for (size_t i = span.begin; i < span.end; ++i) {
        run = isSilent(rec[i], level) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

double dominantFrequency(const std::vector<Frame> &rec, Span span)
{
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t i = span.begin + 1; i < span.end; ++i) {
        const double a = rec[i - 1].left, b = rec[i].left;
        // A strict test on one side and not the other counts a sample of exactly zero once, and
        // keeps b - a above zero for the division.
        if (a < 0 && b >= 0) {
            // Straight-line interpolation: from -3 at frame 10 to 1 at frame 11 the crossing lies
            // at 10 + 3/4 = 10.75.
            const double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0)
                first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2)
        return 0;
    // N crossings enclose N - 1 periods. Two crossings 441 frames apart give 1 * 44100 / 441 = 100
    // Hz.
    return static_cast<double>(count - 1) * RIG_RATE / (last - first);
}

double tonePurity(const std::vector<Frame> &rec, Span span, double hz)
{
    constexpr size_t BLOCK = RIG_RATE / 50;
    const double w = 2.0 * M_PI * hz / RIG_RATE;
    double total = 0, explained = 0;
    // Blocks are 882 frames long, and a shorter remainder at the end is not measured. A span under
    // one block therefore gives 0.
    for (size_t at = span.begin; at + BLOCK <= span.end; at += BLOCK) {
        // Least squares of x = a sin + b cos + c over the block.
        double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0, xx = 0;
        for (size_t i = 0; i < BLOCK; ++i) {
            // The phase restarts at zero in every block; the block's own a and b absorb whatever
            // phase the tone has there.
            const double s = std::sin(w * double(i)), c = std::cos(w * double(i));
            const double x = rec[at + i].left;
            ss += s * s, cc += c * c, sc += s * c, s1 += s, c1 += c;
            xs += x * s, xc += x * c, x1 += x, xx += x * x;
        }
        const double n = BLOCK;
        // Remove the mean first, then solve the 2x2 system for a and b.
        const double mss = ss - s1 * s1 / n, mcc = cc - c1 * c1 / n, msc = sc - s1 * c1 / n;
        const double mxs = xs - x1 * s1 / n, mxc = xc - x1 * c1 / n, mxx = xx - x1 * x1 / n;
        const double det = mss * mcc - msc * msc;
        // A constant block has no energy to explain, and without a positive determinant sine and
        // cosine cannot be told apart, so such blocks count in neither sum.
        if (det <= 0 || mxx <= 0)
            continue;
        const double a = (mxs * mcc - mxc * msc) / det;
        const double b = (mxc * mss - mxs * msc) / det;
        total += mxx;
        // For a least-squares fit this is the energy of the fitted sine. Summing energies before
        // dividing gives loud blocks more weight than quiet ones.
        explained += a * mxs + b * mxc;
    }
    return total > 0 ? explained / total : 0;
}

int64_t indexOf(const Frame &f)
{
    // The index signal has no negative samples, and two zeros are silence. Noise with two
    // non-negative samples still decodes to some number, which is why indexRuns asks for a minimum
    // length.
    if (f.left < 0 || f.right < 0 || (f.left == 0 && f.right == 0))
        return -1;
    return static_cast<int64_t>(f.left) | (static_cast<int64_t>(f.right) << 15);
}

std::vector<int64_t> decodeIndices(const std::vector<Frame> &rec)
{
    std::vector<int64_t> out(rec.size());
    for (size_t i = 0; i < rec.size(); ++i)
        out[i] = indexOf(rec[i]);
    return out;
}

// Frames are compared at a fixed distance from the first match, with no realignment. Expecting 1 2
// 3 4 5 and recording 1 2 4 5 gives wrong = 3 and firstWrong = 2: the gap shifts 4 and 5, and the
// last frame is absent. expected[0] should be a real index, since -1 would match the first silent
// frame.
Match matchIndices(const std::vector<int64_t> &recorded, const std::vector<int64_t> &expected)
{
    Match m;
    if (expected.empty())
        return m;
    while (m.start < recorded.size() && recorded[m.start] != expected[0])
        ++m.start;
    m.found = m.start < recorded.size();
    if (!m.found)
        return m;
    // Stays one past the last index when nothing differs.
    m.firstWrong = expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t at = m.start + i;
        if (at >= recorded.size() || recorded[at] != expected[i]) {
            ++m.wrong;
            m.firstWrong = std::min(m.firstWrong, i);
        }
    }
    return m;
}

std::vector<IndexRun> indexRuns(const std::vector<Frame> &rec)
{
    std::vector<IndexRun> runs;
    size_t i = 0;
    while (i < rec.size()) {
        const int64_t start = indexOf(rec[i]);
        size_t j = i + 1;
        // Each frame is compared with the start plus its distance, so one repeated or skipped
        // frame ends the run. A start of -1 never extends, and the search moves on by one frame.
        while (start > 0 && j < rec.size() &&
               indexOf(rec[j]) == start + static_cast<int64_t>(j - i))
            ++j;
        if (start > 0 && j - i >= RIG_MIN_RUN)
            runs.push_back({i, start, j - i});
        i = j;
    }
    return runs;
}

double rampSeconds(double level)
{
    // Undoes the ramp of rampFrames: level 5000 is 5000 / 10000 + 1.5 = 2.0 s.
    return level / RIG_RAMP_STEPS_PER_SEC + RIG_RAMP_ZERO_SEC;
}

double rampPositionAt(const std::vector<Frame> &rec, size_t from, size_t to, double at,
                      double speedPercent)
{
    // The server's resampler scales the ramp slightly; the fitted slope
    // against the one the speed gives tells by how much, and the level is
    // divided back.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    // The fit needs at least two frames and a ramp that is not flat, or the divisions below have a
    // zero divisor. Counting x from the start of the range keeps the sums small.
    for (size_t i = from; i < to; ++i) {
        const double x = static_cast<double>(i - from), y = rec[i].right;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double a = (sy - b * sx) / n;
    // At 100 % this is 10000 / 44100, about 0.227 steps per recorded frame; at 200 % it is twice
    // that.
    const double expectedSlope = RIG_RAMP_STEPS_PER_SEC / RIG_RATE * speedPercent / 100;
    // b / expectedSlope is the gain. If the slope is 1.0002 times the expected one, a fitted level
    // of 5001 becomes 5000. at may lie outside the fitted range, and the line is then extended to
    // it.
    return rampSeconds((a + b * (at - static_cast<double>(from))) * expectedSlope / b);
}

std::vector<RampSeam> rampSeams(const std::vector<Frame> &rec, Span span, double speedPercent)
{
    // A jump back of more than 100 ms of file within one frame is a seam.
    constexpr int JUMP = static_cast<int>(0.1 * RIG_RAMP_STEPS_PER_SEC);
    // Fit outside the resampler's ringing, over up to half a second so the
    // slope, and with it the scale, is sharp.
    constexpr size_t GUARD = 200, MIN_FIT = 2000, MAX_FIT = 20000;
    std::vector<size_t> jumps;
    // The ramp only climbs, so a drop of 1000 steps from one frame to the next marks a jump.
    // Further drops within 200 frames of an accepted one belong to the same seam.
    for (size_t i = span.begin + 1; i < span.end; ++i)
        if (rec[i - 1].right - rec[i].right >= JUMP && (jumps.empty() || i > jumps.back() + GUARD))
            jumps.push_back(i);
    std::vector<RampSeam> seams;
    for (size_t k = 0; k < jumps.size(); ++k) {
        const size_t i = jumps[k];
        // Each fit stays clear of the neighbouring seams by the same guard, so it never mixes two
        // runs of the ramp.
        const size_t lowest = k > 0 ? jumps[k - 1] + GUARD : span.begin;
        const size_t highest = k + 1 < jumps.size() ? jumps[k + 1] - GUARD : span.end;
        // A seam needs 200 guard frames and 2000 frames to fit on both sides; one with less is
        // left out of the result.
        if (i < lowest + GUARD + MIN_FIT || i + GUARD + MIN_FIT > highest)
            continue;
        const size_t beforeFrom = std::max(lowest, i - GUARD - MAX_FIT);
        const size_t afterTo = std::min(highest, i + GUARD + MAX_FIT);
        // The jump falls between frames i - 1 and i, so both lines are evaluated halfway.
        const double at = static_cast<double>(i) - 0.5;
        RampSeam s;
        s.recFrame = i;
        s.cutAtSec = rampPositionAt(rec, beforeFrom, i - GUARD, at, speedPercent);
        s.resumeSec = rampPositionAt(rec, i + GUARD, afterTo, at, speedPercent);
        seams.push_back(s);
    }
    return seams;
}

} // namespace rig
