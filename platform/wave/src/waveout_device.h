// The wave output front end's records: one Device per open handle, and the
// table of them. Private to the front end (waveout.cpp and the files it is
// split into: wave_stretch_worker, wave_handover, wave_positions).
//
// Threads. A device has one owner: the thread that calls the waveOut*
// entry points (the main thread in the program; a test may call from
// another thread, but never from two at once). Every field below is written
// by that thread unless its comment says otherwise. Two kinds of threads
// besides it touch a device:
// - a backend's own thread, which calls onHeld() with the token of a write
//   the server now holds; onHeld reads the device only under WaveOut::mutex;
// - the device's stretch worker, which stretches queued buffers and writes
//   them to the stream while the owner goes on (see wave_stretch_worker.h).
//
// Lock order (a lock may be taken while holding one above it, never below):
//   1. StretchWorker::mutex: the worker's job list and its busy flag. Held
//      only to hand a job over or to wait for the worker to go idle.
//   2. Device::retiringMutex: the predecessor's stream a hand-over passes
//      on, and whether this device has sounded yet.
//   3. Device::stretchMutex: the stretcher, between the worker and the
//      owner's position reads, speed changes and resets.
//   4. WaveOut::mutex: the handle table and every device's queue of
//      headers. Taken last and held only for table or queue work: it is
//      never held while calling a backend, because a backend thread calls
//      onHeld (which takes it) with the backend's own lock held.
// No two of these are in fact held at once today; the order says which
// nesting a change may add.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave/src/wave_decode.h"
#include "platform/wave/src/wave_positions.h"
#include "platform/wave/src/wave_stretch.h"
#include "platform/wave/src/wave_stretch_worker.h"
#include "platform/wave/src/waveout_backend.h"

namespace wave {

// A header written and not yet given back, with the token its stream write
// carries.
struct Queued {
    WAVEHDR *hdr = nullptr;
    uint64_t token = 0;
};

struct Device {
    // Set at open, read by every thread, changed by none.
    HWAVEOUT handle = 0;
    int deviceId = 0;
    HWND callback = nullptr;
    WaveOutProc proc = nullptr; // CALLBACK_FUNCTION instead of a window
    uintptr_t instance = 0;
    FormatPlan plan;
    // Set at open; the owner and the worker call it (the worker only while
    // it runs a job, which the owner waits out before a reset or close).
    std::unique_ptr<Stream> stream;
    DecoderPtr decoder; // owner only
    // Keeps the pitch; null when the device plays at its rate. Set by the
    // owner before the first write; what it points to is guarded by
    // stretchMutex.
    StretchPtr stretch;
    std::mutex stretchMutex; // the stretcher, between the worker and position reads
    // Null until the first stretched write, and on sim. Created and
    // destroyed by the owner.
    std::unique_ptr<StretchWorker> worker;
    bool fresh = true; // owner: nothing written since open or a reset that silenced
    // Hand-over (owner only): the next reset keeps the held sound for this
    // device, and once that reset happened the close passes the stream on.
    HWAVEOUT successor = 0;
    bool handedOver = false;
    // Guarded by retiringMutex: a predecessor's stream, cut at this
    // device's first sound, and whether that sound has gone to the backend
    // (the owner or the worker gives it).
    std::mutex retiringMutex;
    std::unique_ptr<Stream> retiring;
    bool soundGiven = false;
    // Set by the owner on the device a hand-over goes to; the worker clears
    // it at its first stretched sound.
    std::atomic<bool> takingOver{false};
    std::chrono::steady_clock::time_point handedOverAt; // owner, before the write it times
    std::deque<Queued> queued;                          // guarded by WaveOut::mutex
    // Owner only: source bytes per decoded buffer (wave_positions.h).
    std::deque<Span> spans;
    uint64_t spanFramesBase = 0;
    uint64_t spanBytesBase = 0;
    bool paused = false;            // owner only
    bool silenced = false;          // owner: a reset dropped the held sound; nothing written since
    std::vector<uint8_t> scratch;   // owner only: decoded or narrowed frames
    std::vector<uint8_t> stretched; // owner only: what a play-out drains
};

struct WaveOut {
    std::mutex mutex; // the device table and every queue; never held while calling a backend
    std::map<HWAVEOUT, std::unique_ptr<Device>> devices;
    HWAVEOUT nextHandle = 1;
    uint64_t nextToken = 1; // guarded by mutex (the worker takes tokens too)
    // Chosen once by the first call, or by a test before any device opens.
    std::unique_ptr<Backend> backend;
    const char *backendName = "none";
    bool chosen = false;
};

// Never destroyed: backend threads may still report while the process ends.
WaveOut &waveOut();

// The open device of a handle, or null.
Device *findDevice(HWAVEOUT h);

// A token for a stream write no header waits for.
uint64_t newToken();

// Debug builds check that the entry points are called from one thread at a
// time (the same thread may call again from inside a callback). Release
// builds check nothing.
class OneCaller {
  public:
#ifdef NDEBUG
    OneCaller() {}
#else
    OneCaller();
    ~OneCaller();
    OneCaller(const OneCaller &) = delete;
    OneCaller &operator=(const OneCaller &) = delete;
#endif
};

} // namespace wave
