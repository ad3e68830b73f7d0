// Wave output front end: the waveOut* calls, the handle table and the
// table that picks the backend. The backends below only play PCM and say
// when the server holds it; the records and their lock rules are in
// waveout_device.h, the stretch worker, the hand-over and the position
// mapping in their own files.
#include "platform/wave/waveout.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/core/testing.h"
#include "platform/queue/queue.h"
#include "platform/wave/src/wave_decode.h"
#include "platform/wave/src/wave_handover.h"
#include "platform/wave/src/wave_positions.h"
#include "platform/wave/src/wave_stretch.h"
#include "platform/wave/src/wave_stretch_worker.h"
#include "platform/wave/src/waveout_backend.h"
#include "platform/wave/src/waveout_device.h"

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

} // namespace

namespace wave {

WaveOut &waveOut()
{
    static WaveOut *state = new WaveOut;
    return *state;
}

Device *findDevice(HWAVEOUT h)
{
    WaveOut &w = waveOut();
    std::lock_guard lock(w.mutex);
    auto it = w.devices.find(h);
    return it == w.devices.end() ? nullptr : it->second.get();
}

uint64_t newToken()
{
    std::lock_guard lock(waveOut().mutex);
    return waveOut().nextToken++;
}

#ifndef NDEBUG
namespace {
std::atomic<std::thread::id> caller;
thread_local int callDepth = 0;
} // namespace

OneCaller::OneCaller()
{
    if (callDepth++ > 0)
        return;
    std::thread::id none;
    const bool first = caller.compare_exchange_strong(none, std::this_thread::get_id());
    assert(first && "two threads call the wave output at once");
    (void)first;
}

OneCaller::~OneCaller()
{
    if (--callDepth == 0)
        caller.store(std::thread::id());
}
#endif

} // namespace wave

bool wave::selectBackend(const char *name)
{
    OneCaller one;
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
    OneCaller one;
    backend();
    return waveOut().backendName;
}

UINT waveOutGetNumDevs()
{
    OneCaller one;
    Backend *b = backend();
    return b ? static_cast<UINT>(b->deviceCount()) : 0;
}

MMRESULT waveOutGetDevCaps(int deviceId, WAVEOUTCAPS *caps)
{
    OneCaller one;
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
    OneCaller one;
    if (flags & ~(WAVE_FORMAT_QUERY | CALLBACK_WINDOW))
        return refuse("waveOutOpen", MMSYSERR_INVALFLAG,
                      "a window callback needs CALLBACK_WINDOW; a function, waveOutOpenWithProc");
    return openDevice(handle, deviceId, format, callback, nullptr, instance, flags);
}

MMRESULT waveOutOpenWithProc(HWAVEOUT *handle, int deviceId, std::span<const uint8_t> format,
                             WaveOutProc proc, uintptr_t instance, DWORD flags)
{
    OneCaller one;
    if ((flags & ~(WAVE_FORMAT_QUERY | CALLBACK_FUNCTION)) ||
        (!(flags & WAVE_FORMAT_QUERY) && (flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION))
        return refuse("waveOutOpenWithProc", MMSYSERR_INVALFLAG, "needs CALLBACK_FUNCTION");
    return openDevice(handle, deviceId, format, nullptr, proc, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT h)
{
    OneCaller one;
    Device *d = findDevice(h);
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
        passOnStream(*d);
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
    OneCaller one;
    if (!findDevice(h))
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
    OneCaller one;
    if (!findDevice(h))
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
    OneCaller one;
    Device *d = findDevice(h);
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
            addSpan(*d, d->scratch.size() / frameBytes, bytes);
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
    OneCaller one;
    Device *d = findDevice(h);
    if (!d)
        return refuse("waveOutPause", MMSYSERR_INVALHANDLE, "not an open device");
    if (!d->stream->pause())
        return MMSYSERR_ERROR;
    d->paused = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT h)
{
    OneCaller one;
    Device *d = findDevice(h);
    if (!d)
        return refuse("waveOutRestart", MMSYSERR_INVALHANDLE, "not an open device");
    if (!d->stream->resume())
        return MMSYSERR_ERROR;
    d->paused = false;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT h)
{
    OneCaller one;
    Device *d = findDevice(h);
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
    clearSpans(*d);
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
    OneCaller one;
    Device *d = findDevice(h);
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
    OneCaller one;
    Device *d = findDevice(from);
    if (!d || !findDevice(to) || from == to)
        return refuse("waveOutHandOver", MMSYSERR_INVALHANDLE, "not two open devices");
    handOver(*d, *findDevice(to));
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
    OneCaller one;
    Device *d = findDevice(h);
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
    OneCaller one;
    Device *d = findDevice(h);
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
    OneCaller one;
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
    OneCaller one;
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
    OneCaller one;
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
