// The contract between the wave output front end and the time-stretch
// module, a shared object loaded the first time the pitch is to be kept: the
// stretching library is mapped only then, and where it is not installed the
// module does not load and the option is not offered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave {

// The stretcher's two engines: the finer one sounds better and costs more.
enum class StretchEngine : uint8_t { Finer, Faster };

struct StretchApi {
    // An opaque real-time stretcher of `channels` planar float channels, or
    // null. timeRatio is output duration over input duration. process() may
    // be given at most maxBlock frames at a time.
    void *(*create)(uint32_t rate, uint16_t channels, StretchEngine engine, double timeRatio,
                    size_t maxBlock);
    void (*destroy)(void *stretcher);
    // Back to the state of a fresh stretcher, ratio kept.
    void (*reset)(void *stretcher);
    void (*setTimeRatio)(void *stretcher, double timeRatio);
    // Silent frames to feed before the signal, and output frames to drop at
    // the start, so that output and input line up in time.
    size_t (*startPad)(void *stretcher);
    size_t (*startDelay)(void *stretcher);
    void (*process)(void *stretcher, const float *const *input, size_t frames);
    // Frames ready to be retrieved (never negative).
    size_t (*available)(void *stretcher);
    size_t (*retrieve)(void *stretcher, float *const *output, size_t frames);
};

} // namespace wave

// The one symbol the module exports.
extern "C" const wave::StretchApi *lumetaStretchApi();
