// The peak envelope of a whole sound: for each of a fixed number of equal
// slices of its frames, the lowest and the highest sample over all
// channels, as 16-bit values. Read from the `data` chunk of a RIFF WAVE
// (PCM, float, or a format the wave decoders turn into PCM) or from a
// decoded file, on whatever thread the caller runs it; a flag stops it at
// once.
//
// Slices: ENVELOPE_SLICES of them, or one per frame for a sound of fewer
// frames (none for an empty one). Slice i of n covers the frames from
// floor(i * frames / n) up to floor((i + 1) * frames / n), so their lengths
// differ by at most one frame. 8-bit samples are re-centred and widened,
// 24- and 32-bit ones keep their top 16 bits, float ones are scaled by
// 32767 and clamped to the 16-bit range.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/wave/decoded_file.h"

namespace wave {

constexpr uint32_t ENVELOPE_SLICES = 4000;

struct EnvelopeSlice {
    int16_t min = 0;
    int16_t max = 0;
};

// How many slices a sound of this many frames gets.
uint32_t envelopeSliceCount(uint64_t frames);

// Reads the next count bytes of the data on; how many were read, 0 at the
// end, -1 when the file can no longer be read.
using EnvelopeReader = int64_t (*)(void *context, uint8_t *buffer, size_t count);
// Told each time more slices are complete (out holds them already).
using EnvelopeProgress = void (*)(void *context, uint32_t slicesDone);

struct EnvelopeScan {
    const std::atomic<bool> *cancel = nullptr; // set: the scan stops soon
    EnvelopeProgress progress = nullptr;
    void *progressContext = nullptr;
};

enum class EnvelopeResult { Done, Cancelled, Failed };

// The data chunk of a RIFF WAVE of the given `fmt ` chunk and size, read
// from its start by `read`. A data chunk cut short (the file is shorter than
// its header says) ends the scan with what was read; the missing slices
// stay silent. Failed for a format that cannot be read or a read error.
EnvelopeResult scanWaveData(std::span<const uint8_t> fmtChunk, uint32_t dataSize,
                            EnvelopeReader read, void *readContext, const EnvelopeScan &scan,
                            std::vector<EnvelopeSlice> *out);

// A decoded file from its first frame to its end.
EnvelopeResult scanDecodedFile(DecodedFile &file, const EnvelopeScan &scan,
                               std::vector<EnvelopeSlice> *out);

} // namespace wave
