// What an MCI device implements, and the table that picks one. The front end
// (mci.cpp) owns everything the devices share: device ids, the parameter
// records and their flags, the time format, and the notifications (a new
// play supersedes the pending one, a stop or close aborts it, the end of a
// play that ran to its end posts MCI_NOTIFY_SUCCESSFUL, a device failure
// MCI_NOTIFY_FAILURE). A device only plays, stops, seeks and answers.
//
// Threads: every entry below is called on the main thread, and the front end
// holds no lock of its own while it calls one. A device may play on a thread
// of its own; it reports the end of a play only through the PlayEnded
// callback it was given, from any thread, at most once per play. That
// callback takes only the front end's table of plays, briefly, and never
// calls back into a device, so a device may call it while its main-thread
// entry (stop() waiting for its play thread, say) runs at the same time, but
// not while holding a lock that such an entry waits on. A PlayEnded for a
// play that was since replaced, stopped, sought away from or closed is
// dropped by the front end, so a device need not fence a late one off.
// Positions are milliseconds from the start of the media (for CD audio,
// from the start of the disc, so track starts are positions too).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mci/mci.h"

namespace mci {

// How a play ended: ran to its end, or the device failed while playing.
enum class PlayEnd { ReachedEnd, Failed };
// Called by the device from any thread; the front end turns it into
// MM_MCINOTIFY for the play it belongs to (a stale one is dropped).
using PlayEnded = void (*)(uint64_t playId, PlayEnd how);

class Device {
  public:
    virtual ~Device() = default;

    // MCI_DEVTYPE_... for MCI_GETDEVCAPS_DEVICE_TYPE.
    virtual DWORD deviceType() const = 0;
    // MCI_GETDEVCAPS items other than DEVICE_TYPE; MCIERR_UNSUPPORTED_FUNCTION
    // for one the device does not know.
    virtual MCIERROR capability(DWORD item, DWORD *answer) = 0;

    // Starts playing from `from` (or from where the device stands) up to
    // `to` (or the end), returning at once. A play already running is
    // replaced without a PlayEnded for it. The device calls ended(playId,
    // ...) when this play reaches `to` or fails.
    virtual MCIERROR play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                          PlayEnded ended) = 0;
    // Stops at once and stays where it stopped; no PlayEnded follows.
    virtual MCIERROR stop() = 0;
    // Stops if playing and moves to `to` (clamped by the front end to
    // 0..length).
    virtual MCIERROR seek(DWORD to) = 0;

    // MCI_STATUS items: LENGTH, POSITION, READY, MODE, NUMBER_OF_TRACKS,
    // the MCI_WAVE_ items of a waveform-audio device, ... With a track
    // (MCI_TRACK), LENGTH and POSITION answer for that track (its length,
    // its start). `start` is MCI_STATUS_START: the position of the media's
    // first millisecond. MCIERR_UNSUPPORTED_FUNCTION for an unknown item.
    virtual MCIERROR status(DWORD item, std::optional<DWORD> track, bool start, DWORD *answer) = 0;
};

// What MCI_OPEN asks for: a file (MCI_OPEN_ELEMENT) or a device type
// (MCI_OPEN_TYPE_ID, for CD audio).
struct OpenRequest {
    std::string_view element; // empty when opened by type
    DWORD deviceType = 0;     // 0 when opened by element
};

// One row of the device table: which requests it takes and how it opens.
struct DeviceKind {
    const char *name; // for messages: "sequencer", "waveaudio", "cdaudio", ...
    // True when this kind takes the request (by the element's extension, or
    // by type). The first kind in the table that takes a request opens it.
    bool (*takes)(const OpenRequest &request);
    // Opens the device, or returns nullptr with *error set.
    std::unique_ptr<Device> (*open)(const OpenRequest &request, MCIERROR *error);
};

// The element's extension (after the last dot of the file name), in lower
// case; empty when there is none. For the kinds' takes().
std::string lowerExtension(std::string_view element);

// The device kinds, one per file; mci.cpp's table lists them in the order
// they are tried.
extern const DeviceKind SEQUENCER_KIND;
extern const DeviceKind WAVEAUDIO_KIND;
extern const DeviceKind CD_AUDIO_KIND;

// Tests: kinds tried before the table (null, 0 to stop).
void useExtraDeviceKinds(const DeviceKind *kinds, size_t count);

} // namespace mci
