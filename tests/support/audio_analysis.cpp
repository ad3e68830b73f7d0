// Analysis of recorded s16 stereo sound.
#include "tests/support/audio_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace audiotest {

Stereo loadS16Stereo(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole frames only: 10 bytes give 10 / 4 * 2 = 4 samples and the last two bytes are dropped.
    // A file that cannot be opened reads as no bytes and gives an empty recording.
    Stereo s(bytes.size() / 4 * 2);
    // Samples are stored low byte first. The uint8_t casts keep a negative char from spreading its
    // sign bits over the other byte.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return s;
}

size_t frameCount(const Stereo &s)
{
    return s.size() / 2;
}

double dominantFrequency(const Stereo &s, uint32_t rate)
{
    size_t first = 0, last = 0, crossings = 0;
    for (size_t f = 1; f < frameCount(s); ++f) {
        if (s[2 * (f - 1)] < 0 && s[2 * f] >= 0) {
            if (crossings == 0)
                first = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    // N crossings span N - 1 periods: crossings at frames 100, 200 and 300 at 44100 Hz give 2 *
    // 44100 / 200 = 441 Hz.
    return (crossings - 1) * double(rate) / double(last - first);
}

double longestSilenceMs(const Stereo &s, uint32_t rate, int threshold, bool innerOnly)
{
    const size_t n = frameCount(s);
    auto quiet = [&](size_t f) {
        return std::abs(s[2 * f]) <= threshold && std::abs(s[2 * f + 1]) <= threshold;
    };
    size_t begin = 0, end = n;
    if (innerOnly) {
        // In a recording that is quiet throughout, begin runs up to n, the second loop does not
        // start and the result is 0 ms.
        while (begin < n && quiet(begin))
            ++begin;
        while (end > begin && quiet(end - 1))
            --end;
    }
    size_t longest = 0, run = 0;
    for (size_t f = begin; f < end; ++f) {
        run = quiet(f) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest * 1000.0 / rate;
}

Stereo indexSignal(uint32_t firstIndex, uint32_t frames)
{
    Stereo s(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t idx = firstIndex + i;
        // Fifteen bits a side keep both samples non-negative; index 32768 becomes left 0, right 1.
        s[2 * i] = static_cast<int16_t>(idx & 0x7FFF);
        s[2 * i + 1] = static_cast<int16_t>((idx >> 15) & 0x7FFF);
    }
    return s;
}

std::vector<int64_t> decodeIndices(const Stereo &s)
{
    std::vector<int64_t> out(frameCount(s));
    for (size_t f = 0; f < out.size(); ++f) {
        const int l = s[2 * f], r = s[2 * f + 1];
        // Left 0 with right 1 is index 32768; only zero on both sides, or a negative sample, gives
        // -1.
        out[f] = (l < 0 || r < 0 || (l == 0 && r == 0)) ? -1 : (int64_t(r) << 15) | l;
    }
    return out;
}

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
    // Stays one past the last index when every frame matches.
    m.firstWrong = expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t at = m.start + i;
        // Frames missing at the end count as wrong too.
        if (at >= recorded.size() || recorded[at] != expected[i]) {
            ++m.wrong;
            m.firstWrong = std::min(m.firstWrong, i);
        }
    }
    return m;
}

} // namespace audiotest
