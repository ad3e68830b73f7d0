// The time-stretch module on Rubber Band 3: real-time stretchers whose pitch
// stays where it is while the tempo changes.
#include <rubberband/RubberBandStretcher.h>

#include "platform/wave/src/stretch_module.h"

namespace {

using RubberBand::RubberBandStretcher;
using wave::StretchEngine;

RubberBandStretcher *rb(void *s)
{
    return static_cast<RubberBandStretcher *>(s);
}

void *create(uint32_t rate, uint16_t channels, StretchEngine engine, double timeRatio,
             size_t maxBlock)
{
    // Real time: the ratio may change while it runs and the input is never
    // studied ahead. Channels together keeps a stereo image from smearing;
    // no threads of its own, as it runs inside the caller's write.
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessRealTime |
                                           RubberBandStretcher::OptionChannelsTogether |
                                           RubberBandStretcher::OptionThreadingNever;
    options |= engine == StretchEngine::Finer ? RubberBandStretcher::OptionEngineFiner
                                              : RubberBandStretcher::OptionEngineFaster;
    try {
        auto *s = new RubberBandStretcher(rate, channels, options, timeRatio, 1.0);
        s->setMaxProcessSize(maxBlock);
        return s;
    } catch (...) {
        return nullptr;
    }
}

void destroy(void *s)
{
    delete rb(s);
}

void reset(void *s)
{
    rb(s)->reset();
}

void setTimeRatio(void *s, double ratio)
{
    rb(s)->setTimeRatio(ratio);
}

size_t startPad(void *s)
{
    return rb(s)->getPreferredStartPad();
}

size_t startDelay(void *s)
{
    return rb(s)->getStartDelay();
}

void process(void *s, const float *const *input, size_t frames)
{
    rb(s)->process(input, frames, false);
}

size_t available(void *s)
{
    const int n = rb(s)->available();
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t retrieve(void *s, float *const *output, size_t frames)
{
    return rb(s)->retrieve(output, frames);
}

const wave::StretchApi API = {create,     destroy, reset,     setTimeRatio, startPad,
                              startDelay, process, available, retrieve};

} // namespace

extern "C" __attribute__((visibility("default"))) const wave::StretchApi *lumetaStretchApi()
{
    return &API;
}
