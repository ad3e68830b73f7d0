// Sound that an MCI device makes itself and plays through the wave output
// (the sequencer's synthesizer, a decoded audio file, CD audio read from the
// drive): interleaved signed 16-bit PCM at the source's rate and channel
// count. The device's play thread reads it; nothing here touches a window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mci {

struct PcmFormat {
    uint32_t samplesPerSec = 44100;
    uint16_t channels = 2;
};

class PcmSource {
  public:
    virtual ~PcmSource() = default;
    virtual PcmFormat format() const = 0;
    // Length in frames (one sample per channel).
    virtual uint64_t lengthFrames() const = 0;
    // Moves to a frame (clamped to the length); false when the source
    // cannot get there.
    virtual bool seekFrame(uint64_t frame) = 0;
    // Fills up to `frames` frames; returns how many were written: 0 at the
    // end, fewer only at the end, -1 on a read failure (the play fails).
    virtual int64_t read(int16_t *out, size_t frames) = 0;
};

} // namespace mci
