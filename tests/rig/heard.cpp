/*
 * Records the sink monitor of a private PulseAudio server and keeps notes that pair an
 * index-signal frame with the moment it was heard. Starting connects the context, then the stream,
 * and waits until each is ready; from then on the read callback adds notes on the mainloop's own
 * thread. Queries run on the caller's thread and take the state's mutex to read the notes.
 * Stopping gives up the log's state, so positions have to be asked for before it.
 */
#include "rig/heard.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <pulse/pulseaudio.h>

#include "rig/sound.h"

namespace rig {

namespace {
// Small pieces, so each note is taken soon after its sound was mixed.
constexpr uint32_t FRAGMENT_MS = 5;
constexpr double NOTE_WINDOW_MS = 50; // either side of the moment asked about
} // namespace

struct HeardLogState {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    std::mutex mutex;
    struct Note {
        Clock::time_point heardAt;
        int64_t frame;
    };
    std::vector<Note> notes;
};

namespace {

void onRead(pa_stream *s, size_t, void *userdata)
{
    auto *st = static_cast<HeardLogState *>(userdata);
    const void *data = nullptr;
    size_t bytes = 0;
    // One callback may find several pieces waiting, so it reads until the buffer is empty.
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
        if (bytes == 0)
            break;
        // The newest frame of the index signal in this piece, counted from
        // the piece's end.
        int64_t frame = -1;
        size_t fromEnd = 0;
        // For a hole in the recording, peek gives a null pointer with a size above zero. Nothing
        // can be read from it, but it still has to be dropped below, or the next peek would return
        // it again.
        if (data) {
            const auto *f = static_cast<const Frame *>(data);
            const size_t n = bytes / RIG_FRAME_BYTES;
            // Walks back from the newest frame to the first with an index above 0. In a piece of
            // 240 frames whose last 10 have none, it stops at i = 229 with fromEnd = 10.
            for (size_t i = n; i-- > 0;) {
                const int64_t index = indexOf(f[i]);
                if (index > 0) {
                    frame = index;
                    fromEnd = n - 1 - i;
                    break;
                }
            }
        }
        pa_stream_drop(s);
        if (frame < 0)
            continue;
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &usec, &negative) != 0)
            continue;
        // Everything read so far is heard `latency` after it was taken in,
        // or before, for a monitor: the last frame now - latency.
        const auto latency = std::chrono::microseconds(negative ? -int64_t(usec) : int64_t(usec));
        // With a latency of -20 ms the piece's last frame is heard 20 ms from now; the noted frame
        // is heard earlier than that by the playing time of the fromEnd frames after it.
        const auto lastHeard = Clock::now() - latency;
        const auto heardAt =
            lastHeard - std::chrono::microseconds(int64_t(fromEnd) * 1000000 / RIG_RATE);
        std::lock_guard lock(st->mutex);
        st->notes.push_back({std::chrono::time_point_cast<Clock::duration>(heardAt), frame});
    }
}

// Wakes the wait in startHeardLog, which then reads the state again itself. Without the signal it
// would sleep on through the change.
void onState(pa_context *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<HeardLogState *>(userdata)->loop, 0);
}

void onStreamState(pa_stream *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<HeardLogState *>(userdata)->loop, 0);
}

} // namespace

bool startHeardLog(HeardLog &log, const PulseServer &server)
{
    auto st = std::make_shared<HeardLogState>();
    st->loop = pa_threaded_mainloop_new();
    if (!st->loop)
        return false;
    // Handed to the log before the connecting starts, so that after a failure stopHeardLog can
    // release whatever exists by then.
    log.state = st;
    // Holding the lock keeps callbacks from running between a state check and the wait after it,
    // so no signal is missed. The wait gives the lock up while it sleeps.
    pa_threaded_mainloop_lock(st->loop);
    bool ok = pa_threaded_mainloop_start(st->loop) == 0;
    if (ok) {
        st->context = pa_context_new(pa_threaded_mainloop_get_api(st->loop), "rig heard log");
        pa_context_set_state_callback(st->context, onState, st.get());
        ok = pa_context_connect(st->context, server.address().c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                nullptr) == 0;
    }
    while (ok) {
        const pa_context_state_t cs = pa_context_get_state(st->context);
        if (cs == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(cs))
            ok = false;
        else
            pa_threaded_mainloop_wait(st->loop);
    }
    if (ok) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, RIG_RATE, 2};
        st->stream = pa_stream_new(st->context, "heard", &spec, nullptr);
        pa_stream_set_state_callback(st->stream, onStreamState, st.get());
        pa_stream_set_read_callback(st->stream, onRead, st.get());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = RIG_RATE * RIG_FRAME_BYTES * FRAGMENT_MS / 1000;
        const std::string monitor = server.sinkName + ".monitor";
        ok = pa_stream_connect_record(st->stream, monitor.c_str(), &attr,
                                      static_cast<pa_stream_flags_t>(
                                          PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                          PA_STREAM_AUTO_TIMING_UPDATE)) == 0;
    }
    while (ok) {
        const pa_stream_state_t ss = pa_stream_get_state(st->stream);
        if (ss == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(ss))
            ok = false;
        else
            pa_threaded_mainloop_wait(st->loop);
    }
    pa_threaded_mainloop_unlock(st->loop);
    if (!ok)
        stopHeardLog(log);
    return ok;
}

void stopHeardLog(HeardLog &log)
{
    std::shared_ptr<HeardLogState> st = std::move(log.state);
    if (!st || !st->loop)
        return;
    pa_threaded_mainloop_lock(st->loop);
    if (st->stream) {
        pa_stream_disconnect(st->stream);
        pa_stream_unref(st->stream);
    }
    if (st->context) {
        pa_context_disconnect(st->context);
        pa_context_unref(st->context);
    }
    // Stopping waits for the loop's thread to end, and that thread may need the lock to get there,
    // so the lock has to be released first.
    pa_threaded_mainloop_unlock(st->loop);
    pa_threaded_mainloop_stop(st->loop);
    pa_threaded_mainloop_free(st->loop);
}

std::optional<double> frameHeardAt(const HeardLog &log, Clock::time_point t)
{
    if (!log.state)
        return std::nullopt;
    std::vector<double> estimates;
    std::lock_guard lock(log.state->mutex);
    for (const HeardLogState::Note &n : log.state->notes) {
        const double dtMs = std::chrono::duration<double, std::milli>(t - n.heardAt).count();
        if (dtMs < -NOTE_WINDOW_MS || dtMs > NOTE_WINDOW_MS)
            continue;
        // Carries each note to t at the normal rate: frame 1000 heard 10 ms before t counts as
        // 1000 plus 10 ms of frames. While the sound runs steadily, the estimates nearly agree.
        estimates.push_back(double(n.frame) + dtMs * RIG_RATE / 1000.0);
    }
    // Pieces of 5 ms would give about 20 notes in the window, so fewer than 4 means the signal was
    // mostly absent.
    if (estimates.size() < 4)
        return std::nullopt;
    std::sort(estimates.begin(), estimates.end());
    // For an even count this is the upper of the two middle values. It is returned only if the
    // estimates lie within 20 ms of sound of each other.
    const double median = estimates[estimates.size() / 2];
    // A seam or a gap inside the window shows as notes that disagree.
    if (estimates.back() - estimates.front() > RIG_RATE / 50.0)
        return std::nullopt;
    return median;
}

size_t heardNotes(const HeardLog &log)
{
    if (!log.state)
        return 0;
    std::lock_guard lock(log.state->mutex);
    return log.state->notes.size();
}

} // namespace rig
