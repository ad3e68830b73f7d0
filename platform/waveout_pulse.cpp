// Wave output through a PulseAudio (or PipeWire-Pulse) server. One device,
// the default sink. Each open device is one playback stream with a small
// server-side buffer fed from a client-side queue: a buffer counts as held
// once its last byte is in the stream, and the stream keeps running between
// buffers, so consecutive runs join without a gap.
#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/waveout_backend.h"

namespace
{

using namespace wave;

// What the server holds ahead of the speaker, and how much it asks for at a
// time. Pause corks and stop flushes the stream, so neither delays them; the
// larger they are, the fewer times a second the sound thread wakes (these
// keep playback near 1.3 ms of CPU a second), and a refill after MM_WOM_DONE
// has half a second to arrive. The cost: a buffer comes back up to half a
// second before it is heard, so the position shown runs that much ahead.
constexpr pa_usec_t TARGET_LATENCY_USEC = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t MIN_REQUEST_USEC = 250 * PA_USEC_PER_MSEC;
// Playback starts once this much is buffered; the end of the queue triggers
// the rest, so a sound shorter than this still plays.
constexpr pa_usec_t PREBUF_USEC = 40 * PA_USEC_PER_MSEC;
constexpr uint32_t FULL_VOLUME = 0xFFFFFFFF;

pa_sample_format_t paFormat(SampleFormat s)
{
    switch (s) {
    case SampleFormat::U8:
        return PA_SAMPLE_U8;
    case SampleFormat::S16:
        return PA_SAMPLE_S16LE;
    case SampleFormat::S24:
        return PA_SAMPLE_S24LE;
    case SampleFormat::S32:
        return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
        return PA_SAMPLE_FLOAT32LE;
    }
    return PA_SAMPLE_INVALID;
}

pa_sample_spec sampleSpec(const PcmFormat &f)
{
    pa_sample_spec ss;
    ss.format = paFormat(f.sample);
    ss.rate = f.rate;
    ss.channels = static_cast<uint8_t>(std::min<uint16_t>(f.channels, 255));
    return ss;
}

pa_volume_t toPa(uint16_t level)
{
    return pa_sw_volume_from_linear(level / 65535.0);
}
uint16_t fromPa(pa_volume_t v)
{
    return static_cast<uint16_t>(std::lround(std::min(1.0, pa_sw_volume_to_linear(v)) * 65535));
}

bool isRight(pa_channel_position_t p)
{
    switch (p) {
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_REAR_RIGHT:
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
        return true;
    default:
        return false;
    }
}

// Left levels go to left channels, right to right; mono and centre channels
// follow the left level as a mono device does.
pa_cvolume toCvolume(const pa_channel_map &map, DWORD volume)
{
    const uint16_t left = static_cast<uint16_t>(volume),
                   right = static_cast<uint16_t>(volume >> 16);
    pa_cvolume cv;
    cv.channels = map.channels;
    for (unsigned i = 0; i < map.channels; ++i)
        cv.values[i] = toPa(isRight(map.map[i]) ? right : left);
    return cv;
}

struct PulseBackend;

struct Chunk {
    std::vector<uint8_t> data;
    size_t offset = 0;
    uint64_t token = 0;
};

// Every field is guarded by the mainloop lock.
struct PulseStream final : Stream {
    PulseBackend &backend;
    pa_stream *stream = nullptr;
    pa_sample_spec spec;
    pa_channel_map map;
    HeldCallback held;
    std::deque<Chunk> queue;
    // Buffers of chunks already written, reused so that a second of audio a
    // second does not cost fresh pages each time.
    std::vector<std::vector<uint8_t>> spare;
    uint64_t written = 0; // the stream's write index, in bytes
    uint64_t origin = 0;  // write index where the heard count starts
    bool corked = false;
    uint64_t heardAtPause = 0;
    bool triggerPending = false;

    PulseStream(PulseBackend &b) : backend(b) {}
    ~PulseStream() override;

    void pump();
    uint64_t heardLocked();
    void write(const uint8_t *data, size_t bytes, uint64_t token) override;
    bool pause() override;
    bool resume() override;
    std::vector<uint64_t> reset(bool silence) override;
    uint64_t framesHeard() override;
    void close(bool playOut) override;
    bool setVolume(uint16_t left, uint16_t right) override;
    bool getVolume(uint16_t *left, uint16_t *right) override;
};

struct PulseBackend final : Backend {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    DWORD volume = FULL_VOLUME;      // guarded by the mainloop lock
    std::set<PulseStream *> streams; // guarded by the mainloop lock
    std::set<pa_stream *> draining;  // guarded by the mainloop lock

    ~PulseBackend() override
    {
        if (context) {
            if (loop)
                pa_threaded_mainloop_lock(loop);
            pa_context_disconnect(context);
            if (loop)
                pa_threaded_mainloop_unlock(loop);
        }
        if (loop)
            pa_threaded_mainloop_stop(loop);
        if (context)
            pa_context_unref(context);
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    void lock() { pa_threaded_mainloop_lock(loop); }
    void unlock() { pa_threaded_mainloop_unlock(loop); }

    // Waits (lock held) until the server has answered.
    void wait(pa_operation *op)
    {
        if (!op)
            return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    static void signal(pa_threaded_mainloop *loop) { pa_threaded_mainloop_signal(loop, 0); }

    bool connect()
    {
        loop = pa_threaded_mainloop_new();
        if (!loop)
            return false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Lumeta");
        if (!context)
            return false;
        pa_context_set_state_callback(
            context, [](pa_context *, void *l) { signal(static_cast<pa_threaded_mainloop *>(l)); },
            loop);
        // Never start a server of our own: without one, ALSA is used.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (pa_threaded_mainloop_start(loop) < 0)
            return false;
        lock();
        pa_context_state_t st;
        while ((st = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(st))
            pa_threaded_mainloop_wait(loop);
        unlock();
        return st == PA_CONTEXT_READY;
    }

    const char *name() const override { return "pulse"; }
    int deviceCount() override { return 1; }

    bool supports(int deviceId, const PcmFormat &fmt) override
    {
        const pa_sample_spec ss = sampleSpec(fmt);
        return deviceId <= 0 && fmt.channels <= PA_CHANNELS_MAX && pa_sample_spec_valid(&ss);
    }

    MMRESULT open(int deviceId, const PcmFormat &fmt, HeldCallback held,
                  std::unique_ptr<Stream> *out) override;

    MMRESULT getVolume(int deviceId, DWORD *out) override
    {
        lock();
        DWORD v = volume;
        if (!streams.empty()) {
            uint16_t l, r;
            if ((*streams.begin())->getVolume(&l, &r))
                v = l | (DWORD(r) << 16);
        }
        unlock();
        *out = v;
        return MMSYSERR_NOERROR;
    }

    MMRESULT setVolume(int deviceId, DWORD v) override
    {
        lock();
        volume = v;
        for (PulseStream *s : streams) {
            const pa_cvolume cv = toCvolume(s->map, v);
            pa_operation *op = pa_context_set_sink_input_volume(
                context, pa_stream_get_index(s->stream), &cv, nullptr, nullptr);
            if (op)
                pa_operation_unref(op);
        }
        unlock();
        return MMSYSERR_NOERROR;
    }

    bool hasVolume(int deviceId) override { return true; }

    void shutdown(uint32_t timeoutMs) override
    {
        for (uint32_t waited = 0;; waited += 10) {
            lock();
            const bool done = draining.empty();
            unlock();
            if (done || waited >= timeoutMs)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

void PulseStream::pump()
{
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    size_t room = pa_stream_writable_size(stream);
    bool wrote = false;
    while (!queue.empty()) {
        Chunk &c = queue.front();
        const size_t n = std::min(room, c.data.size() - c.offset);
        if (n > 0) {
            if (pa_stream_write(stream, c.data.data() + c.offset, n, nullptr, 0, PA_SEEK_RELATIVE) <
                0)
                return;
            c.offset += n;
            written += n;
            room -= n;
            wrote = true;
        }
        if (c.offset < c.data.size())
            return;
        const uint64_t token = c.token;
        spare.push_back(std::move(c.data));
        queue.pop_front();
        held(token);
    }
    if (wrote || triggerPending) {
        // The queue ran dry: start playback even below the prebuffer, so the
        // end of a sound is not left waiting for more.
        triggerPending = false;
        if (pa_operation *op = pa_stream_trigger(stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

PulseStream::~PulseStream() = default;

void PulseStream::write(const uint8_t *data, size_t bytes, uint64_t token)
{
    backend.lock();
    std::vector<uint8_t> copy;
    if (!spare.empty()) {
        copy = std::move(spare.back());
        spare.pop_back();
    }
    copy.assign(data, data + bytes);
    queue.push_back({std::move(copy), 0, token});
    triggerPending = bytes == 0;
    pump();
    backend.unlock();
}

// Frames of the current run that have reached the speaker: what the server
// has read from the stream minus what the sink still holds, from a fresh
// timing snapshot (interpolated time runs ahead before the stream starts).
uint64_t PulseStream::heardLocked()
{
    backend.wait(pa_stream_update_timing_info(
        stream, [](pa_stream *, int, void *l) { PulseBackend::signal((pa_threaded_mainloop *)l); },
        backend.loop));
    const pa_timing_info *ti = pa_stream_get_timing_info(stream);
    if (!ti || ti->read_index_corrupt)
        return 0;
    // Once the stream has run dry the sink's latency is silence of its own.
    const int64_t sinkBytes =
        ti->playing ? static_cast<int64_t>(pa_usec_to_bytes(ti->sink_usec, &spec)) : 0;
    const int64_t heard = ti->read_index - sinkBytes - static_cast<int64_t>(origin);
    const int64_t most = static_cast<int64_t>(written - origin);
    return static_cast<uint64_t>(std::clamp<int64_t>(heard, 0, most)) / pa_frame_size(&spec);
}

uint64_t PulseStream::framesHeard()
{
    backend.lock();
    const uint64_t frames = corked ? heardAtPause : heardLocked();
    backend.unlock();
    return frames;
}

bool PulseStream::pause()
{
    backend.lock();
    if (!corked) {
        // Taken before the cork: a corked stream gives back what the sink held.
        heardAtPause = heardLocked();
        backend.wait(pa_stream_cork(
            stream, 1,
            [](pa_stream *, int, void *l) { PulseBackend::signal((pa_threaded_mainloop *)l); },
            backend.loop));
        corked = true;
    }
    backend.unlock();
    return true;
}

bool PulseStream::resume()
{
    backend.lock();
    if (corked) {
        backend.wait(pa_stream_cork(
            stream, 0,
            [](pa_stream *, int, void *l) { PulseBackend::signal((pa_threaded_mainloop *)l); },
            backend.loop));
        corked = false;
    }
    backend.unlock();
    return true;
}

std::vector<uint64_t> PulseStream::reset(bool silence)
{
    backend.lock();
    std::vector<uint64_t> tokens;
    for (const Chunk &c : queue)
        tokens.push_back(c.token);
    queue.clear();
    triggerPending = false;
    if (silence) {
        auto done = [](pa_stream *, int, void *l) {
            PulseBackend::signal((pa_threaded_mainloop *)l);
        };
        backend.wait(pa_stream_flush(stream, done, backend.loop));
        // The flush moves the write index back to where the server reads;
        // count from there.
        backend.wait(pa_stream_update_timing_info(stream, done, backend.loop));
        const pa_timing_info *ti = pa_stream_get_timing_info(stream);
        if (ti && !ti->write_index_corrupt && ti->write_index >= 0)
            written = static_cast<uint64_t>(ti->write_index);
    }
    origin = written;
    heardAtPause = 0;
    backend.unlock();
    return tokens;
}

void PulseStream::close(bool playOut)
{
    backend.lock();
    backend.streams.erase(this);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_operation *op = nullptr;
    if (playOut && !corked) {
        // The held sound finishes on the server's time, not the caller's.
        backend.draining.insert(stream);
        op = pa_stream_drain(
            stream,
            [](pa_stream *s, int, void *b) {
                auto *self = static_cast<PulseBackend *>(b);
                self->draining.erase(s);
                pa_stream_disconnect(s);
                pa_stream_unref(s);
            },
            &backend);
    }
    if (op) {
        pa_operation_unref(op);
    } else {
        backend.draining.erase(stream);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    stream = nullptr;
    backend.unlock();
}

bool PulseStream::setVolume(uint16_t left, uint16_t right)
{
    backend.setVolume(0, left | (DWORD(right) << 16));
    return true;
}

// Lock held. Reads the stream's volume from the server, so a change made in
// the desktop's mixer is seen.
bool PulseStream::getVolume(uint16_t *left, uint16_t *right)
{
    struct Answer {
        pa_threaded_mainloop *loop;
        pa_cvolume cv;
        bool found = false;
    } answer{backend.loop, {}, false};
    backend.wait(pa_context_get_sink_input_info(
        backend.context, pa_stream_get_index(stream),
        [](pa_context *, const pa_sink_input_info *i, int eol, void *a) {
            auto *ans = static_cast<Answer *>(a);
            if (i && !eol) {
                ans->cv = i->volume;
                ans->found = true;
            }
            PulseBackend::signal(ans->loop);
        },
        &answer));
    if (!answer.found)
        return false;
    const pa_cvolume mine = toCvolume(map, backend.volume);
    if (pa_cvolume_equal(&mine, &answer.cv)) {
        // Unchanged since we set it: give back the exact levels.
        *left = static_cast<uint16_t>(backend.volume);
        *right = static_cast<uint16_t>(backend.volume >> 16);
        return true;
    }
    pa_volume_t l = PA_VOLUME_MUTED, r = PA_VOLUME_MUTED;
    for (unsigned i = 0; i < answer.cv.channels && i < map.channels; ++i) {
        if (isRight(map.map[i]))
            r = std::max(r, answer.cv.values[i]);
        else
            l = std::max(l, answer.cv.values[i]);
    }
    *left = fromPa(l);
    *right = map.channels == 1 ? fromPa(l) : fromPa(r);
    return true;
}

MMRESULT PulseBackend::open(int deviceId, const PcmFormat &fmt, HeldCallback held,
                            std::unique_ptr<Stream> *out)
{
    if (!supports(deviceId, fmt))
        return WAVERR_BADFORMAT;
    auto s = std::make_unique<PulseStream>(*this);
    s->spec = sampleSpec(fmt);
    s->held = std::move(held);
    if (fmt.channels <= 2)
        pa_channel_map_init_auto(&s->map, fmt.channels, PA_CHANNEL_MAP_DEFAULT);
    else if (!pa_channel_map_init_auto(&s->map, fmt.channels, PA_CHANNEL_MAP_WAVEEX))
        pa_channel_map_init_extend(&s->map, fmt.channels, PA_CHANNEL_MAP_AUX);

    lock();
    s->stream = pa_stream_new(context, "Lumeta", &s->spec, &s->map);
    if (!s->stream) {
        unlock();
        return MMSYSERR_NOMEM;
    }
    pa_stream_set_state_callback(
        s->stream, [](pa_stream *, void *l) { signal(static_cast<pa_threaded_mainloop *>(l)); },
        loop);
    pa_stream_set_write_callback(
        s->stream,
        [](pa_stream *, size_t, void *self) { static_cast<PulseStream *>(self)->pump(); }, s.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TARGET_LATENCY_USEC, &s->spec));
    attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(PREBUF_USEC, &s->spec));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(MIN_REQUEST_USEC, &s->spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    const pa_cvolume cv = toCvolume(s->map, volume);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
    pa_stream_state_t st = PA_STREAM_FAILED;
    if (pa_stream_connect_playback(s->stream, nullptr, &attr, flags, &cv, nullptr) == 0) {
        while ((st = pa_stream_get_state(s->stream)) == PA_STREAM_CREATING)
            pa_threaded_mainloop_wait(loop);
    }
    if (st != PA_STREAM_READY) {
        pa_stream_set_write_callback(s->stream, nullptr, nullptr);
        pa_stream_set_state_callback(s->stream, nullptr, nullptr);
        pa_stream_disconnect(s->stream);
        pa_stream_unref(s->stream);
        unlock();
        return WAVERR_BADFORMAT;
    }
    streams.insert(s.get());
    unlock();
    *out = std::move(s);
    return MMSYSERR_NOERROR;
}

} // namespace

std::unique_ptr<Backend> wave::makePulseBackend()
{
    auto b = std::make_unique<PulseBackend>();
    if (!b->connect())
        return nullptr;
    return b;
}
