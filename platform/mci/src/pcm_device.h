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
#include <span>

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

// A device that plays one file as one track through a PcmPlayer: the
// sequencer and the waveform-audio device. It answers the capabilities of a
// file player and the track items of a one-track medium; a device adds its
// own items in ownStatus.
class FileDevice : public Device {
  public:
    explicit FileDevice(std::unique_ptr<PcmPlayer> player) : player_(std::move(player)) {}

    MCIERROR capability(DWORD item, DWORD *answer) override;
    MCIERROR play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                  PlayEnded ended) override
    {
        return player_->play(from, to, playId, ended);
    }
    MCIERROR stop() override { return player_->stop(); }
    MCIERROR seek(DWORD to) override { return player_->seek(to); }
    MCIERROR status(DWORD item, std::optional<DWORD> track, bool start, DWORD *answer) override;

  protected:
    // The device's own status items, asked first;
    // MCIERR_UNSUPPORTED_FUNCTION for the common ones.
    virtual MCIERROR ownStatus(DWORD item, DWORD *answer) { return MCIERR_UNSUPPORTED_FUNCTION; }
    PcmPlayer &player() { return *player_; }

  private:
    std::unique_ptr<PcmPlayer> player_;
};

// Whether a request is for this kind of file device: a file with one of the
// extensions, or the device type itself.
bool takesFileOrType(const OpenRequest &request, DWORD deviceType,
                     std::span<const char *const> extensions);

} // namespace mci
