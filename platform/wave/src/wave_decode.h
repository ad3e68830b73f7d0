// How a stored wave format reaches a backend: PCM a device plays as it is,
// 64-bit float narrowed to 32-bit, and every other format tag decoded by
// FFmpeg. Used by the wave output front end only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/wave/src/waveout_backend.h"

namespace wave {

enum class Route { Direct, Float64, Decoded };

struct FormatPlan {
    Route route = Route::Direct;
    PcmFormat pcm;               // what the backend is asked to play
    uint16_t formatTag = 0;      // resolved tag (extensible formats by their SubFormat)
    uint16_t blockAlign = 0;     // source bytes per block
    uint32_t avgBytesPerSec = 0; // source bytes per second
};

// Reads a whole `fmt ` chunk. False when the format cannot be played: a
// malformed chunk, PCM of an unusual width, or a tag no decoder knows or
// whose decoder refuses the parameters.
[[nodiscard]] bool planFormat(std::span<const uint8_t> fmtChunk, FormatPlan *plan);

// Turns source blocks into interleaved PCM of plan.pcm.
struct Decoder;
struct DecoderDeleter {
    void operator()(Decoder *d) const;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

DecoderPtr openDecoder(std::span<const uint8_t> fmtChunk, const FormatPlan &plan);
// Appends the PCM of `bytes` source bytes (whole blocks; a trailing partial
// block is dropped) to out. False on a decoder error; what decoded stays.
bool decode(Decoder &d, const uint8_t *bytes, size_t size, std::vector<uint8_t> *out);
// Forgets partial state (after a reset, the next data starts elsewhere).
void resetDecoder(Decoder &d);

// 64-bit float frames narrowed to 32-bit float.
void narrowFloat64(const uint8_t *bytes, size_t size, std::vector<uint8_t> *out);

} // namespace wave
