// A device that plays a PcmSource through the wave output: the shared body
// of every MCI device that makes its own sound (waveform audio, the
// sequencer's synthesizer, CD audio read from the drive). A device built on
// it adds only its type, capabilities and status items of its own, and
// forwards the rest here.
//
// Threads: every public call comes from the main thread (the MCI front end).
// A play runs on a feeder thread of its own that reads the source, writes
// buffers and calls PlayEnded once when the play has given all of its sound
// to the wave output or has failed. stop(), seek(), a new play and the
// destructor end that thread and wait for it before they return (it only
// ever waits on the wave output handing back a buffer or on the source's
// read), so no PlayEnded comes after they return. The wave output's buffer
// callback runs on the backend's thread and only wakes the feeder.
//
// Positions are milliseconds from the source's frame 0; while playing, the
// position is the frames heard (waveOutGetPosition), not the frames written.
#pragma once

#include <memory>

#include "platform/mci/src/mci_device.h"
#include "platform/mci/src/pcm_source.h"

namespace mci {

class PcmPlayer {
  public:
    // Takes the source and opens the wave output (WAVE_MAPPER) for its
    // format; null with *error set when no device plays it.
    static std::unique_ptr<PcmPlayer> open(std::unique_ptr<PcmSource> source, MCIERROR *error);
    ~PcmPlayer();
    PcmPlayer(const PcmPlayer &) = delete;
    PcmPlayer &operator=(const PcmPlayer &) = delete;

    // Device::play: a play with no `from` while one runs only moves its end
    // when that end lies ahead of what was written, so the sound continues
    // without a break; otherwise the running play is cut and a new one
    // starts.
    MCIERROR play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                  PlayEnded ended);
    MCIERROR stop();
    MCIERROR seek(DWORD to);
    // LENGTH, POSITION, MODE, READY (and START through `start`); track
    // numbers are the caller's business. MCIERR_UNSUPPORTED_FUNCTION for
    // the rest.
    MCIERROR status(DWORD item, bool start, DWORD *answer);

    // The wave output device the sound goes to (for MCI_WAVE_OUTPUT and its
    // volume), and the source's format.
    int outputDevice() const;
    PcmFormat format() const;
    uint64_t lengthFrames() const;

    struct State;

  private:
    explicit PcmPlayer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace mci
