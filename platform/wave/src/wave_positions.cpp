// Positions: heard frames back to frames given and to source bytes.
#include "platform/wave/src/wave_positions.h"

#include <mutex>

#include "platform/wave/src/waveout_device.h"

namespace wave {

uint64_t framesGivenHeard(Device &d, uint64_t framesPlayed)
{
    if (!d.stretch)
        return framesPlayed;
    // The stretch worker moves the counters and spans that this mapping reads.
    std::lock_guard lock(d.stretchMutex);
    return stretchInputHeard(*d.stretch, framesPlayed);
}

uint64_t heardBytes(Device &d, uint64_t frames)
{
    const FormatPlan &p = d.plan;
    if (p.route != Route::Decoded)
        return frames * p.blockAlign;
    // Spans heard in full fold into the two bases, so a later call with a smaller count cannot go
    // back before them. This also removes spans of 0 frames, which keeps the division below valid.
    while (!d.spans.empty() && frames >= d.spanFramesBase + d.spans.front().frames) {
        d.spanFramesBase += d.spans.front().frames;
        d.spanBytesBase += d.spans.front().bytes;
        d.spans.pop_front();
    }
    if (d.spans.empty() || frames <= d.spanFramesBase)
        return d.spanBytesBase;
    const Span &s = d.spans.front();
    // Rounded down to whole blocks: 500 of 1000 frames from 400 bytes gives 200, and with blocks
    // of 36 that is 180.
    const uint64_t part = s.bytes * (frames - d.spanFramesBase) / s.frames;
    return d.spanBytesBase + part / p.blockAlign * p.blockAlign;
}

void addSpan(Device &d, uint64_t frames, uint64_t bytes)
{
    d.spans.push_back({frames, bytes});
}

void clearSpans(Device &d)
{
    d.spans.clear();
    d.spanFramesBase = 0;
    d.spanBytesBase = 0;
}

} // namespace wave
