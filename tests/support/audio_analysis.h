// Looking at recorded sound: raw s16 stereo files, pitch, silences, and the
// index-encoded test signal whose every frame names its own position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

// Interleaved left/right samples.
using Stereo = std::vector<int16_t>;

Stereo loadS16Stereo(const std::string &path);
size_t frameCount(const Stereo &s);

// Frequency of the left channel from its rising zero crossings, in Hz.
double dominantFrequency(const Stereo &s, uint32_t rate);
// Longest run of frames whose samples all stay within threshold, in ms;
// only between the first and last loud frame when innerOnly is set.
double longestSilenceMs(const Stereo &s, uint32_t rate, int threshold = 0, bool innerOnly = false);

// The test signal: frame i of the source carries left = i & 0x7FFF and
// right = (i >> 15) & 0x7FFF. Indices start at 1, so silence never reads as
// a frame of the signal.
Stereo indexSignal(uint32_t firstIndex, uint32_t frames);
// Per recorded frame its source index, or -1 for silence.
std::vector<int64_t> decodeIndices(const Stereo &s);

// Where the recording first carries expected[0], and how many of the frames
// from there differ from expected (a gap or a repeat shows as differences).
struct Match {
    bool found = false;
    size_t start = 0;      // recorded frame of expected[0]
    size_t wrong = 0;      // frames that differ, a short recording included
    size_t firstWrong = 0; // index into expected of the first difference
};
Match matchIndices(const std::vector<int64_t> &recorded, const std::vector<int64_t> &expected);

} // namespace audiotest
