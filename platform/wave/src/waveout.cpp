// Wave output front end: handles, headers, format routing and positions.
// The backends below only play PCM and say when the server holds it.
#include "platform/wave/waveout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/testing.h"
#include "platform/queue/queue.h"
#include "platform/wave/src/wave_decode.h"
#include "platform/wave/src/wave_stretch.h"
#include "platform/wave/src/waveout_backend.h"

namespace {

using namespace wave;

struct BackendEntry {
    const char *name;
    std::unique_ptr<Backend> (*make)();
    bool automatic; // tried when LUMETA_AUDIO is not set
};

// Tried in this order; the simulated device only runs when asked for.
const BackendEntry BACKENDS[] = {
    {"pulse", makePulseBackend, true},
    {"alsa", makeAlsaBackend, true},
    {"sim", makeSimBackend, false},
};

struct Queued {
    WAVEHDR *hdr = nullptr;
    uint64_t token = 0;
};

// Source bytes and the frames they decoded to, per buffer written since
// open or reset, so heard frames map back to source bytes.
struct Span {
    uint64_t frames = 0;
    uint64_t bytes = 0;
};

// Stretching a second of audio with the finer engine takes a quarter of a
// second or more: done inside waveOutWrite it would stall the main thread,
// and at a repeat's seam the server would run dry before the next run's
// first buffer was ready. A worker stretches instead and hands the output to
// the backend in small pieces, so the first of it follows within a few
// milliseconds.
struct StretchJob {
    std::vector<uint8_t> pcm;
    uint64_t token = 0;
};

struct StretchWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<StretchJob> jobs;
    std::vector<uint64_t> abandoned; // tokens of jobs a reset cut short
    bool busy = false;
    bool stop = false;
    std::atomic<bool> cancel{false};
    std::thread thread;
};

// Input frames stretched before their output goes to the backend: about
// 12 ms at 44.1 kHz, each taking a few milliseconds. The first pieces after
// a fresh start are smaller still, so the sound begins (or, when Keep Pitch
// is switched on while playing, resumes) within a millisecond or two.
constexpr size_t STRETCH_PIECE_FRAMES = 512;
constexpr size_t STRETCH_FIRST_PIECE_FRAMES = 128;
constexpr size_t STRETCH_FIRST_FRAMES = 2048;
// After a fresh start the stretcher's output comes unevenly at first: the
// first sound goes to the backend only once this much of it is ready, so
// the server does not run dry between the first pieces (and, at a switch of
// Keep Pitch, the old device sounds on meanwhile). A stream that starts
// only once it holds more (Stream::startFrames) gets that much and a little
// over, so the first write is heard at once and a hand-over's predecessor is
// cut just as its successor sounds.
constexpr uint64_t STRETCH_START_CUSHION_MS = 20;
constexpr uint64_t STRETCH_START_OVER_MS = 10;

struct Device {
    HWAVEOUT handle = 0;
    int deviceId = 0;
    HWND callback = nullptr;
    WaveOutProc proc = nullptr; // CALLBACK_FUNCTION instead of a window
    uintptr_t instance = 0;
    FormatPlan plan;
    std::unique_ptr<Stream> stream;
    DecoderPtr decoder;
    StretchPtr stretch;      // keeps the pitch; null when the device plays at its rate
    std::mutex stretchMutex; // the stretcher, between the worker and position reads
    std::unique_ptr<StretchWorker> worker; // null until the first stretched write, and on sim
    bool fresh = true;                     // nothing written since open or a reset that silenced
    HWAVEOUT successor = 0;  // a hand-over: the next reset keeps the held sound for this device
    bool handedOver = false; // that reset happened: the close passes the stream on
    std::mutex retiringMutex;
    std::unique_ptr<Stream> retiring; // a predecessor's stream, cut at this device's first sound
    bool soundGiven = false;          // that first sound has gone to the backend
    // Set on the device a hand-over goes to, until its first stretched sound.
    std::atomic<bool> takingOver{false};
    std::chrono::steady_clock::time_point handedOverAt;
    std::deque<Queued> queued; // guarded by WaveOut::mutex
    std::deque<Span> spans;
    uint64_t spanFramesBase = 0;
    uint64_t spanBytesBase = 0;
    bool paused = false;
    bool silenced = false; // a reset dropped the held sound; nothing written since
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> stretched;
};

struct WaveOut {
    std::mutex mutex; // the device table and every queue; never held while calling a backend
    std::map<HWAVEOUT, std::unique_ptr<Device>> devices;
    HWAVEOUT nextHandle = 1;
    uint64_t nextToken = 1;
    std::unique_ptr<Backend> backend;
    const char *backendName = "none";
    bool chosen = false;
};

// Never destroyed: backend threads may still report while the process ends.
WaveOut &waveOut()
{
    static WaveOut *state = new WaveOut;
    return *state;
}

// The backend hears of every refused call: the simulated device is loud
// about them, so a test sees the misuse where it happens.
MMRESULT refuse(const char *call, MMRESULT code, const char *why)
{
    if (Backend *b = waveOut().backend.get())
        b->refused(call, code, why);
    return code;
}

void install(const BackendEntry &entry, std::unique_ptr<Backend> backend)
{
    WaveOut &w = waveOut();
    w.backend = std::move(backend);
    w.backendName = entry.name;
}

Backend *backend()
{
    WaveOut &w = waveOut();
    if (w.chosen)
        return w.backend.get();
    w.chosen = true;
    const char *want = std::getenv("LUMETA_AUDIO");
    if (want && *want) {
        for (const BackendEntry &e : BACKENDS) {
            if (std::strcmp(e.name, want) == 0) {
                if (auto b = e.make())
                    install(e, std::move(b));
                else
                    std::fprintf(stderr, "lumeta: the %s wave output cannot run here\n", e.name);
                return w.backend.get();
            }
        }
        std::fprintf(stderr, "lumeta: unknown LUMETA_AUDIO \"%s\"; choosing one\n", want);
    }
    for (const BackendEntry &e : BACKENDS) {
        if (!e.automatic)
            continue;
        if (auto b = e.make()) {
            install(e, std::move(b));
            break;
        }
    }
    return w.backend.get();
}

Device *find(HWAVEOUT h)
{
    WaveOut &w = waveOut();
    std::lock_guard lock(w.mutex);
    auto it = w.devices.find(h);
    return it == w.devices.end() ? nullptr : it->second.get();
}

bool validDevice(Backend *b, int id)
{
    return id == WAVE_MAPPER || (id >= 0 && id < b->deviceCount());
}

// Runs on a backend thread (or inside a main-thread call of the simulated
// device): marks the header done and tells its window.
void onHeld(HWAVEOUT handle, uint64_t token)
{
    WaveOut &w = waveOut();
    WAVEHDR *hdr = nullptr;
    HWND callback = nullptr;
    WaveOutProc proc = nullptr;
    uintptr_t instance = 0;
    {
        std::lock_guard lock(w.mutex);
        auto it = w.devices.find(handle);
        if (it == w.devices.end())
            return;
        auto &q = it->second->queued;
        for (auto qi = q.begin(); qi != q.end(); ++qi) {
            if (qi->token == token) {
                hdr = qi->hdr;
                q.erase(qi);
                break;
            }
        }
        if (!hdr)
            return;
        hdr->dwFlags = (hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        callback = it->second->callback;
        proc = it->second->proc;
        instance = it->second->instance;
    }
    if (proc)
        proc(handle, MM_WOM_DONE, instance, hdr);
    else if (callback)
        PostMessage(callback, MM_WOM_DONE, handle, reinterpret_cast<LPARAM>(hdr));
}

// Frames heard of what was given to the device: with the pitch kept, the
// output heard maps back to the input it stands for.
uint64_t framesGivenHeard(Device &d, uint64_t framesPlayed)
{
    if (!d.stretch)
        return framesPlayed;
    std::lock_guard lock(d.stretchMutex);
    return stretchInputHeard(*d.stretch, framesPlayed);
}

// The predecessor of a hand-over falls silent once this device's first
// sound has gone to the backend.
void cutRetiring(Device &d)
{
    std::unique_ptr<Stream> gone;
    {
        std::lock_guard lock(d.retiringMutex);
        gone = std::move(d.retiring);
        d.soundGiven = true;
    }
    if (gone)
        gone->close(false);
}

uint64_t newToken()
{
    std::lock_guard lock(waveOut().mutex);
    return waveOut().nextToken++;
}

// Frames the predecessor of a hand-over has played since the hand-over.
uint64_t framesSinceHandOver(const Device &d)
{
    // A device on the test's clock, which stands still while the hand-over
    // is made: its predecessor played nothing meanwhile.
    if (waveOut().backend->playsByTestClock())
        return 0;
    const auto passed = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - d.handedOverAt)
                            .count();
    return uint64_t(std::max<int64_t>(passed, 0)) * d.plan.pcm.rate / 1000000;
}

// The predecessor of a hand-over sounded on while this device's stretcher
// made its first sound: that much of the sound is left out, counted as
// heard, so the listener does not hear it twice. `keep` frames are always
// kept, so the sound starts at once on the server.
void skipWhatThePredecessorPlayed(Device &d, std::vector<uint8_t> *out, uint64_t keep)
{
    const size_t frameBytes = d.plan.pcm.bytesPerFrame();
    const uint64_t have = out->size() / frameBytes;
    const uint64_t skip = std::min<uint64_t>(framesSinceHandOver(d), have > keep ? have - keep : 0);
    if (skip == 0)
        return;
    out->erase(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(skip * frameBytes));
    std::lock_guard lock(d.stretchMutex);
    skipStretchOutput(*d.stretch, skip);
}

// Stretches one buffer's frames piece by piece; the buffer's own token goes
// with the last piece. False when cancelled before that.
bool runStretchJob(Device &d, const uint8_t *pcm, size_t bytes, uint64_t token,
                   const std::atomic<bool> *cancel)
{
    const size_t frameBytes = d.plan.pcm.bytesPerFrame();
    const uint64_t rate = d.plan.pcm.rate;
    const uint64_t cushion =
        std::max(rate * STRETCH_START_CUSHION_MS / 1000,
                 d.stream->startFrames() + rate * STRETCH_START_OVER_MS / 1000);
    std::vector<uint8_t> out;
    size_t at = 0;
    do {
        if (cancel && cancel->load())
            return false;
        size_t n;
        bool ready;
        {
            std::lock_guard lock(d.stretchMutex);
            const bool starting = stretchInputSinceStart(*d.stretch) < STRETCH_FIRST_FRAMES;
            n = std::min((starting ? STRETCH_FIRST_PIECE_FRAMES : STRETCH_PIECE_FRAMES) *
                             frameBytes,
                         bytes - at);
            stretchFrames(*d.stretch, pcm + at, n, &out);
            // Taking over, the first sound must also cover what the
            // predecessor plays meanwhile, which is left out of it.
            const uint64_t needed = cushion + (d.takingOver ? framesSinceHandOver(d) : 0);
            ready = stretchOutputSinceStart(*d.stretch) >= needed;
        }
        at += n;
        if (ready && d.takingOver.exchange(false))
            skipWhatThePredecessorPlayed(d, &out, cushion);
        if (at >= bytes)
            d.stream->write(out.data(), out.size(), token);
        else if (ready && !out.empty())
            d.stream->write(out.data(), out.size(), newToken());
        else
            continue;
        if (!out.empty())
            cutRetiring(d);
        out.clear();
    } while (at < bytes);
    return true;
}

void stretchLoop(Device *d)
{
    StretchWorker &w = *d->worker;
    for (;;) {
        StretchJob job;
        {
            std::unique_lock lock(w.mutex);
            w.wake.wait(lock, [&w] { return w.stop || !w.jobs.empty(); });
            if (w.stop)
                return;
            job = std::move(w.jobs.front());
            w.jobs.pop_front();
            w.busy = true;
        }
        const bool done = runStretchJob(*d, job.pcm.data(), job.pcm.size(), job.token, &w.cancel);
        {
            std::lock_guard lock(w.mutex);
            if (!done)
                w.abandoned.push_back(job.token);
            w.busy = false;
        }
        w.idle.notify_all();
    }
}

// Waits until the worker has nothing in hand. With cancel, what it has not
// handed to the backend is dropped, and the tokens of those buffers are
// returned so the caller can give them back.
std::vector<uint64_t> settleWorker(Device &d, bool cancel)
{
    std::vector<uint64_t> dropped;
    if (!d.worker)
        return dropped;
    StretchWorker &w = *d.worker;
    std::unique_lock lock(w.mutex);
    if (cancel) {
        for (const StretchJob &j : w.jobs)
            dropped.push_back(j.token);
        w.jobs.clear();
        w.cancel = true;
    }
    w.idle.wait(lock, [&w] { return !w.busy && w.jobs.empty(); });
    w.cancel = false;
    dropped.insert(dropped.begin(), w.abandoned.begin(), w.abandoned.end());
    w.abandoned.clear();
    return dropped;
}

void stopWorker(Device &d)
{
    if (!d.worker)
        return;
    {
        std::lock_guard lock(d.worker->mutex);
        d.worker->stop = true;
    }
    d.worker->wake.notify_all();
    d.worker->thread.join();
    d.worker.reset();
}

void queueStretch(Device &d, const uint8_t *pcm, size_t bytes, uint64_t token)
{
    // A device on a clock the test steps: stretching at once keeps what it
    // records exact.
    if (waveOut().backend->playsByTestClock()) {
        runStretchJob(d, pcm, bytes, token, nullptr);
        return;
    }
    if (!d.worker) {
        d.worker = std::make_unique<StretchWorker>();
        d.worker->thread = std::thread(stretchLoop, &d);
    }
    {
        std::lock_guard lock(d.worker->mutex);
        d.worker->jobs.push_back({std::vector<uint8_t>(pcm, pcm + bytes), token});
    }
    d.worker->wake.notify_one();
}

// A stretched end that plays out: what the stretcher still holds goes to the
// backend, with a token no header waits for.
void playOutStretch(Device &d)
{
    if (!d.stretch || d.paused || d.silenced)
        return;
    stopWorker(d);
    d.stretched.clear();
    drainStretch(*d.stretch, &d.stretched);
    if (d.stretched.empty())
        return;
    d.stream->write(d.stretched.data(), d.stretched.size(), newToken());
}

uint64_t heardBytes(Device &d, uint64_t frames)
{
    const FormatPlan &p = d.plan;
    if (p.route != Route::Decoded)
        return frames * p.blockAlign;
    while (!d.spans.empty() && frames >= d.spanFramesBase + d.spans.front().frames) {
        d.spanFramesBase += d.spans.front().frames;
        d.spanBytesBase += d.spans.front().bytes;
        d.spans.pop_front();
    }
    if (d.spans.empty() || frames <= d.spanFramesBase)
        return d.spanBytesBase;
    const Span &s = d.spans.front();
    const uint64_t part = s.bytes * (frames - d.spanFramesBase) / s.frames;
    return d.spanBytesBase + part / p.blockAlign * p.blockAlign;
}

} // namespace

bool wave::selectBackend(const char *name)
{
    WaveOut &w = waveOut();
    backend();
    if (w.backend && std::strcmp(w.backendName, name) == 0)
        return true;
    {
        std::lock_guard lock(w.mutex);
        if (!w.devices.empty())
            return false;
    }
    for (const BackendEntry &e : BACKENDS) {
        if (std::strcmp(e.name, name) != 0)
            continue;
        auto b = e.make();
        if (!b)
            return false;
        if (w.backend)
            w.backend->shutdown(0);
        install(e, std::move(b));
        return true;
    }
    return false;
}

const char *waveOutBackendName()
{
    backend();
    return waveOut().backendName;
}

UINT waveOutGetNumDevs()
{
    Backend *b = backend();
    return b ? static_cast<UINT>(b->deviceCount()) : 0;
}

MMRESULT waveOutGetDevCaps(int deviceId, WAVEOUTCAPS *caps)
{
    Backend *b = backend();
    if (!b)
        return MMSYSERR_NODRIVER;
    if (!validDevice(b, deviceId))
        return MMSYSERR_BADDEVICEID;
    if (!caps)
        return MMSYSERR_INVALPARAM;
    *caps = WAVEOUTCAPS{};
    std::snprintf(caps->szPname, sizeof caps->szPname, "%s %s", b->name(),
                  deviceId == WAVE_MAPPER ? "mapper" : "output");
    caps->wChannels = 2;
    if (b->hasVolume(deviceId == WAVE_MAPPER ? 0 : deviceId))
        caps->dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    return MMSYSERR_NOERROR;
}

namespace {
MMRESULT openDevice(HWAVEOUT *handle, int deviceId, std::span<const uint8_t> format, HWND callback,
                    WaveOutProc proc, uintptr_t instance, DWORD flags)
{
    Backend *b = backend();
    if (!b)
        return MMSYSERR_NODRIVER;
    if (!validDevice(b, deviceId))
        return refuse("waveOutOpen", MMSYSERR_BADDEVICEID, "no such device");
    FormatPlan plan;
    if (!planFormat(format, &plan))
        return WAVERR_BADFORMAT;
    int realId = deviceId;
    if (deviceId == WAVE_MAPPER) {
        // The mapper takes the first device that plays the format.
        realId = -1;
        if (b->supports(WAVE_MAPPER, plan.pcm)) {
            for (int d = 0; d < b->deviceCount() && realId < 0; ++d)
                if (b->supports(d, plan.pcm))
                    realId = d;
        }
        if (realId < 0)
            return WAVERR_BADFORMAT;
    } else if (!b->supports(deviceId, plan.pcm)) {
        return WAVERR_BADFORMAT;
    }
    if (flags & WAVE_FORMAT_QUERY)
        return MMSYSERR_NOERROR;
    if (!handle)
        return refuse("waveOutOpen", MMSYSERR_INVALPARAM, "no handle to fill");

    auto dev = std::make_unique<Device>();
    dev->plan = plan;
    if (plan.route == Route::Decoded) {
        dev->decoder = openDecoder(format, plan);
        if (!dev->decoder)
            return WAVERR_BADFORMAT;
    }
    WaveOut &w = waveOut();
    HWAVEOUT h;
    {
        std::lock_guard lock(w.mutex);
        h = w.nextHandle++;
    }
    const MMRESULT rc = b->open(
        realId, plan.pcm, [h](uint64_t token) { onHeld(h, token); }, &dev->stream);
    if (rc != MMSYSERR_NOERROR || !dev->stream)
        return rc != MMSYSERR_NOERROR ? rc : MMSYSERR_ERROR;
    Stream *stream = dev->stream.get();
    dev->handle = h;
    dev->deviceId = realId;
    dev->callback = (flags & CALLBACK_FUNCTION) == CALLBACK_WINDOW ? callback : nullptr;
    dev->proc = (flags & CALLBACK_FUNCTION) == CALLBACK_FUNCTION ? proc : nullptr;
    dev->instance = instance;
    {
        std::lock_guard lock(w.mutex);
        w.devices[h] = std::move(dev);
    }
    WAVEFORMAT wf;
    if (readWaveFormat(format, &wf))
        stream->opened(h, wf);
    *handle = h;
    return MMSYSERR_NOERROR;
}
} // namespace

MMRESULT waveOutOpen(HWAVEOUT *handle, int deviceId, std::span<const uint8_t> format, HWND callback,
                     uintptr_t instance, DWORD flags)
{
    if (flags & ~(WAVE_FORMAT_QUERY | CALLBACK_WINDOW))
        return refuse("waveOutOpen", MMSYSERR_INVALFLAG,
                      "a window callback needs CALLBACK_WINDOW; a function, waveOutOpenWithProc");
    return openDevice(handle, deviceId, format, callback, nullptr, instance, flags);
}

MMRESULT waveOutOpenWithProc(HWAVEOUT *handle, int deviceId, std::span<const uint8_t> format,
                             WaveOutProc proc, uintptr_t instance, DWORD flags)
{
    if ((flags & ~(WAVE_FORMAT_QUERY | CALLBACK_FUNCTION)) ||
        (!(flags & WAVE_FORMAT_QUERY) && (flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION))
        return refuse("waveOutOpenWithProc", MMSYSERR_INVALFLAG, "needs CALLBACK_FUNCTION");
    return openDevice(handle, deviceId, format, nullptr, proc, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT h)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutClose", MMSYSERR_INVALHANDLE, "not an open device");
    WaveOut &w = waveOut();
    {
        std::lock_guard lock(w.mutex);
        if (!d->queued.empty())
            return refuse("waveOutClose", WAVERR_STILLPLAYING, "buffers are still queued");
    }
    if (const MMRESULT rc = d->stream->check(Stream::Call::Close))
        return rc;
    if (d->handedOver) {
        // The successor cuts this sound at its own first; until then it
        // plays on. It stops now when the successor is gone or has sounded
        // already (one without a stretcher writes straight to the backend),
        // or both would play at once until its next buffer.
        stopWorker(*d);
        Device *next = find(d->successor);
        if (next) {
            std::lock_guard lock(next->retiringMutex);
            if (!next->soundGiven)
                next->retiring = std::move(d->stream);
        }
        if (d->stream)
            d->stream->close(false);
    } else {
        playOutStretch(*d);
        stopWorker(*d);
        cutRetiring(*d);
        d->stream->close(!d->paused && !d->silenced);
    }
    std::unique_ptr<Device> gone;
    {
        std::lock_guard lock(w.mutex);
        auto it = w.devices.find(h);
        gone = std::move(it->second);
        w.devices.erase(it);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR *hdr, UINT size)
{
    if (!find(h))
        return refuse("waveOutPrepareHeader", MMSYSERR_INVALHANDLE, "not an open device");
    if (!hdr || size == 0 || (!hdr->lpData && hdr->dwBufferLength))
        return refuse("waveOutPrepareHeader", MMSYSERR_INVALPARAM, "no header or data");
    std::lock_guard lock(waveOut().mutex);
    if (hdr->dwFlags & WHDR_INQUEUE)
        return refuse("waveOutPrepareHeader", WAVERR_STILLPLAYING, "header is queued");
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR *hdr, UINT size)
{
    if (!find(h))
        return refuse("waveOutUnprepareHeader", MMSYSERR_INVALHANDLE, "not an open device");
    if (!hdr || size == 0)
        return refuse("waveOutUnprepareHeader", MMSYSERR_INVALPARAM, "no header");
    std::lock_guard lock(waveOut().mutex);
    if (hdr->dwFlags & WHDR_INQUEUE)
        return refuse("waveOutUnprepareHeader", WAVERR_STILLPLAYING, "header is queued");
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR *hdr, UINT size)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutWrite", MMSYSERR_INVALHANDLE, "not an open device");
    if (!hdr || size == 0)
        return refuse("waveOutWrite", MMSYSERR_INVALPARAM, "no header");
    if (const MMRESULT rc = d->stream->check(Stream::Call::Write))
        return rc;
    WaveOut &w = waveOut();
    uint64_t token;
    {
        std::lock_guard lock(w.mutex);
        if (!(hdr->dwFlags & WHDR_PREPARED))
            return refuse("waveOutWrite", WAVERR_UNPREPARED, "header is not prepared");
        if (hdr->dwFlags & WHDR_INQUEUE)
            return refuse("waveOutWrite", WAVERR_STILLPLAYING, "header is already queued");
        hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        token = w.nextToken++;
        d->queued.push_back({hdr, token});
    }
    d->stream->written(h, *hdr);

    const FormatPlan &p = d->plan;
    const uint8_t *pcm = hdr->lpData;
    size_t bytes = hdr->dwBufferLength;
    if (bytes % p.blockAlign != 0) {
        refuse("waveOutWrite", MMSYSERR_NOERROR, "the partial block at the end is dropped");
        bytes -= bytes % p.blockAlign;
    }
    if (p.route != Route::Direct) {
        d->scratch.clear();
        if (p.route == Route::Float64)
            narrowFloat64(pcm, bytes, &d->scratch);
        else
            decode(*d->decoder, pcm, bytes, &d->scratch);
        const size_t frameBytes = p.pcm.bytesPerFrame();
        d->scratch.resize(d->scratch.size() / frameBytes * frameBytes);
        if (p.route == Route::Decoded)
            d->spans.push_back({d->scratch.size() / frameBytes, bytes});
        pcm = d->scratch.data();
        bytes = d->scratch.size();
    }
    d->fresh = false;
    d->silenced = false;
    if (d->stretch) {
        queueStretch(*d, pcm, bytes, token);
    } else {
        d->stream->write(pcm, bytes, token);
        if (bytes > 0)
            cutRetiring(*d);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT h)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutPause", MMSYSERR_INVALHANDLE, "not an open device");
    if (!d->stream->pause())
        return MMSYSERR_ERROR;
    d->paused = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT h)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutRestart", MMSYSERR_INVALHANDLE, "not an open device");
    if (!d->stream->resume())
        return MMSYSERR_ERROR;
    d->paused = false;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT h)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutReset", MMSYSERR_INVALHANDLE, "not an open device");
    if (const MMRESULT rc = d->stream->check(Stream::Call::Reset))
        return rc;
    WaveOut &w = waveOut();
    bool anyQueued;
    {
        std::lock_guard lock(w.mutex);
        anyQueued = !d->queued.empty();
    }
    // Stop, a seek or a speed change leave buffers queued: what the server
    // holds goes too. At the end of a run nothing is queued and the held
    // sound plays out, so a repeat on this device follows without a gap.
    const bool silence = (anyQueued || d->paused) && d->successor == 0;
    d->handedOver = d->successor != 0;
    // A hand-over needs only the sound the server already holds to bridge
    // the switch: what the worker has not stretched yet is dropped, so the
    // reset does not wait for it.
    std::vector<uint64_t> tokens = settleWorker(*d, silence || d->handedOver);
    const std::vector<uint64_t> held = d->stream->reset(silence);
    tokens.insert(tokens.end(), held.begin(), held.end());
    std::vector<WAVEHDR *> returned;
    {
        std::lock_guard lock(w.mutex);
        for (uint64_t t : tokens) {
            for (auto qi = d->queued.begin(); qi != d->queued.end(); ++qi) {
                if (qi->token == t) {
                    qi->hdr->dwFlags = (qi->hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
                    returned.push_back(qi->hdr);
                    d->queued.erase(qi);
                    break;
                }
            }
        }
    }
    if (d->decoder)
        resetDecoder(*d->decoder);
    if (d->stretch) {
        std::lock_guard lock(d->stretchMutex);
        restartStretch(*d->stretch, silence);
    }
    if (silence)
        d->fresh = true;
    d->spans.clear();
    d->spanFramesBase = 0;
    d->spanBytesBase = 0;
    d->silenced = silence;
    if (d->proc)
        for (WAVEHDR *hdr : returned)
            d->proc(h, MM_WOM_DONE, d->instance, hdr);
    else if (d->callback)
        for (WAVEHDR *hdr : returned)
            PostMessage(d->callback, MM_WOM_DONE, h, reinterpret_cast<LPARAM>(hdr));
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME *time, UINT size)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutGetPosition", MMSYSERR_INVALHANDLE, "not an open device");
    if (!time || size == 0)
        return refuse("waveOutGetPosition", MMSYSERR_INVALPARAM, "no time record");
    const uint64_t frames = framesGivenHeard(*d, d->stream->framesHeard());
    switch (time->wType) {
    case TIME_SAMPLES:
        time->cb = static_cast<DWORD>(frames);
        break;
    case TIME_MS:
        time->cb = static_cast<DWORD>(frames * 1000 / d->plan.pcm.rate);
        break;
    default:
        // Like a driver, answer in bytes when another format is asked for.
        time->wType = TIME_BYTES;
        time->cb = static_cast<DWORD>(heardBytes(*d, frames));
        break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutHandOver(HWAVEOUT from, HWAVEOUT to)
{
    Device *d = find(from);
    if (!d || !find(to) || from == to)
        return refuse("waveOutHandOver", MMSYSERR_INVALHANDLE, "not two open devices");
    d->successor = to;
    Device *next = find(to);
    next->handedOverAt = std::chrono::steady_clock::now();
    next->takingOver = next->stretch != nullptr;
    return MMSYSERR_NOERROR;
}

bool waveOutStretchInstalled()
{
    return stretchAvailable();
}

bool waveOutCanStretch(std::span<const uint8_t> format)
{
    FormatPlan plan;
    return stretchAvailable() && planFormat(format, &plan) && canStretch(plan.pcm);
}

MMRESULT waveOutSetStretch(HWAVEOUT h, uint32_t speedPercent)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutSetStretch", MMSYSERR_INVALHANDLE, "not an open device");
    if (speedPercent < WAVE_STRETCH_MIN_PERCENT || speedPercent > WAVE_STRETCH_MAX_PERCENT)
        return MMSYSERR_INVALPARAM;
    if (d->stretch) {
        std::lock_guard lock(d->stretchMutex);
        setStretchSpeed(*d->stretch, speedPercent);
        return MMSYSERR_NOERROR;
    }
    // Frames already played unstretched could not be mapped back.
    if (!d->fresh)
        return refuse("waveOutSetStretch", WAVERR_STILLPLAYING, "data was written unstretched");
    if (!stretchAvailable() || !canStretch(d->plan.pcm))
        return MMSYSERR_NOTSUPPORTED;
    d->stretch = openStretch(d->plan.pcm, speedPercent);
    return d->stretch ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
}

MMRESULT waveOutGetID(HWAVEOUT h, int *deviceId)
{
    Device *d = find(h);
    if (!d)
        return refuse("waveOutGetID", MMSYSERR_INVALHANDLE, "not an open device");
    if (!deviceId)
        return MMSYSERR_INVALPARAM;
    if (const MMRESULT rc = d->stream->check(Stream::Call::GetId))
        return rc;
    *deviceId = d->deviceId;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(int deviceId, DWORD *volume)
{
    Backend *b = backend();
    if (!b)
        return MMSYSERR_NODRIVER;
    if (!validDevice(b, deviceId))
        return MMSYSERR_BADDEVICEID;
    if (!volume)
        return MMSYSERR_INVALPARAM;
    const int id = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (!b->hasVolume(id))
        return MMSYSERR_NOTSUPPORTED;
    return b->getVolume(id, volume);
}

MMRESULT waveOutSetVolume(int deviceId, DWORD volume)
{
    Backend *b = backend();
    if (!b)
        return MMSYSERR_NODRIVER;
    if (!validDevice(b, deviceId))
        return MMSYSERR_BADDEVICEID;
    const int id = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (!b->hasVolume(id))
        return MMSYSERR_NOTSUPPORTED;
    return b->setVolume(id, volume);
}

void waveOutShutdown(uint32_t timeoutMs)
{
    WaveOut &w = waveOut();
    if (!w.backend)
        return;
    // Devices still open at exit end as a close would end them.
    std::vector<std::unique_ptr<Device>> open;
    {
        std::lock_guard lock(w.mutex);
        for (auto &[h, d] : w.devices)
            open.push_back(std::move(d));
        w.devices.clear();
    }
    for (auto &d : open) {
        playOutStretch(*d);
        stopWorker(*d);
        cutRetiring(*d);
        d->stream->close(!d->paused && !d->silenced);
    }
    w.backend->shutdown(timeoutMs);
}
