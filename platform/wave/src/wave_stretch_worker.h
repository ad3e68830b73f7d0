// The stretch worker: one thread per device that keeps the pitch, which
// stretches the buffers written and hands the output to the backend in
// small pieces.
//
// Stretching takes its time (a few milliseconds a second of audio with the
// built-in vocoder, a quarter of a second or more with Rubber Band's finer
// engine): done inside waveOutWrite it would stall the main thread, and at a
// repeat's seam the server could run dry before the next run's first buffer
// was ready. A worker stretches instead and hands the output to
// the backend in small pieces, so the first of it follows within a few
// milliseconds.
//
// Threads: queueStretch, settleWorker, stopWorker and playOutStretch are
// called by the device's owner; the worker thread runs runStretchJob, which
// takes Device::stretchMutex around each piece and Device::retiringMutex
// (through cutRetiring) after its first sound, and writes to the stream
// with no lock held. The owner calls the stream itself only once
// settleWorker or stopWorker has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace wave {

struct Device;

struct StretchJob {
    std::vector<uint8_t> pcm;
    uint64_t token = 0;
};

// Every field but the thread and the cancel flag is guarded by mutex.
struct StretchWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<StretchJob> jobs;
    std::vector<uint64_t> abandoned; // tokens of jobs a reset cut short
    bool busy = false;
    bool stop = false;
    std::atomic<bool> cancel{false}; // set by the owner, read by the worker between pieces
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

// Stretches one buffer's frames piece by piece; the buffer's own token goes
// with the last piece. False when cancelled before that.
bool runStretchJob(Device &d, const uint8_t *pcm, size_t bytes, uint64_t token,
                   const std::atomic<bool> *cancel);

// Hands a written buffer to the worker (started at the first one).
void queueStretch(Device &d, const uint8_t *pcm, size_t bytes, uint64_t token);

// Waits until the worker has nothing in hand. With cancel, what it has not
// handed to the backend is dropped, and the tokens of those buffers are
// returned so the caller can give them back.
std::vector<uint64_t> settleWorker(Device &d, bool cancel);

// Ends the worker once it has finished what it has in hand.
void stopWorker(Device &d);

// A stretched end that plays out: what the stretcher still holds goes to the
// backend, with a token no header waits for.
void playOutStretch(Device &d);

} // namespace wave
