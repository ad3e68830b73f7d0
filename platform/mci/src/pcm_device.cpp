// The PCM player: a feeder thread that keeps a few buffers of the source
// queued on one wave output device, opened once for the device's lifetime.
#include "platform/mci/src/pcm_device.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave/waveout.h"

namespace mci {
namespace {

// Four buffers of 100 ms: enough ahead of the sound server that a slow
// decode of one buffer never starves it, and little enough that a play
// restarted at a new place (which drops what was queued) wastes no decoding.
constexpr int BUFFER_COUNT = 4;
constexpr uint32_t BUFFER_MS = 100;

uint64_t msToFrames(DWORD ms, uint32_t rate)
{
    return uint64_t(ms) * rate / 1000;
}

DWORD framesToMs(uint64_t frames, uint32_t rate)
{
    return static_cast<DWORD>(frames * 1000 / rate);
}

} // namespace

struct PcmPlayer::State {
    std::unique_ptr<PcmSource> source;
    PcmFormat fmt;
    uint64_t length = 0; // frames
    HWAVEOUT wave = 0;
    int outputId = 0;
    std::vector<std::vector<int16_t>> data;
    WAVEHDR headers[BUFFER_COUNT];

    // One caller at a time on the wave handle: the feeder writes while the
    // main thread asks for the position or resets.
    std::mutex callMutex;

    // Guarded by mutex: what the feeder and the buffer callback share with
    // the main thread.
    std::mutex mutex;
    std::condition_variable wake;
    bool queued[BUFFER_COUNT] = {};
    bool stopRequested = false;
    bool finished = true; // the feeder has reported (or was stopped)
    uint64_t written = 0; // the next frame the feeder reads
    uint64_t end = 0;     // the frame the play stops at
    uint64_t playId = 0;
    PlayEnded ended = nullptr;

    // Main thread only.
    std::thread feeder;
    uint64_t base = 0;    // the frame the running play started at
    uint64_t stopped = 0; // the position while no play runs
    bool played = false;  // something was written since the last reset

    bool anyQueued() const
    {
        return std::any_of(std::begin(queued), std::end(queued), [](bool q) { return q; });
    }
    int freeBuffer() const
    {
        for (int i = 0; i < BUFFER_COUNT; ++i)
            if (!queued[i])
                return i;
        return -1;
    }

    static void waveDone(HWAVEOUT, UINT message, uintptr_t instance, WAVEHDR *hdr)
    {
        if (message != MM_WOM_DONE || !hdr)
            return;
        auto *s = reinterpret_cast<State *>(instance);
        {
            std::lock_guard lock(s->mutex);
            if (hdr->dwUser < BUFFER_COUNT)
                s->queued[hdr->dwUser] = false;
        }
        s->wake.notify_all();
    }

    void feed();
    uint64_t heardPosition();
    void halt();
};

// The feeder thread: one play, from `written` up to `end`.
void PcmPlayer::State::feed()
{
    PlayEnd how = PlayEnd::ReachedEnd;
    const size_t bufferFrames = std::max<size_t>(1, fmt.samplesPerSec * BUFFER_MS / 1000);
    bool sourceDone = false;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] {
            return stopRequested || (!anyQueued() && (written >= end || sourceDone)) ||
                   (written < end && !sourceDone && freeBuffer() >= 0);
        });
        if (stopRequested)
            return;
        if (written >= end || sourceDone) {
            if (!anyQueued())
                break;
            continue;
        }
        const int i = freeBuffer();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(bufferFrames, end - written));
        lock.unlock();
        const int64_t got = source->read(data[i].data(), want);
        lock.lock();
        if (stopRequested)
            return;
        if (got < 0) {
            how = PlayEnd::Failed;
            break;
        }
        if (got == 0) {
            // The source ended before its stated length: the play ends there.
            sourceDone = true;
            continue;
        }
        queued[i] = true;
        written += static_cast<uint64_t>(got);
        WAVEHDR &h = headers[i];
        h.dwBufferLength = static_cast<DWORD>(got) * fmt.channels * sizeof(int16_t);
        lock.unlock();
        MMRESULT rc;
        {
            std::lock_guard calls(callMutex);
            rc = waveOutWrite(wave, &h, sizeof h);
        }
        lock.lock();
        if (rc != MMSYSERR_NOERROR) {
            queued[i] = false;
            how = PlayEnd::Failed;
            break;
        }
    }
    finished = true;
    const uint64_t id = playId;
    const PlayEnded report = ended;
    lock.unlock();
    if (report)
        report(id, how);
}

uint64_t PcmPlayer::State::heardPosition()
{
    MMTIME t;
    t.wType = TIME_SAMPLES;
    MMRESULT rc;
    {
        std::lock_guard calls(callMutex);
        rc = waveOutGetPosition(wave, &t, sizeof t);
    }
    std::lock_guard lock(mutex);
    if (finished)
        return end;
    const uint64_t heard = rc == MMSYSERR_NOERROR ? base + t.cb : base;
    return std::min(heard, std::min(written, end));
}

// Ends the feeder, if any, and gives every buffer back; the position stays
// where the sound was.
void PcmPlayer::State::halt()
{
    if (feeder.joinable()) {
        stopped = heardPosition();
        {
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        wake.notify_all();
        feeder.join();
        std::lock_guard lock(mutex);
        finished = true;
    }
    if (played) {
        // With buffers still queued this silences what the server holds;
        // after a play that ran out it lets the held sound finish, so a
        // repeat that follows has no gap.
        std::lock_guard calls(callMutex);
        waveOutReset(wave);
        played = false;
    }
    std::lock_guard lock(mutex);
    std::fill(std::begin(queued), std::end(queued), false);
}

PcmPlayer::PcmPlayer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PcmPlayer> PcmPlayer::open(std::unique_ptr<PcmSource> source, MCIERROR *error)
{
    auto s = std::make_unique<State>();
    s->fmt = source->format();
    s->length = source->lengthFrames();
    s->source = std::move(source);
    const uint16_t ch = s->fmt.channels;
    const uint32_t rate = s->fmt.samplesPerSec;
    if (ch == 0 || rate == 0) {
        *error = MCIERR_INVALID_FILE;
        return nullptr;
    }
    std::vector<uint8_t> fmt(18, 0);
    const WAVEFORMAT wf{WAVE_FORMAT_PCM, ch, rate, rate * ch * 2u, static_cast<uint16_t>(ch * 2u)};
    writeWaveFormat(fmt, wf);
    fmt[14] = 16;
    const MMRESULT rc =
        waveOutOpenWithProc(&s->wave, WAVE_MAPPER, fmt, State::waveDone,
                            reinterpret_cast<uintptr_t>(s.get()), CALLBACK_FUNCTION);
    if (rc != MMSYSERR_NOERROR) {
        *error = rc == WAVERR_BADFORMAT ? MCIERR_WAVE_OUTPUTSUNSUITABLE : MCIERR_HARDWARE;
        return nullptr;
    }
    if (waveOutGetID(s->wave, &s->outputId) != MMSYSERR_NOERROR)
        s->outputId = 0;
    const size_t frames = std::max<size_t>(1, rate * BUFFER_MS / 1000);
    s->data.resize(BUFFER_COUNT);
    for (int i = 0; i < BUFFER_COUNT; ++i) {
        s->data[i].assign(frames * ch, 0);
        WAVEHDR &h = s->headers[i];
        h.lpData = reinterpret_cast<uint8_t *>(s->data[i].data());
        h.dwBufferLength = static_cast<DWORD>(frames * ch * sizeof(int16_t));
        h.dwUser = static_cast<uintptr_t>(i);
        waveOutPrepareHeader(s->wave, &h, sizeof h);
    }
    return std::unique_ptr<PcmPlayer>(new PcmPlayer(std::move(s)));
}

PcmPlayer::~PcmPlayer()
{
    State &s = *state_;
    s.halt();
    for (WAVEHDR &h : s.headers)
        waveOutUnprepareHeader(s.wave, &h, sizeof h);
    waveOutClose(s.wave);
}

MCIERROR PcmPlayer::play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                         PlayEnded ended)
{
    State &s = *state_;
    const uint32_t rate = s.fmt.samplesPerSec;
    const DWORD lengthMs = framesToMs(s.length, rate);
    uint64_t end = !to || *to >= lengthMs ? s.length : msToFrames(*to, rate);
    if (!from && s.feeder.joinable()) {
        std::unique_lock lock(s.mutex);
        if (!s.finished && end >= s.written) {
            // Only the end moves: the sound already queued stays.
            s.end = end;
            s.playId = playId;
            s.ended = ended;
            lock.unlock();
            s.wake.notify_all();
            return 0;
        }
    }
    s.halt();
    uint64_t start = from ? std::min(msToFrames(*from, rate), s.length) : s.stopped;
    start = std::min(start, end);
    if (!s.source->seekFrame(start))
        return MCIERR_HARDWARE;
    s.base = start;
    s.stopped = start;
    s.played = true;
    {
        std::lock_guard lock(s.mutex);
        s.stopRequested = false;
        s.finished = false;
        s.written = start;
        s.end = end;
        s.playId = playId;
        s.ended = ended;
    }
    s.feeder = std::thread([&s] { s.feed(); });
    return 0;
}

MCIERROR PcmPlayer::stop()
{
    state_->halt();
    return 0;
}

MCIERROR PcmPlayer::seek(DWORD to)
{
    State &s = *state_;
    s.halt();
    const uint32_t rate = s.fmt.samplesPerSec;
    s.stopped = to >= framesToMs(s.length, rate) ? s.length : msToFrames(to, rate);
    return 0;
}

MCIERROR PcmPlayer::status(DWORD item, bool start, DWORD *answer)
{
    State &s = *state_;
    const uint32_t rate = s.fmt.samplesPerSec;
    switch (item) {
    case MCI_STATUS_LENGTH:
        *answer = framesToMs(s.length, rate);
        return 0;
    case MCI_STATUS_POSITION:
        if (start) {
            *answer = 0;
            return 0;
        }
        if (s.feeder.joinable()) {
            *answer = framesToMs(s.heardPosition(), rate);
        } else {
            *answer = framesToMs(s.stopped, rate);
        }
        return 0;
    case MCI_STATUS_MODE: {
        std::lock_guard lock(s.mutex);
        *answer = s.feeder.joinable() && !s.finished ? MCI_MODE_PLAY : MCI_MODE_STOP;
        return 0;
    }
    case MCI_STATUS_READY:
    case MCI_STATUS_MEDIA_PRESENT:
        *answer = TRUE;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

int PcmPlayer::outputDevice() const
{
    return state_->outputId;
}

PcmFormat PcmPlayer::format() const
{
    return state_->fmt;
}

uint64_t PcmPlayer::lengthFrames() const
{
    return state_->length;
}

MCIERROR FileDevice::capability(DWORD item, DWORD *answer)
{
    switch (item) {
    case MCI_GETDEVCAPS_CAN_PLAY:
    case MCI_GETDEVCAPS_HAS_AUDIO:
    case MCI_GETDEVCAPS_USES_FILES:
        *answer = TRUE;
        return 0;
    case MCI_GETDEVCAPS_CAN_RECORD:
    case MCI_GETDEVCAPS_HAS_VIDEO:
    case MCI_GETDEVCAPS_CAN_EJECT:
        *answer = FALSE;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

MCIERROR FileDevice::status(DWORD item, std::optional<DWORD> track, bool start, DWORD *answer)
{
    // A file plays as one track, whatever it holds inside.
    if (track && *track != 1)
        return MCIERR_OUTOFRANGE;
    if (const MCIERROR own = ownStatus(item, answer); own != MCIERR_UNSUPPORTED_FUNCTION)
        return own;
    switch (item) {
    case MCI_STATUS_NUMBER_OF_TRACKS:
    case MCI_STATUS_CURRENT_TRACK:
        *answer = 1;
        return 0;
    case MCI_STATUS_POSITION:
        if (track) {
            *answer = 0; // the track's start
            return 0;
        }
        break;
    default:
        break;
    }
    return player_->status(item, start, answer);
}

bool takesFileOrType(const OpenRequest &request, DWORD deviceType,
                     std::span<const char *const> extensions)
{
    if (request.element.empty())
        return request.deviceType == deviceType;
    const std::string ext = lowerExtension(request.element);
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const char *e) { return ext == e; });
}

} // namespace mci
