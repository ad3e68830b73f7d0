// Positions: the frames a stream says were heard, mapped back to what the
// caller gave the device (the frames before stretching, the source bytes
// before decoding). Owner thread only (waveout_device.h).
#pragma once

#include <cstdint>

namespace wave {

struct Device;

// Source bytes and the frames they decoded to, per buffer written since
// open or reset, so heard frames map back to source bytes.
struct Span {
    uint64_t frames = 0;
    uint64_t bytes = 0;
};

// Frames heard of what was given to the device: with the pitch kept, the
// output heard maps back to the input it stands for.
uint64_t framesGivenHeard(Device &d, uint64_t framesPlayed);

// Source bytes heard, for a count of frames given; drops the spans heard
// in full.
uint64_t heardBytes(Device &d, uint64_t frames);

// A decoded buffer's frames and source bytes, at its write.
void addSpan(Device &d, uint64_t frames, uint64_t bytes);

// A reset: the count starts again from 0.
void clearSpans(Device &d);

} // namespace wave
