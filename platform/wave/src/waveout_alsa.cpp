// Wave output straight to an ALSA device (LUMETA_ALSA_DEVICE, by default
// "default"), for systems without a sound server. One worker thread per open
// device makes every call on the PCM, so the device is never used from two
// threads; the main thread hands it data and commands and waits for those
// that answer (pause, resume, reset). A position query waits for nothing:
// the worker keeps a snapshot of the count, which the clock carries on. The
// volume is applied in software.
//
// A device that fails for good (unplugged, its server gone) gives every
// queued buffer back, refuses further writes with the error and leaves its
// worker asleep until the front end closes it. The backend joins every
// worker before it goes, so none outlives it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <signal.h>

#include "platform/wave/src/waveout_backend.h"

namespace {

using namespace wave;

// About what a sound server holds: short enough for a prompt pause, long
// enough for a refill after MM_WOM_DONE.
constexpr unsigned BUFFER_USEC = 200000;
constexpr unsigned PERIOD_USEC = 25000;
constexpr int WAIT_MS = 20;
// Underruns in a row are normal after a stall; a device that fails again
// right after every recovery, this many times without taking a frame, is
// treated as gone rather than retried forever.
constexpr int RECOVERY_LIMIT = 8;
constexpr uint32_t FULL_VOLUME = 0xFFFFFFFF;

const char *deviceName()
{
    const char *name = std::getenv("LUMETA_ALSA_DEVICE");
    return name && *name ? name : "default";
}

// The wave error a front end reports for an ALSA error that ended a stream.
MMRESULT lostDeviceError(int err)
{
    switch (-err) {
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
    case EBADFD:
        return MMSYSERR_NODRIVER; // the device itself is gone
    case ENOMEM:
        return MMSYSERR_NOMEM;
    default:
        return MMSYSERR_ERROR;
    }
}

snd_pcm_format_t alsaFormat(SampleFormat s)
{
    switch (s) {
    case SampleFormat::U8:
        return SND_PCM_FORMAT_U8;
    case SampleFormat::S16:
        return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::S24:
        return SND_PCM_FORMAT_S24_3LE;
    case SampleFormat::S32:
        return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::F32:
        return SND_PCM_FORMAT_FLOAT_LE;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// Scales one frame's samples in place; even channels take the left level,
// odd ones the right (the order of WAVE channels), a mono frame the left.
void scale(uint8_t *p, size_t frames, const PcmFormat &f, uint32_t volume)
{
    if (volume == FULL_VOLUME)
        return;
    const int64_t gain[2] = {int64_t(volume & 0xFFFF), int64_t(volume >> 16)};
    const int width = static_cast<int>(f.bytesPerFrame() / f.channels);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < f.channels; ++c, p += width) {
            const int64_t g = gain[f.channels > 1 ? c & 1 : 0];
            switch (f.sample) {
            case SampleFormat::U8:
                *p = static_cast<uint8_t>(((*p - 128) * g) / 65535 + 128);
                break;
            case SampleFormat::S16: {
                int16_t v;
                std::memcpy(&v, p, 2);
                v = static_cast<int16_t>(v * g / 65535);
                std::memcpy(p, &v, 2);
                break;
            }
            case SampleFormat::S24: {
                int32_t v = (p[0] | (p[1] << 8) | (p[2] << 16)) << 8 >> 8;
                v = static_cast<int32_t>(v * g / 65535);
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v >> 16);
                break;
            }
            case SampleFormat::S32: {
                int32_t v;
                std::memcpy(&v, p, 4);
                v = static_cast<int32_t>(v * g / 65535);
                std::memcpy(p, &v, 4);
                break;
            }
            case SampleFormat::F32: {
                float v;
                std::memcpy(&v, p, 4);
                v = static_cast<float>(v * (g / 65535.0));
                std::memcpy(p, &v, 4);
                break;
            }
            }
        }
    }
}

struct Chunk {
    std::vector<uint8_t> data;
    size_t offset = 0;
    uint64_t token = 0;
};

// Shared by the Stream the front end holds and its worker, which may outlive
// the stream while the held sound plays out, but not the backend. Guarded by
// mutex.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    snd_pcm_t *pcm = nullptr;
    PcmFormat fmt;
    HeldCallback held;
    const std::atomic<uint32_t> *volume = nullptr;
    std::deque<Chunk> queue;
    std::deque<std::function<void()>> commands;
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t bufferSize = 0;
    bool dry = false; // the ring was found empty; see heard()
    std::chrono::steady_clock::time_point dryAt;
    int64_t dryDelay = 0;
    bool canPause = false;
    bool paused = false;
    bool hwPaused = false;
    bool stopping = false;
    bool playOut = false;
    int64_t framesWritten = 0; // frames the device has taken and not dropped
    int64_t origin = 0;
    int64_t heardLast = 0;              // frames heard at the last good look, since open
    int recoveries = 0;                 // recoveries since the device last took a frame
    MMRESULT failed = MMSYSERR_NOERROR; // set once the device is lost for good
    bool finished = false;              // run() has returned; the thread can be joined
    std::vector<uint8_t> scratch;

    // The count as the worker last saw it, for position queries; guarded by
    // snapshotMutex alone, which is held for nothing but copying it, so a
    // query never waits for the worker (which may sit in snd_pcm_wait, or in
    // an ALSA call, with its own lock held).
    struct Snapshot {
        int64_t heard = 0;      // frames heard since the origin
        int64_t most = 0;       // frames the device has taken since the origin
        bool advancing = false; // the count goes on with the clock
        std::chrono::steady_clock::time_point at;
    };
    std::mutex snapshotMutex;
    Snapshot snapshot;

    // Worker thread (or a command on it), lock held: takes the count and
    // publishes it. Only a count inside a playing run goes on with the
    // clock: one at 0 may still be in the tail of the run before a reset,
    // and a paused or failed device stands still.
    void publish()
    {
        Snapshot now;
        now.heard = heard();
        now.most = std::max<int64_t>(0, framesWritten - origin);
        now.advancing = !paused && !failed && now.heard > 0 && now.heard < now.most;
        now.at = std::chrono::steady_clock::now();
        std::lock_guard lock(snapshotMutex);
        snapshot = now;
    }

    // Worker thread, after publish(): whether the count has reached all
    // that was written since the origin.
    bool snapshotHeardAll()
    {
        std::lock_guard lock(snapshotMutex);
        return snapshot.heard >= snapshot.most;
    }

    // Any thread: the last count, carried on by the clock.
    int64_t heardNow()
    {
        Snapshot s;
        {
            std::lock_guard lock(snapshotMutex);
            s = snapshot;
        }
        if (!s.advancing)
            return s.heard;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - s.at)
                            .count();
        return std::min<int64_t>(s.most, s.heard + std::max<int64_t>(us, 0) * fmt.rate / 1000000);
    }

    // Worker thread, lock held.
    snd_pcm_sframes_t delay()
    {
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(pcm, &d) < 0 || d < 0)
            return 0;
        return std::min<snd_pcm_sframes_t>(d, framesWritten);
    }
    // Once the ring has run dry the device stops consuming, and some
    // plugins (pulse) keep reporting their latency as the delay; from then
    // on the delay is counted down by the clock.
    int64_t heard()
    {
        if (failed)
            return std::max<int64_t>(0, heardLast - origin);
        int64_t d = delay();
        const snd_pcm_sframes_t room = snd_pcm_avail(pcm);
        if (room == -EPIPE || (room >= 0 && snd_pcm_uframes_t(room) >= bufferSize)) {
            const auto now = std::chrono::steady_clock::now();
            if (!dry) {
                dry = true;
                dryAt = now;
                dryDelay = d;
            }
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - dryAt).count();
            d = std::max<int64_t>(0, dryDelay - int64_t(ms) * fmt.rate / 1000);
        } else {
            dry = false;
        }
        heardLast = framesWritten - d;
        return std::max<int64_t>(0, heardLast - origin);
    }

    // Gives every queued buffer back: nothing more of it will be played.
    void returnQueued()
    {
        while (!queue.empty()) {
            const uint64_t token = queue.front().token;
            queue.pop_front();
            held(token);
        }
    }

    // The device cannot go on: said once, and from now on the stream only
    // answers the front end until it is closed.
    void fail(int err, int recoverErr)
    {
        if (failed)
            return;
        failed = lostDeviceError(recoverErr < 0 ? recoverErr : err);
        std::fprintf(stderr, "lumeta: the ALSA device \"%s\" failed: %s (%s)\n", deviceName(),
                     snd_strerror(err),
                     recoverErr < 0 ? snd_strerror(recoverErr)
                                    : "fails again after every recovery");
        returnQueued();
        publish(); // the count stops where it was
    }

    // Recovers from an underrun or a suspend; false, and the stream has
    // failed, when the device cannot be recovered.
    bool recover(int err)
    {
        const int rc = snd_pcm_recover(pcm, err, 1);
        if (rc < 0 || ++recoveries > RECOVERY_LIMIT) {
            fail(err, rc);
            return false;
        }
        return true;
    }

    void drop()
    {
        framesWritten -= delay();
        snd_pcm_drop(pcm);
        snd_pcm_prepare(pcm);
        hwPaused = false;
        dry = false;
    }

    // Writes what fits now; false when the device has no room.
    bool feed()
    {
        snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
        if (room < 0) {
            recover(static_cast<int>(room));
            return true;
        }
        const size_t bpf = fmt.bytesPerFrame();
        if (room == 0 && !(queue.front().data.size() == queue.front().offset))
            return false;
        Chunk &c = queue.front();
        const size_t frames = std::min<size_t>(room, (c.data.size() - c.offset) / bpf);
        if (frames > 0) {
            scratch.assign(c.data.begin() + c.offset, c.data.begin() + c.offset + frames * bpf);
            scale(scratch.data(), frames, fmt, volume->load());
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm, scratch.data(), frames);
            if (n == -EAGAIN)
                return false;
            if (n < 0) {
                recover(static_cast<int>(n));
                return true;
            }
            c.offset += size_t(n) * bpf;
            framesWritten += n;
            dry = false;
            if (n > 0)
                recoveries = 0;
        }
        if (c.data.size() - c.offset < bpf) {
            const uint64_t token = c.token;
            queue.pop_front();
            held(token);
        }
        return true;
    }

    void run()
    {
        // Some devices write into a pipe (the file plugin's "|command"); a
        // reader that goes away must fail the stream, not end the program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        std::unique_lock lock(mutex);
        for (;;) {
            if (!commands.empty()) {
                while (!commands.empty()) {
                    auto cmd = std::move(commands.front());
                    commands.pop_front();
                    cmd();
                }
                // Published before the caller goes on, so a count asked for
                // after a pause or a reset is exact.
                publish();
                wake.notify_all();
            }
            if (stopping)
                break;
            if (failed) {
                // Writes that raced with the failure come back too; then
                // sleep until the front end asks for something.
                returnQueued();
                wake.wait(lock);
                continue;
            }
            if (paused) {
                // Nothing moves until the front end asks for something: no
                // wake-ups while paused.
                wake.wait(lock);
                continue;
            }
            if (queue.empty()) {
                // The end of a sound shorter than the start threshold.
                if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && delay() > 0)
                    snd_pcm_start(pcm);
                publish(); // also notes when the ring runs dry
                // Once all written has been heard (or nothing was), nothing
                // changes until the front end writes or asks: no wake-ups
                // while stopped with the device open.
                if (snapshotHeardAll())
                    wake.wait(lock);
                else
                    wake.wait_for(lock, std::chrono::milliseconds(WAIT_MS));
                continue;
            }
            if (!feed()) {
                if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
                    snd_pcm_start(pcm);
                lock.unlock();
                const int rc = snd_pcm_wait(pcm, WAIT_MS);
                lock.lock();
                if (rc < 0)
                    recover(rc);
                publish();
            }
        }
        if (playOut && !paused && !failed) {
            lock.unlock();
            snd_pcm_nonblock(pcm, 0);
            if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && delay() > 0)
                snd_pcm_start(pcm);
            snd_pcm_drain(pcm);
            lock.lock();
        }
        snd_pcm_close(pcm);
        pcm = nullptr;
        finished = true;
    }

    // Main thread: runs fn on the worker and waits for it.
    void call(std::function<void()> fn)
    {
        std::unique_lock lock(mutex);
        bool done = false;
        commands.push_back([&] {
            fn();
            done = true;
        });
        wake.notify_all();
        wake.wait(lock, [&] { return done; });
    }
};

struct AlsaBackend;

struct AlsaStream final : Stream {
    std::shared_ptr<Worker> w;
    AlsaBackend *backend = nullptr;

    void write(const uint8_t *data, size_t bytes, uint64_t token) override
    {
        std::lock_guard lock(w->mutex);
        w->queue.push_back({std::vector<uint8_t>(data, data + bytes), 0, token});
        w->wake.notify_all();
    }
    bool pause() override
    {
        bool ok = true;
        w->call([&] {
            if (w->failed) {
                ok = false;
                return;
            }
            if (w->paused)
                return;
            if (w->canPause && snd_pcm_state(w->pcm) == SND_PCM_STATE_RUNNING)
                w->hwPaused = ok = snd_pcm_pause(w->pcm, 1) == 0;
            else
                w->drop(); // no pause on this device: what it held is lost
            w->paused = ok;
        });
        return ok;
    }
    bool resume() override
    {
        bool ok = true;
        w->call([&] {
            // A device that cannot leave its pause starts afresh and loses
            // what it held; one that is gone shows it at the next write.
            if (w->hwPaused && !w->failed && snd_pcm_pause(w->pcm, 0) < 0)
                w->drop();
            w->hwPaused = false;
            w->paused = false;
            ok = !w->failed;
        });
        return ok;
    }
    std::vector<uint64_t> reset(bool silence) override
    {
        std::vector<uint64_t> tokens;
        w->call([&] {
            for (const Chunk &c : w->queue)
                tokens.push_back(c.token);
            w->queue.clear();
            if (silence && !w->failed)
                w->drop();
            w->origin = w->framesWritten;
        });
        return tokens;
    }
    uint64_t framesHeard() override { return static_cast<uint64_t>(w->heardNow()); }
    void close(bool playOut) override;
    bool setVolume(uint16_t left, uint16_t right) override;
    bool getVolume(uint16_t *left, uint16_t *right) override;
    // A lost device takes no more buffers; it still resets, closes and
    // answers, so the front end can let go of it.
    MMRESULT check(Call call) override
    {
        if (call != Call::Write)
            return MMSYSERR_NOERROR;
        std::lock_guard lock(w->mutex);
        return w->failed;
    }
};

struct AlsaBackend final : Backend {
    struct Running {
        std::shared_ptr<Worker> worker;
        std::thread thread;
    };

    std::atomic<uint32_t> volume{FULL_VOLUME};
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;              // workers still playing, guarded by mutex
    std::vector<Running> workers; // main thread only

    // The workers use the volume and the counter above: each one is told to
    // stop and joined. One still playing out its held sound finishes that
    // first; streams the front end left open end without it.
    ~AlsaBackend() override
    {
        for (Running &r : workers) {
            std::lock_guard lock(r.worker->mutex);
            r.worker->stopping = true;
            r.worker->wake.notify_all();
        }
        for (Running &r : workers)
            r.thread.join();
    }

    // Joins the workers that have ended.
    void reap()
    {
        std::erase_if(workers, [](Running &r) {
            {
                std::lock_guard lock(r.worker->mutex);
                if (!r.worker->finished)
                    return false;
            }
            r.thread.join();
            return true;
        });
    }

    const char *name() const override { return "alsa"; }
    int deviceCount() override { return 1; }

    bool supports(int deviceId, const PcmFormat &fmt) override
    {
        if (deviceId > 0 || fmt.channels == 0)
            return false;
        snd_pcm_t *pcm = nullptr;
        if (snd_pcm_open(&pcm, deviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            // Busy with one of our own streams: judge by the usual limits.
            std::lock_guard lock(mutex);
            return running > 0 && fmt.rate >= 1000 && fmt.rate <= 384000 && fmt.channels <= 32;
        }
        snd_pcm_hw_params_t *hw;
        snd_pcm_hw_params_alloca(&hw);
        const bool ok =
            snd_pcm_hw_params_any(pcm, hw) >= 0 &&
            snd_pcm_hw_params_test_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
            snd_pcm_hw_params_test_format(pcm, hw, alsaFormat(fmt.sample)) == 0 &&
            snd_pcm_hw_params_test_channels(pcm, hw, fmt.channels) == 0 &&
            snd_pcm_hw_params_test_rate(pcm, hw, fmt.rate, 0) == 0;
        snd_pcm_close(pcm);
        return ok;
    }

    MMRESULT open(int deviceId, const PcmFormat &fmt, HeldCallback held,
                  std::unique_ptr<Stream> *out) override
    {
        snd_pcm_t *pcm = nullptr;
        const int rc = snd_pcm_open(&pcm, deviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (rc == -EBUSY)
            return MMSYSERR_ALLOCATED;
        if (rc < 0)
            return MMSYSERR_NODRIVER;
        snd_pcm_hw_params_t *hw;
        snd_pcm_hw_params_alloca(&hw);
        unsigned buffer = BUFFER_USEC, period = PERIOD_USEC;
        const bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                        snd_pcm_hw_params_set_format(pcm, hw, alsaFormat(fmt.sample)) == 0 &&
                        snd_pcm_hw_params_set_channels(pcm, hw, fmt.channels) == 0 &&
                        snd_pcm_hw_params_set_rate(pcm, hw, fmt.rate, 0) == 0 &&
                        snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr) == 0 &&
                        snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, nullptr) == 0 &&
                        snd_pcm_hw_params(pcm, hw) == 0;
        if (!ok) {
            snd_pcm_close(pcm);
            return WAVERR_BADFORMAT;
        }
        auto w = std::make_shared<Worker>();
        w->pcm = pcm;
        w->fmt = fmt;
        w->held = std::move(held);
        w->volume = &volume;
        w->canPause = snd_pcm_hw_params_can_pause(hw);
        snd_pcm_hw_params_get_period_size(hw, &w->period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &w->bufferSize);
        // Start after one period instead of a full buffer, so short sounds
        // and the first buffer start at once.
        snd_pcm_sw_params_t *sw;
        snd_pcm_sw_params_alloca(&sw);
        if (snd_pcm_sw_params_current(pcm, sw) == 0) {
            snd_pcm_sw_params_set_start_threshold(pcm, sw, w->period);
            snd_pcm_sw_params(pcm, sw);
        }
        reap();
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        workers.push_back({w, std::thread([w, this] {
                               w->run();
                               std::lock_guard lock(mutex);
                               --running;
                               ended.notify_all();
                           })});
        auto s = std::make_unique<AlsaStream>();
        s->w = std::move(w);
        s->backend = this;
        *out = std::move(s);
        return MMSYSERR_NOERROR;
    }

    MMRESULT getVolume(int deviceId, DWORD *v) override
    {
        *v = volume.load();
        return MMSYSERR_NOERROR;
    }
    MMRESULT setVolume(int deviceId, DWORD v) override
    {
        volume.store(v);
        return MMSYSERR_NOERROR;
    }
    bool hasVolume(int deviceId) override { return true; }

    void shutdown(uint32_t timeoutMs) override
    {
        {
            std::unique_lock lock(mutex);
            ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return running == 0; });
        }
        reap();
    }
};

void AlsaStream::close(bool playOut)
{
    std::lock_guard lock(w->mutex);
    w->stopping = true;
    w->playOut = playOut;
    w->wake.notify_all();
}

bool AlsaStream::setVolume(uint16_t left, uint16_t right)
{
    backend->volume.store(left | (uint32_t(right) << 16));
    return true;
}

bool AlsaStream::getVolume(uint16_t *left, uint16_t *right)
{
    const uint32_t v = backend->volume.load();
    *left = static_cast<uint16_t>(v);
    *right = static_cast<uint16_t>(v >> 16);
    return true;
}

} // namespace

std::unique_ptr<Backend> wave::makeAlsaBackend()
{
    snd_pcm_t *pcm = nullptr;
    if (snd_pcm_open(&pcm, deviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    snd_pcm_close(pcm);
    return std::make_unique<AlsaBackend>();
}
