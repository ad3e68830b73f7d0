// The hand-over between two devices (a switch of Keep Pitch while playing):
// the predecessor's held sound bridges the switch, and is cut when the
// successor's first sound goes to the backend. What the predecessor played
// meanwhile is left out of the successor's first sound.
//
// Threads: handOver and passOnStream run on the owner's thread;
// cutRetiring on the owner's or the successor's stretch worker (under
// Device::retiringMutex); framesSinceHandOver and
// skipWhatThePredecessorPlayed on the successor's stretch worker (or its
// owner on sim), the latter under Device::stretchMutex.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wave/waveout.h"

namespace wave {

struct Device;

// `from` hands its sound over to `to` at its next reset.
void handOver(Device &from, Device &to);

// The close of a device that has handed over: its stream goes to the
// successor, to be cut at the successor's first sound, or stops now when
// the successor is gone or has sounded already.
void passOnStream(Device &d);

// The predecessor of a hand-over falls silent once this device's first
// sound has gone to the backend.
void cutRetiring(Device &d);

// Frames the predecessor of a hand-over has played since the hand-over.
uint64_t framesSinceHandOver(const Device &d);

// The predecessor of a hand-over sounded on while this device's stretcher
// made its first sound: that much of the sound is left out, counted as
// heard, so the listener does not hear it twice. `keep` frames are always
// kept, so the sound starts at once on the server.
void skipWhatThePredecessorPlayed(Device &d, std::vector<uint8_t> *out, uint64_t keep);

} // namespace wave
