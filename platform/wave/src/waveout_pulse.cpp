// Wave output through a PulseAudio (or PipeWire-Pulse) server. One device,
// the default sink. Each open device is one playback stream with a small
// server-side buffer fed from a client-side queue: a buffer counts as held
// once its last byte is in the stream, and the stream keeps running between
// buffers, so consecutive runs join without a gap.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/wave/src/waveout_backend.h"

namespace {

using namespace wave;

// What the server holds ahead of the speaker, and how much it asks for at a
// time. Pause corks and stop flushes the stream, so neither delays them; a
// refill after MM_WOM_DONE has half a second to arrive. The cost: a buffer
// comes back up to half a second before it is heard, so the position shown
// runs that much ahead.
//
// The server splits the target between the sink and the stream's own queue,
// keeping two requests of room in between: the sink gets (target - 2 x
// request) / 2, here 150 ms. Both sides pay for that split. A request of a
// quarter of the target leaves the sink at its minimum (0.5 ms on a null
// sink) and the server wakes some 2000 times a second, 40-70 ms of its CPU
// for each second played; a tenth of a second at a time keeps the sink near
// 150 ms, so the server wakes about 17 times a second (about 2 ms of CPU a
// second), and the sound thread about 10 times (about 1.4 ms a second).
constexpr pa_usec_t TARGET_LATENCY_USEC = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t MIN_REQUEST_USEC = 100 * PA_USEC_PER_MSEC;
// Playback starts (and, after running dry, starts again) once this much is
// buffered. It must exceed what the sink takes at once: a sink that rewinds
// mixes a stream that starts into the sound it has already rendered, up to
// its whole latency (150 ms by the split above). A stream holding less runs
// dry at once, and a null sink then takes each later write as it comes,
// rewinding for it and skipping ahead: the sound is lost and the position
// races through the file as fast as the stream is fed (seen with Keep Pitch,
// whose stretcher writes small pieces).
constexpr pa_usec_t PREBUF_USEC = 200 * PA_USEC_PER_MSEC;
// A sound that stops coming before the stream has started (a sound shorter
// than the prebuffer, the last of a play kept open) is started this long
// after its last write. A writer that keeps writing never waits for it.
constexpr pa_usec_t START_ANYWAY_USEC = 100 * PA_USEC_PER_MSEC;
constexpr uint32_t FULL_VOLUME = 0xFFFFFFFF;
// A position query never waits for the server: it carries the last fresh
// count on by the clock (the sink plays by the same clock, so the estimate
// is off by far less than a millisecond). The sound thread keeps that count
// fresh while the stream plays: it asks the server again this long after
// each answer. The sink and the count drift apart by no more than the two
// clocks' rates differ (parts per million: well under a millisecond in
// half a second), so asking more often would buy nothing the display can
// show and cost a wake-up of three threads each time; it asks not at all
// while paused or once a run has been heard to its end.
constexpr pa_usec_t TIMING_EVERY_USEC = 500 * PA_USEC_PER_MSEC;
// Until a run's first sound is heard (the tail of the run before plays out,
// or the prebuffer fills) the count cannot be carried on: it is asked for
// this often, so the start of the sound is seen at once.
constexpr pa_usec_t TIMING_SOON_USEC = 20 * PA_USEC_PER_MSEC;
constexpr pa_usec_t MAX_TIMING_AGE_USEC = 100 * PA_USEC_PER_MSEC;
// How long a call waits for the server. One that stops answering (stopped,
// or in the middle of a restart) must not hang the program.
constexpr pa_usec_t CONNECT_TIMEOUT_USEC = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t ANSWER_TIMEOUT_USEC = 2 * PA_USEC_PER_SEC;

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
    uint64_t lastHeard = 0; // kept for a stream that has failed
    // The last fresh count while the sink played, and when it was taken.
    bool snapshotValid = false;
    uint64_t snapshotFrames = 0;
    std::chrono::steady_clock::time_point snapshotAt;
    // Keeping the count fresh (see TIMING_EVERY_USEC): the question asked
    // and not answered yet, and the timer that asks the next.
    pa_operation *timingAsked = nullptr;
    // A one-shot timer on the mainloop's thread that calls `fire` on its
    // stream; armed again, it restarts.
    struct Timer {
        PulseStream *owner;
        void (PulseStream::*fire)();
        pa_time_event *event = nullptr;
    };
    Timer timingTimer{this, &PulseStream::askForTiming};
    // Armed when the queue runs dry; starts what the stream holds.
    Timer startTimer{this, &PulseStream::startAnyway};
    // Set once the stream has failed (the server went away or ended it);
    // every write is refused with it from then on.
    MMRESULT failure = MMSYSERR_NOERROR;

    PulseStream(PulseBackend &b) : backend(b) {}
    ~PulseStream() override;

    void pump();
    void fail();
    void arm(Timer &timer, pa_usec_t after);
    void cancel(Timer &timer);
    void startAnyway();
    uint64_t countFromTiming(bool *carry);
    uint64_t takeSnapshot();
    uint64_t heardLocked();
    void askForTiming();
    void timingAnswered();
    void keepTimingFresh();
    void stopTiming();
    void write(const uint8_t *data, size_t bytes, uint64_t token) override;
    bool pause() override;
    bool resume() override;
    std::vector<uint64_t> reset(bool silence) override;
    uint64_t framesHeard() override;
    uint64_t startFrames() const override
    {
        return pa_usec_to_bytes(PREBUF_USEC, &spec) / pa_frame_size(&spec);
    }
    void close(bool playOut) override;
    bool setVolume(uint16_t left, uint16_t right) override;
    bool getVolume(uint16_t *left, uint16_t *right) override;
    MMRESULT check(Call call) override;
};

struct PulseBackend final : Backend {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    DWORD volume = FULL_VOLUME;      // guarded by the mainloop lock
    std::set<PulseStream *> streams; // guarded by the mainloop lock
    std::set<pa_stream *> draining;  // guarded by the mainloop lock

    ~PulseBackend() override
    {
        if (loop) {
            lock();
            dropContext();
            unlock();
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
        }
    }

    void lock() { pa_threaded_mainloop_lock(loop); }
    void unlock() { pa_threaded_mainloop_unlock(loop); }

    static void signal(pa_threaded_mainloop *loop) { pa_threaded_mainloop_signal(loop, 0); }

    // Waits (lock held) until done() holds or the time is up; true if it holds.
    template <typename Done> bool waitUntil(Done done, pa_usec_t timeoutUsec)
    {
        if (done())
            return true;
        struct Timer {
            pa_threaded_mainloop *loop;
            bool expired = false;
        } timer{loop};
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), timeoutUsec);
        pa_time_event *event = api->time_new(
            api, &when,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *t) {
                auto *self = static_cast<Timer *>(t);
                self->expired = true;
                signal(self->loop);
            },
            &timer);
        while (!done() && !timer.expired)
            pa_threaded_mainloop_wait(loop);
        if (event)
            api->time_free(event);
        return done();
    }

    // Waits (lock held) until the server has answered; false if it did not
    // (no operation, the connection went, or no answer in time). An
    // operation given up on is cancelled, so its callback never runs.
    bool wait(pa_operation *op)
    {
        if (!op)
            return false;
        pa_operation_set_state_callback(
            op, [](pa_operation *, void *l) { signal(static_cast<pa_threaded_mainloop *>(l)); },
            loop);
        if (!waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                       ANSWER_TIMEOUT_USEC))
            pa_operation_cancel(op);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_set_state_callback(op, nullptr, nullptr);
        pa_operation_unref(op);
        return done;
    }

    bool connected() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    // Lock held. Streams keep the old context alive as long as they need it.
    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Lock held, mainloop running. A connection, once lost, is not restored
    // by libpulse: a server restart (a PipeWire update does one) needs a new
    // context.
    bool connectContext()
    {
        dropContext();
        pa_context *c = pa_context_new(pa_threaded_mainloop_get_api(loop), "Lumeta");
        if (!c)
            return false;
        pa_context_set_state_callback(
            c, [](pa_context *, void *l) { signal(static_cast<pa_threaded_mainloop *>(l)); }, loop);
        // Never start a server of our own: without one, ALSA is used.
        const bool ready = pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0 &&
                           waitUntil(
                               [c] {
                                   const pa_context_state_t st = pa_context_get_state(c);
                                   return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
                               },
                               CONNECT_TIMEOUT_USEC) &&
                           pa_context_get_state(c) == PA_CONTEXT_READY;
        context = c;
        if (!ready)
            dropContext();
        return ready;
    }

    bool connect()
    {
        loop = pa_threaded_mainloop_new();
        if (!loop || pa_threaded_mainloop_start(loop) < 0)
            return false;
        lock();
        const bool ok = connectContext();
        unlock();
        return ok;
    }

    MMRESULT connectStream(PulseStream &s);

    // Lock held: a drained (or failed) stream is let go, once.
    void endDrain(pa_stream *s)
    {
        if (draining.erase(s) == 0)
            return;
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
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
            if (s->failure || !connected())
                continue;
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
    if (!stream || failure)
        return;
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        fail();
        return;
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    size_t room = pa_stream_writable_size(stream);
    bool wrote = false;
    while (!queue.empty()) {
        Chunk &c = queue.front();
        const size_t n = std::min(room, c.data.size() - c.offset);
        if (n > 0) {
            if (pa_stream_write(stream, c.data.data() + c.offset, n, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                fail();
                return;
            }
            c.offset += n;
            written += n;
            room -= n;
            wrote = true;
            keepTimingFresh();
        }
        if (c.offset < c.data.size())
            return;
        const uint64_t token = c.token;
        spare.push_back(std::move(c.data));
        queue.pop_front();
        held(token);
    }
    // Triggering at once would start a stream that holds a few milliseconds
    // of sound, and it would run dry (see PREBUF_USEC).
    if (wrote)
        arm(startTimer, START_ANYWAY_USEC);
}

// Lock held.
void PulseStream::arm(Timer &timer, pa_usec_t after)
{
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(backend.loop);
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), after);
    if (timer.event) {
        api->time_restart(timer.event, &when);
        return;
    }
    timer.event = api->time_new(
        api, &when,
        [](pa_mainloop_api *a, pa_time_event *e, const timeval *, void *t) {
            auto *fired = static_cast<Timer *>(t);
            a->time_free(e);
            fired->event = nullptr;
            (fired->owner->*fired->fire)();
        },
        &timer);
}

// Lock held, outside the mainloop's callbacks.
void PulseStream::cancel(Timer &timer)
{
    if (!timer.event)
        return;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(backend.loop);
    api->time_free(timer.event);
    timer.event = nullptr;
}

// Mainloop thread. The queue ran dry and nothing more came: what the
// stream holds plays even below the prebuffer, so the end of a sound is
// not left waiting for more. A trigger of a stream that already plays does
// nothing.
void PulseStream::startAnyway()
{
    if (stream && !failure && pa_stream_get_state(stream) == PA_STREAM_READY)
        if (pa_operation *op = pa_stream_trigger(stream, nullptr, nullptr))
            pa_operation_unref(op);
}

// Nothing queued will ever be played: every buffer comes back now, in order,
// so the caller is not left waiting for them, and later writes are refused.
void PulseStream::fail()
{
    if (failure)
        return;
    pa_context *c = pa_stream_get_context(stream);
    failure = c && PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) ? MMSYSERR_ERROR : MMSYSERR_NODRIVER;
    std::deque<Chunk> gone;
    gone.swap(queue);
    cancel(startTimer);
    for (const Chunk &chunk : gone)
        held(chunk.token);
}

MMRESULT PulseStream::check(Call call)
{
    if (call != Call::Write)
        return MMSYSERR_NOERROR;
    backend.lock();
    const MMRESULT rc = failure;
    backend.unlock();
    return rc;
}

PulseStream::~PulseStream() = default;

void PulseStream::write(const uint8_t *data, size_t bytes, uint64_t token)
{
    backend.lock();
    if (failure) {
        // Failed after the front end checked: the buffer comes straight back.
        held(token);
        backend.unlock();
        return;
    }
    std::vector<uint8_t> copy;
    if (!spare.empty()) {
        copy = std::move(spare.back());
        spare.pop_back();
    }
    copy.assign(data, data + bytes);
    queue.push_back({std::move(copy), 0, token});
    pump();
    backend.unlock();
}

// Frames of the current run that have reached the speaker: what the server
// has read from the stream minus what the sink still holds, from the timing
// snapshot as libpulse last had it (interpolated time runs ahead before the
// stream starts). `carry` says whether the clock may carry the count on.
uint64_t PulseStream::countFromTiming(bool *carry)
{
    *carry = false;
    const pa_timing_info *ti = pa_stream_get_state(stream) == PA_STREAM_READY
                                   ? pa_stream_get_timing_info(stream)
                                   : nullptr;
    if (!ti || ti->read_index_corrupt)
        return 0;
    // Once the stream has run dry the sink's latency is silence of its own.
    const int64_t sinkBytes =
        ti->playing ? static_cast<int64_t>(pa_usec_to_bytes(ti->sink_usec, &spec)) : 0;
    // The figures are as old as the answer took to come back, which on a
    // busy machine is several milliseconds; a playing sink has gone on by
    // that much. Capped, so a jump of the wall clock cannot add seconds.
    int64_t late = 0;
    if (ti->playing)
        late = static_cast<int64_t>(pa_usec_to_bytes(
            std::min<pa_usec_t>(pa_timeval_age(&ti->timestamp), MAX_TIMING_AGE_USEC), &spec));
    const int64_t heard = ti->read_index - sinkBytes - static_cast<int64_t>(origin) + late;
    const int64_t most = static_cast<int64_t>(written - origin);
    // Only a count inside a playing run can be carried on by the clock: one
    // at 0 may still be in the tail of the run before a reset.
    *carry = ti->playing && heard > 0 && heard < most;
    return static_cast<uint64_t>(std::clamp<int64_t>(heard, 0, most)) / pa_frame_size(&spec);
}

// Lock held, with timing fresh from the server: the count, kept for the
// clock to carry on.
uint64_t PulseStream::takeSnapshot()
{
    if (failure)
        return lastHeard;
    bool carry;
    lastHeard = countFromTiming(&carry);
    snapshotValid = carry;
    snapshotFrames = lastHeard;
    snapshotAt = std::chrono::steady_clock::now();
    return lastHeard;
}

// The count from a fresh snapshot, waiting for the server: only for pause,
// which must know exactly where the sound stopped.
uint64_t PulseStream::heardLocked()
{
    if (failure)
        return lastHeard;
    backend.wait(pa_stream_update_timing_info(
        stream, [](pa_stream *, int, void *l) { PulseBackend::signal((pa_threaded_mainloop *)l); },
        backend.loop));
    return takeSnapshot();
}

// Lock held. Asks the server for fresh timing; the answer, on the mainloop
// thread, becomes the snapshot queries carry on, and asks again in time.
void PulseStream::askForTiming()
{
    if (timingAsked || failure || corked || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    timingAsked = pa_stream_update_timing_info(
        stream,
        [](pa_stream *, int ok, void *p) {
            auto *me = static_cast<PulseStream *>(p);
            pa_operation_unref(me->timingAsked);
            me->timingAsked = nullptr;
            if (ok)
                me->timingAnswered();
        },
        this);
}

// Mainloop thread. A run still to be heard is asked about again: soon while
// its count cannot be carried on, else once the clock has carried it a
// while. A run heard to its end, or one paused, is not asked about again
// until it is written to or resumed.
void PulseStream::timingAnswered()
{
    if (corked || failure)
        return;
    takeSnapshot();
    const uint64_t frames = (written - origin) / pa_frame_size(&spec);
    if (queue.empty() && lastHeard >= frames)
        return;
    arm(timingTimer, snapshotValid ? TIMING_EVERY_USEC : TIMING_SOON_USEC);
}

// Lock held. A write or a resume: the count is kept fresh from now on, if
// it is not already.
void PulseStream::keepTimingFresh()
{
    if (!timingTimer.event)
        askForTiming();
}

// Lock held, outside the mainloop's callbacks. No more questions, and the
// answer to one asked does not come.
void PulseStream::stopTiming()
{
    cancel(timingTimer);
    if (!timingAsked)
        return;
    if (pa_operation_get_state(timingAsked) == PA_OPERATION_RUNNING)
        pa_operation_cancel(timingAsked);
    pa_operation_unref(timingAsked);
    timingAsked = nullptr;
}

// Never waits for the server: the snapshot the sound thread keeps, carried
// on by the clock.
uint64_t PulseStream::framesHeard()
{
    backend.lock();
    uint64_t frames;
    if (corked) {
        frames = heardAtPause;
    } else if (failure) {
        frames = lastHeard;
    } else if (snapshotValid) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - snapshotAt)
                            .count();
        const uint64_t most = (written - origin) / pa_frame_size(&spec);
        frames = std::min<uint64_t>(most, snapshotFrames + uint64_t(us) * spec.rate / 1000000u);
    } else {
        // No count of this run to carry on: the timing as libpulse last had
        // it (the reset's, the pause's, or the last answer, which comes
        // within TIMING_SOON_USEC while the run starts).
        bool carry;
        frames = countFromTiming(&carry);
    }
    backend.unlock();
    return frames;
}

bool PulseStream::pause()
{
    backend.lock();
    if (!corked) {
        stopTiming();
        backend.wait(pa_stream_cork(
            stream, 1,
            [](pa_stream *, int, void *l) { PulseBackend::signal((pa_threaded_mainloop *)l); },
            backend.loop));
        corked = true;
        snapshotValid = false;
        // Taken once the cork is done: the sink has given back what it will
        // not play, so what the server has read is what is heard, the sound
        // that went on while the cork travelled included. A count taken
        // before it would miss that, and the resume would repeat it.
        heardAtPause = heardLocked();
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
        snapshotValid = false;
        keepTimingFresh();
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
    // An answer asked for before the reset counts the run it ends; the
    // next write asks afresh.
    stopTiming();
    if (silence) {
        cancel(startTimer);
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
    lastHeard = 0;
    snapshotValid = false;
    backend.unlock();
    return tokens;
}

void PulseStream::close(bool playOut)
{
    backend.lock();
    backend.streams.erase(this);
    stopTiming();
    cancel(startTimer);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_operation *op = nullptr;
    if (playOut && !corked && !failure) {
        // The held sound finishes on the server's time, not the caller's. A
        // stream that fails meanwhile never answers the drain, so its end
        // is taken from its state too.
        backend.draining.insert(stream);
        op = pa_stream_drain(
            stream, [](pa_stream *s, int, void *b) { static_cast<PulseBackend *>(b)->endDrain(s); },
            &backend);
        if (op)
            pa_stream_set_state_callback(
                stream,
                [](pa_stream *s, void *b) {
                    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
                        static_cast<PulseBackend *>(b)->endDrain(s);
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
    if (failure || !backend.connected())
        return false;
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

// What a refused stream means for the caller: a lost or missing server is a
// device error; only what the server says of the format is a format error.
MMRESULT streamError(pa_context *c)
{
    if (!c || !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
        return MMSYSERR_NODRIVER;
    switch (pa_context_errno(c)) {
    case PA_ERR_INVALID:
    case PA_ERR_NOTSUPPORTED:
        return WAVERR_BADFORMAT;
    case PA_ERR_NOENTITY: // no sink to play on
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED:
        return MMSYSERR_NODRIVER;
    default:
        return MMSYSERR_ERROR;
    }
}

// Lock held.
MMRESULT PulseBackend::connectStream(PulseStream &s)
{
    s.failure = MMSYSERR_NOERROR;
    s.stream = pa_stream_new(context, "Lumeta", &s.spec, &s.map);
    if (!s.stream)
        return streamError(context);
    pa_stream_set_state_callback(
        s.stream,
        [](pa_stream *st, void *self) {
            auto *me = static_cast<PulseStream *>(self);
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(st)))
                me->fail();
            signal(me->backend.loop);
        },
        &s);
    pa_stream_set_write_callback(
        s.stream, [](pa_stream *, size_t, void *self) { static_cast<PulseStream *>(self)->pump(); },
        &s);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TARGET_LATENCY_USEC, &s.spec));
    attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(PREBUF_USEC, &s.spec));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(MIN_REQUEST_USEC, &s.spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    const pa_cvolume cv = toCvolume(s.map, volume);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
    MMRESULT rc = MMSYSERR_NOERROR;
    const bool connecting =
        pa_stream_connect_playback(s.stream, nullptr, &attr, flags, &cv, nullptr) == 0;
    if (connecting &&
        !waitUntil([&s] { return pa_stream_get_state(s.stream) != PA_STREAM_CREATING; },
                   CONNECT_TIMEOUT_USEC))
        rc = MMSYSERR_ERROR; // the server did not answer in time
    else if (!connecting || pa_stream_get_state(s.stream) != PA_STREAM_READY)
        rc = streamError(context);
    if (rc != MMSYSERR_NOERROR) {
        pa_stream_set_write_callback(s.stream, nullptr, nullptr);
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
    }
    return rc;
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
    // The connection may have gone since the last open (the server
    // restarted), or go while this one is made: then connect again, once.
    MMRESULT rc = MMSYSERR_NODRIVER;
    for (int attempt = 0; attempt < 2 && rc == MMSYSERR_NODRIVER; ++attempt) {
        if (!connected() && !connectContext())
            break;
        rc = connectStream(*s);
    }
    if (rc == MMSYSERR_NOERROR)
        streams.insert(s.get());
    unlock();
    if (rc != MMSYSERR_NOERROR)
        return rc;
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
