// RIFF WAVE files for tests and benchmarks: a `fmt ` chunk with the numbers
// a caller asks for and the data it gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rig/sound.h"

namespace rig {

struct WavFormat {
    uint16_t tag = 1; // PCM
    uint16_t channels = 2;
    uint32_t samplesPerSec = 44100;
    uint16_t bitsPerSample = 16;
    uint32_t avgBytesPerSec = 0; // 0: samplesPerSec * blockAlign
    uint16_t blockAlign = 0;     // 0: channels * bitsPerSample / 8
    std::vector<uint8_t> extra;  // bytes after the 16 common ones (cbSize included)
};

// 16-bit stereo at 44100 Hz, 176400 bytes per second.
WavFormat cdQuality();
// 16-bit PCM with the rate and channels given.
WavFormat pcm16(uint32_t samplesPerSec, uint16_t channels);
// A compressed format with 512-byte blocks: mono IMA ADPCM at the given rate
// and byte rate.
WavFormat imaAdpcm(uint32_t samplesPerSec, uint32_t avgBytesPerSec);

// Data bytes where every little-endian 32-bit word holds its own offset, so
// the first bytes of a written buffer tell which part of the file it holds.
std::vector<uint8_t> offsetPattern(uint32_t size);

std::vector<uint8_t> buildWav(const WavFormat &format, const std::vector<uint8_t> &data);
// A 16-bit stereo PCM WAV at RIG_RATE holding the frames.
std::vector<uint8_t> wavOf(const std::vector<Frame> &frames);

// Writes a file of the format with dataSize bytes of offsetPattern into a
// fresh temporary directory and returns its path.
std::string writeWav(const WavFormat &format, uint32_t dataSize);

} // namespace rig
