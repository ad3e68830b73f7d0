// The stretch worker: buffers stretched off the owner's thread, in pieces.
#include "platform/wave/src/wave_stretch_worker.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/wave/src/wave_handover.h"
#include "platform/wave/src/waveout_device.h"

namespace wave {

namespace {

// The worker thread's body: it takes jobs in the order they were queued and runs each with the
// mutex released, so the owner can queue or cancel meanwhile. Stop is tested before the queue, so
// buffers still waiting when it is set are not stretched.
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
            // Set under the same lock as the pop, so settleWorker never sees an empty queue and an
            // idle worker while a job is in hand.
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

} // namespace

bool runStretchJob(Device &d, const uint8_t *pcm, size_t bytes, uint64_t token,
                   const std::atomic<bool> *cancel)
{
    const size_t frameBytes = d.plan.pcm.bytesPerFrame();
    const uint64_t rate = d.plan.pcm.rate;
    // At 44100 Hz the 20 ms cushion is 882 frames; a stream that starts at 1024 frames raises it
    // to 1024 + 441 = 1465.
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
            // From a fresh start, a 1000-frame buffer goes in as seven pieces of 128 frames and a
            // last one of 104.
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
        // The exchange clears the flag, so the overlap is trimmed off once per hand-over.
        if (ready && d.takingOver.exchange(false))
            skipWhatThePredecessorPlayed(d, &out, cushion);
        // The last piece is written even when the cushion is not reached or out is empty, because
        // the buffer's token travels with it. Until ready, earlier pieces gather in out, which the
        // continue leaves uncleared.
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
    // The cancel flag is lowered only after this wait; otherwise the job in hand could miss it, or
    // the next job be cut short.
    w.idle.wait(lock, [&w] { return !w.busy && w.jobs.empty(); });
    w.cancel = false;
    // The job cut short was queued before the others, so its token goes first: 7 in hand with 8
    // and 9 waiting gives 7, 8, 9.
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
        // The samples are copied, so the job does not depend on the caller's memory after the
        // return.
        d.worker->jobs.push_back({std::vector<uint8_t>(pcm, pcm + bytes), token});
    }
    d.worker->wake.notify_one();
}

void playOutStretch(Device &d)
{
    if (!d.stretch || d.paused || d.silenced)
        return;
    // Joining the thread first leaves the stretcher and the stream to the owner, so the drain
    // needs no stretchMutex. A later queueStretch starts a new worker.
    stopWorker(d);
    d.stretched.clear();
    drainStretch(*d.stretch, &d.stretched);
    if (d.stretched.empty())
        return;
    d.stream->write(d.stretched.data(), d.stretched.size(), newToken());
}

} // namespace wave
