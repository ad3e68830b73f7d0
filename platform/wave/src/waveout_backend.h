// What a wave output backend implements. The front end (waveout.cpp) owns
// the handles, the headers and the decoding of compressed formats; a backend
// only plays PCM frames and says when the sound server holds them.
//
// Threads: every Backend and Stream call comes from the main thread. A
// backend may run threads of its own; from them it only calls the `held`
// callback given to open(). That callback takes only the front end's own
// table lock, which the front end never holds while it calls a backend, so a
// backend may call it with its own lock held (libpulse runs every callback
// under the mainloop lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/wave/waveout.h"

namespace wave {

enum class SampleFormat { U8, S16, S24, S32, F32 };

struct PcmFormat {
    SampleFormat sample = SampleFormat::S16;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t bytesPerSample() const;
    uint32_t bytesPerFrame() const;
};

// One open device.
struct Stream {
    virtual ~Stream() = default;
    // Queues whole frames. `token` comes back through the held callback once
    // the server holds the last of these bytes; tokens come back in order.
    // An empty write comes back once everything written before it has.
    virtual void write(const uint8_t *data, size_t bytes, uint64_t token) = 0;
    // Silences at once; the queued data stays queued.
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    // Drops everything not yet handed to the server and returns the tokens of
    // those writes, in order; they must not come back through the callback
    // afterwards. With `silence` it also discards what the server holds;
    // without, that sound plays out. The heard count starts again from 0
    // with the next write.
    virtual std::vector<uint64_t> reset(bool silence) = 0;
    // Frames heard since open or the last reset (from the server's timing).
    virtual uint64_t framesHeard() = 0;
    // How much the stream must hold before it starts to play (0: it plays
    // the first frame written at once). A writer that makes its sound bit
    // by bit gathers this much before its first write, so that write is
    // heard at once.
    virtual uint64_t startFrames() const { return 0; }
    // Ends the stream. With playOut the held sound finishes first (without
    // blocking the caller); the object is destroyed right after this call.
    virtual void close(bool playOut) = 0;
    virtual bool setVolume(uint16_t left, uint16_t right) = 0;
    virtual bool getVolume(uint16_t *left, uint16_t *right) = 0;
    // Lets a backend refuse a call before the front end acts on it (the
    // simulated device's faults); real devices accept, except that a device
    // lost for good refuses every Write with its error once it has given
    // back all queued buffers.
    enum class Call { Close, Reset, GetId, Write };
    virtual MMRESULT check(Call call) { return MMSYSERR_NOERROR; }
    // What the caller sees of this stream, for a backend that keeps records
    // of it (the simulated device): the handle and the format as the caller
    // gave it, right after the open; each header Write accepted, before any
    // decoding. Real devices ignore both.
    virtual void opened(HWAVEOUT handle, const WAVEFORMAT &format) {}
    virtual void written(HWAVEOUT handle, const WAVEHDR &hdr) {}
};

using HeldCallback = std::function<void(uint64_t token)>;

struct Backend {
    virtual ~Backend() = default;
    virtual const char *name() const = 0;
    virtual int deviceCount() = 0;
    virtual bool supports(int deviceId, const PcmFormat &fmt) = 0;
    virtual MMRESULT open(int deviceId, const PcmFormat &fmt, HeldCallback held,
                          std::unique_ptr<Stream> *out) = 0;
    // The device volume while no stream is open, and the default for the
    // next stream; with a stream open, that stream's volume.
    virtual MMRESULT getVolume(int deviceId, DWORD *volume) = 0;
    virtual MMRESULT setVolume(int deviceId, DWORD volume) = 0;
    virtual bool hasVolume(int deviceId) = 0;
    virtual void shutdown(uint32_t timeoutMs) = 0;
    // A call the front end refused with `code`, and why. A real device stays
    // quiet, as its driver would.
    virtual void refused(const char *call, MMRESULT code, const char *why) {}
    // True for a backend whose time stands still while the program works
    // (the simulated device, which plays by the test's clock): the stretcher
    // then runs at once inside the write, so what the device records is
    // exact, and a hand-over's predecessor has played nothing meanwhile. A
    // real device plays on in real time.
    virtual bool playsByTestClock() const { return false; }
};

// The table of backends; each factory returns null when its backend cannot
// run here (no server answers, no ALSA device).
std::unique_ptr<Backend> makePulseBackend();
std::unique_ptr<Backend> makeAlsaBackend();
std::unique_ptr<Backend> makeSimBackend();

// selectBackend, for tests, is declared with the other test hooks
// (platform/core/testing.h).

} // namespace wave
