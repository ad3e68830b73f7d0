// The simulated wave device: an ideal device on a virtual clock. Under a test
// clock it moves only when the test says so; otherwise a timer thread follows
// the wall clock, so a headless run behaves like a silent real device.
#include "platform/wave/waveout_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/testing.h"
#include "platform/wave/src/waveout_backend.h"

namespace {

using namespace wave;

// Models playback as arithmetic on frame numbers: each write is given a start and end frame on its
// stream's timeline, and the clock decides which ends have passed. SimBackend::open creates a
// SimStream and registers it in the shared SimState, whose one mutex guards streams, faults,
// records and volumes. Tokens then come back by two routes: process() hands due ones to the held
// callback, driven by sim::advance or the timer thread, while reset() returns the rest directly.
// The functions in sim:: let a test set faults, read records and move time.
constexpr int MAX_DEVICES = 8;
constexpr uint32_t FULL_VOLUME = 0xFFFFFFFF;
// Sets only how late a finished buffer may be noticed; positions are computed from the clock
// itself, so they don't depend on the tick.
constexpr auto WALL_TICK = std::chrono::milliseconds(5);

struct SimStream;

struct SimState {
    std::mutex mutex;
    int deviceCount = 2;
    uint32_t holdMs = 0;
    sim::Faults faults;
    std::vector<sim::OpenRecord> opens;
    std::vector<sim::WriteRecord> writes;
    // One slot per device, left level in the low word and right in the high word. Levels belong to
    // the device, not the stream, so they survive a close.
    uint32_t volumes[MAX_DEVICES] = {FULL_VOLUME, FULL_VOLUME, FULL_VOLUME, FULL_VOLUME,
                                     FULL_VOLUME, FULL_VOLUME, FULL_VOLUME, FULL_VOLUME};
    // Not owned: open() hands the stream to its caller, so close() must take the pointer out
    // before the object is destroyed.
    std::set<SimStream *> streams;
    bool timerRunning = false;
};

SimState &simState()
{
    static SimState *s = new SimState; // outlives the timer thread at exit
    return *s;
}

void loud(const char *what)
{
    std::fprintf(stderr, "lumeta sim: %s\n", what);
}

uint32_t nowMs()
{
    if (uint32_t now = 0; testing_hooks::readTestClock(&now))
        return now;
    using namespace std::chrono;
    // The cut to 32 bits wraps after about 49.7 days, which update() allows for by using
    // differences only.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Played {
    uint64_t start = 0;
    uint64_t end = 0;
};

struct Pending {
    uint64_t token = 0;
    uint64_t end = 0; // frame on the stream's timeline where its sound ends
};

// Every field is guarded by SimState::mutex.
struct SimStream final : Stream {
    int deviceId = 0;
    PcmFormat fmt;
    HeldCallback held;
    // Set at open, so that the first update() doesn't count the time before the device existed.
    uint32_t lastClock = 0;
    uint64_t elapsedMs = 0; // device time: runs only while not paused
    uint64_t lastEnd = 0;   // where the sound written so far ends
    bool paused = false;
    std::deque<Pending> pending;
    std::deque<Played> played; // since open or reset, not yet fully heard
    uint64_t heardDone = 0;

    // Worked out from the total time rather than summed per step, so rounding never builds up: at
    // 44100 Hz, 5 ms gives 220 frames and 10 ms gives 441, not 440.
    uint64_t nowFrame() const { return elapsedMs * fmt.rate / 1000; }

    void update(uint32_t now)
    {
        // The signed difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms. A
        // clock that went back gives a negative delta and adds nothing. One step must stay below
        // 2^31 ms to count as forward.
        const int32_t delta = static_cast<int32_t>(now - lastClock);
        if (delta > 0 && !paused)
            elapsedMs += static_cast<uint64_t>(delta);
        // Moved on even while paused, so that paused time is dropped instead of being added after
        // resume.
        lastClock = now;
    }

    // Tokens whose sound ends within the hold time of the device clock.
    void collectDue(std::vector<uint64_t> *out)
    {
        // With a hold of 500 ms at 44100 Hz this is 22050 frames, so a buffer ending at frame
        // 44100 is returned once the device reaches frame 22050.
        const uint64_t hold = uint64_t(simState().holdMs) * fmt.rate / 1000;
        const uint64_t now = nowFrame();
        // Looking at the front is enough, since write() appends ends that never decrease.
        while (!pending.empty() && pending.front().end <= now + hold) {
            out->push_back(pending.front().token);
            pending.pop_front();
        }
    }

    // Only the front end knows handles and source bytes; it tells every
    // stream, and this one keeps them for the tests.
    void opened(HWAVEOUT handle, const WAVEFORMAT &format) override
    {
        std::lock_guard lock(simState().mutex);
        simState().opens.push_back({deviceId, format, handle});
    }

    void written(HWAVEOUT handle, const WAVEHDR &hdr) override
    {
        // Packs the bytes little-endian: 01 02 03 04 becomes 0x04030201. A buffer shorter than 4
        // bytes leaves the upper bytes zero.
        uint32_t first = 0;
        for (DWORD i = 0; i < std::min<DWORD>(4, hdr.dwBufferLength); ++i)
            first |= uint32_t(hdr.lpData[i]) << (8 * i);
        std::lock_guard lock(simState().mutex);
        simState().writes.push_back({handle, hdr.dwBufferLength, first});
    }

    void write(const uint8_t *data, size_t bytes, uint64_t token) override
    {
        std::lock_guard lock(simState().mutex);
        update(nowMs());
        if (bytes % fmt.bytesPerFrame() != 0)
            loud("write of a partial frame");
        const uint64_t frames = bytes / fmt.bytesPerFrame();
        // Follows straight on from queued sound, or starts now if the stream has run dry; the
        // silent gap then belongs to no Played range and is not counted as heard.
        const uint64_t start = std::max(nowFrame(), lastEnd);
        lastEnd = start + frames;
        // An empty write is queued too: its end equals its start, so its token comes back in
        // order, once the sound before it is due.
        pending.push_back({token, lastEnd});
        if (frames)
            played.push_back({start, lastEnd});
    }

    bool pause() override
    {
        std::lock_guard lock(simState().mutex);
        if (simState().faults.failPause)
            return false;
        // Credits the time up to this moment before the flag stops the count.
        update(nowMs());
        paused = true;
        return true;
    }

    bool resume() override
    {
        std::lock_guard lock(simState().mutex);
        // Must run while paused is still true, so that the length of the pause is discarded.
        update(nowMs());
        paused = false;
        return true;
    }

    // Empties the queue and restarts the heard count, but device time runs on. Without silence,
    // lastEnd keeps its place, so the next write begins where the held sound ends.
    std::vector<uint64_t> reset(bool silence) override
    {
        std::lock_guard lock(simState().mutex);
        update(nowMs());
        std::vector<uint64_t> tokens;
        // Under this fault the queue is still cleared below, so the tokens are lost for good.
        if (!simState().faults.neverReturnBuffers)
            for (const Pending &p : pending)
                tokens.push_back(p.token);
        pending.clear();
        // Drops sound not yet heard from the timeline, so the next write starts at the present
        // frame.
        if (silence)
            lastEnd = std::min(lastEnd, nowFrame());
        played.clear();
        heardDone = 0;
        return tokens;
    }

    uint64_t framesHeard() override
    {
        std::lock_guard lock(simState().mutex);
        update(nowMs());
        const uint64_t now = nowFrame();
        // Ranges heard in full are folded into heardDone and dropped. With ranges 0-441 and
        // 441-882 at frame 600, heardDone becomes 441 and the partial part 159, giving 600.
        while (!played.empty() && played.front().end <= now) {
            heardDone += played.front().end - played.front().start;
            played.pop_front();
        }
        uint64_t partial = 0;
        if (!played.empty() && played.front().start < now)
            partial = now - played.front().start;
        return heardDone + partial;
    }

    void close(bool playOut) override
    {
        std::lock_guard lock(simState().mutex);
        // From here process() no longer visits the stream, so tokens still pending are not
        // reported.
        simState().streams.erase(this);
    }

    bool setVolume(uint16_t left, uint16_t right) override
    {
        std::lock_guard lock(simState().mutex);
        simState().volumes[deviceId] = left | (uint32_t(right) << 16);
        return true;
    }

    bool getVolume(uint16_t *left, uint16_t *right) override
    {
        std::lock_guard lock(simState().mutex);
        *left = static_cast<uint16_t>(simState().volumes[deviceId]);
        *right = static_cast<uint16_t>(simState().volumes[deviceId] >> 16);
        return true;
    }

    // Answers for the faults that have no stream method of their own to fail in; failPause is
    // handled in pause() itself.
    MMRESULT check(Call call) override
    {
        std::lock_guard lock(simState().mutex);
        const sim::Faults &f = simState().faults;
        if ((call == Call::Close && f.refuseClose) || (call == Call::Reset && f.failReset) ||
            (call == Call::GetId && f.failGetId))
            return MMSYSERR_ERROR;
        if (call == Call::Write && f.serverLost)
            return MMSYSERR_NODRIVER;
        return MMSYSERR_NOERROR;
    }
};

// Moves every stream to the clock's time and reports what is due, outside
// the lock.
void process()
{
    // Tokens are taken from the queues under the lock and delivered after it. The mutex is not
    // recursive, so a callback that led back into a stream method would otherwise deadlock.
    std::vector<std::pair<HeldCallback, std::vector<uint64_t>>> due;
    {
        SimState &s = simState();
        std::lock_guard lock(s.mutex);
        const uint32_t now = nowMs();
        for (SimStream *st : s.streams) {
            st->update(now);
            // Comes after update(), so positions still advance while the buffers stay queued.
            if (s.faults.neverReturnBuffers)
                continue;
            std::vector<uint64_t> tokens;
            st->collectDue(&tokens);
            if (!tokens.empty())
                due.emplace_back(st->held, std::move(tokens));
        }
    }
    for (auto &[held, tokens] : due)
        for (uint64_t t : tokens)
            held(t);
}

// The caller holds the mutex, which makes the check and set of timerRunning one step. The flag is
// never cleared: a single thread serves all streams for the rest of the process.
void startWallClockLocked()
{
    SimState &s = simState();
    if (s.timerRunning)
        return;
    s.timerRunning = true;
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(WALL_TICK);
            // Asked on every tick, so the thread stays idle if a test clock is put in place after
            // it started.
            if (!testing_hooks::readTestClock())
                process();
        }
    }).detach();
}

struct SimBackend final : Backend {
    const char *name() const override { return "sim"; }
    bool playsByTestClock() const override { return true; }

    void refused(const char *call, MMRESULT code, const char *why) override
    {
        std::fprintf(stderr, "lumeta sim: %s refused (%u): %s\n", call, code, why);
    }

    int deviceCount() override
    {
        std::lock_guard lock(simState().mutex);
        return simState().deviceCount;
    }

    bool supports(int deviceId, const PcmFormat &fmt) override
    {
        std::lock_guard lock(simState().mutex);
        const sim::Faults &f = simState().faults;
        // For the mapper the answer depends on refuseMapper alone; the rate and onlyDevice are not
        // looked at.
        if (deviceId == WAVE_MAPPER)
            return !f.refuseMapper;
        if (f.onlyDevice >= 0 && deviceId != f.onlyDevice)
            return false;
        return fmt.rate <= f.maxRate;
    }

    MMRESULT open(int deviceId, const PcmFormat &fmt, HeldCallback held,
                  std::unique_ptr<Stream> *out) override
    {
        SimState &s = simState();
        std::lock_guard lock(s.mutex);
        if (fmt.rate > s.faults.maxRate) {
            loud("open at a rate above the device's limit");
            return WAVERR_BADFORMAT;
        }
        // Takes real device numbers only: WAVE_MAPPER is -1 and is refused here, so the caller
        // must have picked a device first.
        if (deviceId < 0 || deviceId >= std::min(s.deviceCount, MAX_DEVICES))
            return MMSYSERR_BADDEVICEID;
        auto st = std::make_unique<SimStream>();
        st->deviceId = deviceId;
        st->fmt = fmt;
        st->held = std::move(held);
        st->lastClock = nowMs();
        // The raw pointer stays valid through the move below, since moving a unique_ptr leaves the
        // object where it is.
        s.streams.insert(st.get());
        if (!testing_hooks::readTestClock())
            startWallClockLocked();
        *out = std::move(st);
        return MMSYSERR_NOERROR;
    }

    // The caller holds the mutex; locking it again here would deadlock.
    bool anyOpenLocked(int deviceId)
    {
        for (SimStream *st : simState().streams)
            if (st->deviceId == deviceId)
                return true;
        return false;
    }

    // The fault changes only what is read: the stored level is kept and shows again once a stream
    // on that device is open.
    MMRESULT getVolume(int deviceId, DWORD *volume) override
    {
        SimState &s = simState();
        std::lock_guard lock(s.mutex);
        if (deviceId < 0 || deviceId >= MAX_DEVICES)
            return MMSYSERR_BADDEVICEID;
        *volume =
            s.faults.zeroVolumeWhileClosed && !anyOpenLocked(deviceId) ? 0 : s.volumes[deviceId];
        return MMSYSERR_NOERROR;
    }

    MMRESULT setVolume(int deviceId, DWORD volume) override
    {
        std::lock_guard lock(simState().mutex);
        if (deviceId < 0 || deviceId >= MAX_DEVICES)
            return MMSYSERR_BADDEVICEID;
        simState().volumes[deviceId] = volume;
        return MMSYSERR_NOERROR;
    }

    bool hasVolume(int deviceId) override
    {
        std::lock_guard lock(simState().mutex);
        return !simState().faults.noVolume;
    }

    void shutdown(uint32_t timeoutMs) override {}
};

} // namespace

std::unique_ptr<Backend> wave::makeSimBackend()
{
    return std::make_unique<SimBackend>();
}

// Streams left open stay registered and keep their device time, and a running timer thread carries
// on.
void sim::reset(int deviceCount, uint32_t holdMs)
{
    SimState &s = simState();
    std::lock_guard lock(s.mutex);
    s.deviceCount = deviceCount;
    s.holdMs = holdMs;
    s.faults = Faults{};
    s.opens.clear();
    s.writes.clear();
    // Buffers still pending belong to an earlier test and may be gone.
    for (SimStream *st : s.streams)
        st->pending.clear();
    std::fill(std::begin(s.volumes), std::end(s.volumes), FULL_VOLUME);
}

sim::Faults &sim::faults()
{
    return simState().faults;
}
std::vector<sim::OpenRecord> sim::opens()
{
    std::lock_guard lock(simState().mutex);
    return simState().opens;
}
std::vector<sim::WriteRecord> sim::writes()
{
    std::lock_guard lock(simState().mutex);
    return simState().writes;
}
size_t sim::openCount()
{
    std::lock_guard lock(simState().mutex);
    return simState().opens.size();
}
size_t sim::writeCount()
{
    std::lock_guard lock(simState().mutex);
    return simState().writes.size();
}

// The clock moves first, as process() reads it to find what is due. Callbacks run on the calling
// thread, so they have finished when this returns.
void sim::advance(uint32_t ms)
{
    testing_hooks::advanceTestClock(ms);
    process();
}

// Asks through the public call, so the front end's count of source bytes is what gets tested. An
// error also reads as 0.
uint64_t sim::bytesPlayed(HWAVEOUT h)
{
    MMTIME t;
    t.wType = TIME_BYTES;
    if (waveOutGetPosition(h, &t, sizeof t) != MMSYSERR_NOERROR)
        return 0;
    return t.cb;
}

// Reads the stored level directly, so zeroVolumeWhileClosed has no effect here; a device number
// out of range gives 0.
uint32_t sim::deviceVolume(int deviceId)
{
    std::lock_guard lock(simState().mutex);
    return deviceId >= 0 && deviceId < MAX_DEVICES ? simState().volumes[deviceId] : 0;
}
