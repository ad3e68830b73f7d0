// The hand-over between two devices.
#include "platform/wave/src/wave_handover.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/wave/src/waveout_device.h"

namespace wave {

void handOver(Device &from, Device &to)
{
    from.successor = to.handle;
    to.handedOverAt = std::chrono::steady_clock::now();
    to.takingOver = to.stretch != nullptr;
}

void passOnStream(Device &d)
{
    // The successor cuts this sound at its own first; until then it
    // plays on. It stops now when the successor is gone or has sounded
    // already (one without a stretcher writes straight to the backend),
    // or both would play at once until its next buffer.
    stopWorker(d);
    Device *next = findDevice(d.successor);
    if (next) {
        std::lock_guard lock(next->retiringMutex);
        if (!next->soundGiven)
            next->retiring = std::move(d.stream);
    }
    if (d.stream)
        d.stream->close(false);
}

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

} // namespace wave
