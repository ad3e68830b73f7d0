// Keeping the pitch while the speed changes: the frames a device is given are
// time-stretched on their way to the backend, and the frames heard map back
// to the frames given. Used by the wave output front end only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/wave/src/stretch_module.h"
#include "platform/wave/src/waveout_backend.h"

namespace wave {

// True unless a test has switched stretching off: the built-in stretcher
// needs nothing loaded.
bool stretchAvailable();
// True when frames of this format can be stretched.
bool canStretch(const PcmFormat &fmt);
// New stretchers are the built-in phase vocoder, or Rubber Band's finer or
// faster engine from the stretch module where LUMETA_STRETCH_ENGINE=finer or
// faster asks for it (and the module loads).
StretchEngine stretchEngine();

struct Stretch;
struct StretchDeleter {
    void operator()(Stretch *s) const;
};
using StretchPtr = std::unique_ptr<Stretch, StretchDeleter>;

// A stretcher for frames of fmt played at speedPercent (100 = as recorded).
StretchPtr openStretch(const PcmFormat &fmt, uint32_t speedPercent);
void setStretchSpeed(Stretch &s, uint32_t speedPercent);
// Stretches whole frames of the format and appends what is ready to out.
void stretchFrames(Stretch &s, const uint8_t *pcm, size_t bytes, std::vector<uint8_t> *out);
// Appends the sound still inside the stretcher (pushed out with silence), for
// an end that plays out.
void drainStretch(Stretch &s, std::vector<uint8_t> *out);
// A reset of the device. Silenced: the stretcher starts afresh. Otherwise it
// keeps running, so the next frames continue the same signal, and the held
// tail of what came before plays first.
void restartStretch(Stretch &s, bool silenced);
// Input frames given since the stretcher started afresh.
uint64_t stretchInputSinceStart(const Stretch &s);
// Output frames it has given back since then.
uint64_t stretchOutputSinceStart(const Stretch &s);
// The first `frames` of the output given back since the last reset were
// dropped, not played: they count as heard.
void skipStretchOutput(Stretch &s, uint64_t frames);
// Input frames given since the last reset that have been heard, when the
// backend has played `heardFrames` of the output written since then.
uint64_t stretchInputHeard(Stretch &s, uint64_t heardFrames);

} // namespace wave
