/*
 * Changes the tempo of interleaved PCM while keeping its pitch, through a table of stretcher
 * functions chosen once per process. A stretcher is primed with silence when opened; PCM then goes
 * in as planar float blocks, and whatever is ready is appended to the caller's buffer in the
 * source format. Each run of output is recorded with the input it stands for, and heard output is
 * mapped back through those records. Draining pushes the held tail out and primes again. Nothing
 * here locks a Stretch, so calls on the same one must not overlap.
 */
#include "platform/wave/src/wave_stretch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/testing.h"
#include "platform/wave/src/module_loader.h"
#include "platform/wave/src/wave_vocoder.h"

namespace wave {

namespace {

constexpr const char *STRETCH_MODULE = "lumeta-stretch.so";
// Frames handed to the stretcher per call: small enough that its output
// comes in small steps, large enough that calls cost little.
constexpr size_t STRETCH_BLOCK = 1024;
constexpr uint16_t STRETCH_MAX_CHANNELS = 8;
constexpr uint32_t STRETCH_MIN_RATE = 8000;
constexpr uint32_t STRETCH_MAX_RATE = 192000;

std::atomic<bool> switchedOff{false};

// Rubber Band's engines, in their module, only when asked for by name: the
// built-in vocoder needs nothing loaded.
const StretchApi *moduleApi()
{
    static const StretchApi *const loaded =
        loadModuleApi<StretchApi>(STRETCH_MODULE, "lumetaStretchApi", "using the built-in one");
    return loaded;
}

struct EngineChoice {
    const StretchApi *api = nullptr;
    StretchEngine engine = StretchEngine::Finer;
};

EngineChoice chooseEngine()
{
    // An unset or unknown name, or a module that does not load, ends at the built-in vocoder. The
    // module is not touched unless one of the two names is given.
    const char *want = std::getenv("LUMETA_STRETCH_ENGINE");
    const bool finer = want && std::strcmp(want, "finer") == 0;
    const bool faster = want && std::strcmp(want, "faster") == 0;
    if (finer || faster)
        if (const StretchApi *a = moduleApi())
            return {a, finer ? StretchEngine::Finer : StretchEngine::Faster};
    return {vocoderApi(), StretchEngine::Finer};
}

const EngineChoice &engineChoice()
{
    // Settled at the first call, so a later change of the environment has no effect, and the table
    // and engine used by openStretch belong together.
    static const EngineChoice chosen = chooseEngine();
    return chosen;
}

// Output duration over input duration: 200 percent gives 0.5 and 50 percent gives 2.0. A speed of
// 0 counts as 1 to avoid dividing by zero.
double timeRatio(uint32_t speedPercent)
{
    return 100.0 / double(std::max<uint32_t>(speedPercent, 1));
}

float readSample(SampleFormat f, const uint8_t *p)
{
    switch (f) {
    case SampleFormat::U8:
        return (float(p[0]) - 128.0f) / 128.0f;
    case SampleFormat::S16:
        return float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
    case SampleFormat::S24: {
        // The three bytes go to the top of the word, and the signed shift down then copies the
        // sign: FF FF FF becomes FFFFFF00, then -1.
        const int32_t v = int32_t(uint32_t(p[0] << 8 | p[1] << 16 | uint32_t(p[2]) << 24)) >> 8;
        return float(v) / 8388608.0f;
    }
    case SampleFormat::S32: {
        const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                  uint32_t(p[3]) << 24);
        return float(double(v) / 2147483648.0);
    }
    case SampleFormat::F32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
    return 0.0f;
}

// A stretched signal may overshoot full scale a little: integer formats clip
// it there instead of wrapping round.
void writeSample(SampleFormat f, float v, uint8_t *p)
{
    if (f == SampleFormat::F32) {
        std::memcpy(p, &v, 4);
        return;
    }
    // The range of an integer format is lopsided: -1.0 becomes -32768 in S16, but 1.0 would become
    // 32768, which does not fit. So each case also caps the top at its largest value, here 32767.
    const double c = std::clamp(double(v), -1.0, 1.0);
    switch (f) {
    case SampleFormat::U8:
        p[0] = uint8_t(std::lround(std::min(c * 128.0 + 128.0, 255.0)));
        break;
    case SampleFormat::S16: {
        const auto s = int16_t(std::lround(std::min(c * 32768.0, 32767.0)));
        p[0] = uint8_t(s);
        p[1] = uint8_t(uint16_t(s) >> 8);
        break;
    }
    case SampleFormat::S24: {
        const auto s = int32_t(std::lround(std::min(c * 8388608.0, 8388607.0)));
        p[0] = uint8_t(s);
        p[1] = uint8_t(s >> 8);
        p[2] = uint8_t(s >> 16);
        break;
    }
    case SampleFormat::S32: {
        const auto s = int32_t(std::llround(std::min(c * 2147483648.0, 2147483647.0)));
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(uint32_t(s) >> (8 * i));
        break;
    }
    case SampleFormat::F32:
        break;
    }
}

} // namespace

// Output frames after the start delay line up with the input: each stands
// for speed / 100 input frames at the speed in force when it came out.
struct OutputSpan {
    uint64_t outStart = 0; // first output frame, counted from the stretcher's start
    uint64_t frames = 0;
    double inStart = 0;    // the input frame it stands for
    double inPerOut = 1.0; // speed / 100
};

struct Stretch {
    const StretchApi *api = nullptr;
    void *handle = nullptr;
    PcmFormat fmt;
    uint32_t speed = 100;
    size_t toDrop = 0;    // output frames still to discard at the start
    uint64_t inTotal = 0; // input frames given since the stretcher started
    uint64_t outTotal = 0;
    uint64_t runInBase = 0; // inTotal and outTotal at the last reset
    uint64_t runOutBase = 0;
    std::deque<OutputSpan> spans;
    std::vector<std::vector<float>> planarIn, planarOut;
    // These point into the planar buffers, which therefore must not be resized once openStretch
    // has filled the pointers in.
    std::vector<const float *> inPtrs;
    std::vector<float *> outPtrs;
};

void StretchDeleter::operator()(Stretch *s) const
{
    if (!s)
        return;
    if (s->handle)
        s->api->destroy(s->handle);
    delete s;
}

bool stretchAvailable()
{
    return !switchedOff.load();
}

bool canStretch(const PcmFormat &fmt)
{
    return fmt.channels >= 1 && fmt.channels <= STRETCH_MAX_CHANNELS &&
           fmt.rate >= STRETCH_MIN_RATE && fmt.rate <= STRETCH_MAX_RATE;
}

StretchEngine stretchEngine()
{
    return engineChoice().engine;
}

namespace {

// Brings the stretcher to its start state, primed and with all counts at 0. The handle and the
// planar buffers must be in place.
void begin(Stretch &s)
{
    s.api->reset(s.handle);
    s.inTotal = s.outTotal = s.runInBase = s.runOutBase = 0;
    s.spans.clear();
    // What the pad produces is not collected here; it stays in the stretcher, and the first calls
    // of collect throw this many frames away.
    s.toDrop = s.api->startDelay(s.handle);
    // The pad is silence before the signal; it is not counted as input.
    size_t pad = s.api->startPad(s.handle);
    for (auto &ch : s.planarIn)
        std::fill(ch.begin(), ch.end(), 0.0f);
    while (pad > 0) {
        // The stretcher was created with STRETCH_BLOCK as its largest input, so a longer pad goes
        // in pieces: 2500 frames as 1024, 1024 and 452.
        const size_t n = std::min(pad, STRETCH_BLOCK);
        s.api->process(s.handle, s.inPtrs.data(), n);
        pad -= n;
    }
}

// Takes everything that is ready, drops the start delay, appends the rest to out and extends the
// spans to match. The output is counted at the present speed, whatever the speed was when its
// input went in.
void collect(Stretch &s, std::vector<uint8_t> *out)
{
    const size_t bytesPerSample = s.fmt.bytesPerSample();
    const size_t frameBytes = s.fmt.bytesPerFrame();
    const double inPerOut = double(s.speed) / 100.0;
    for (;;) {
        const size_t ready = s.api->available(s.handle);
        if (ready == 0)
            break;
        // At most 8 blocks at a time, the size of the planarOut buffers.
        const size_t got =
            s.api->retrieve(s.handle, s.outPtrs.data(), std::min(ready, STRETCH_BLOCK * 8));
        if (got == 0)
            break;
        size_t from = 0;
        if (s.toDrop > 0) {
            // The delay may spread over several pieces: with 1500 to drop and pieces of 1000, the
            // first goes whole and the second keeps its last 500.
            from = std::min(got, s.toDrop);
            s.toDrop -= from;
        }
        const size_t frames = got - from;
        if (frames == 0)
            continue;
        double inStart = 0;
        if (!s.spans.empty()) {
            const OutputSpan &last = s.spans.back();
            // A new span starts at the input frame where the last one ended, so the mapping has no
            // jump at a speed change: 1000 frames at 1.5 from input 0 end at 1500.
            inStart = last.inStart + double(last.frames) * last.inPerOut;
        }
        // Output at an unchanged speed lengthens the last span, so the list grows with speed
        // changes and not with every block.
        if (!s.spans.empty() && s.spans.back().inPerOut == inPerOut)
            s.spans.back().frames += frames;
        else
            s.spans.push_back({s.outTotal, frames, inStart, inPerOut});
        s.outTotal += frames;
        const size_t at = out->size();
        out->resize(at + frames * frameBytes);
        uint8_t *p = out->data() + at;
        for (size_t i = from; i < got; ++i)
            for (uint16_t c = 0; c < s.fmt.channels; ++c, p += bytesPerSample)
                writeSample(s.fmt.sample, s.planarOut[c][i], p);
    }
}

} // namespace

// Null when stretching is switched off, the format is out of range or the engine cannot be
// created. The smart pointer holds the Stretch from the start, so the early return frees it.
StretchPtr openStretch(const PcmFormat &fmt, uint32_t speedPercent)
{
    const StretchApi *a = stretchAvailable() ? engineChoice().api : nullptr;
    if (!a || !canStretch(fmt))
        return nullptr;
    StretchPtr s(new Stretch);
    s->api = a;
    s->fmt = fmt;
    s->speed = speedPercent;
    s->handle =
        a->create(fmt.rate, fmt.channels, stretchEngine(), timeRatio(speedPercent), STRETCH_BLOCK);
    if (!s->handle)
        return nullptr;
    s->planarIn.assign(fmt.channels, std::vector<float>(STRETCH_BLOCK));
    s->planarOut.assign(fmt.channels, std::vector<float>(STRETCH_BLOCK * 8));
    for (uint16_t c = 0; c < fmt.channels; ++c) {
        s->inPtrs.push_back(s->planarIn[c].data());
        s->outPtrs.push_back(s->planarOut[c].data());
    }
    begin(*s);
    return s;
}

void setStretchSpeed(Stretch &s, uint32_t speedPercent)
{
    s.speed = speedPercent;
    s.api->setTimeRatio(s.handle, timeRatio(speedPercent));
}

// Appends to out, which may gain nothing while the stretcher is still holding its input. Bytes
// short of a whole frame at the end are ignored.
void stretchFrames(Stretch &s, const uint8_t *pcm, size_t bytes, std::vector<uint8_t> *out)
{
    const size_t bytesPerSample = s.fmt.bytesPerSample();
    size_t frames = bytes / s.fmt.bytesPerFrame();
    while (frames > 0) {
        const size_t n = std::min(frames, STRETCH_BLOCK);
        for (size_t i = 0; i < n; ++i)
            for (uint16_t c = 0; c < s.fmt.channels; ++c, pcm += bytesPerSample)
                s.planarIn[c][i] = readSample(s.fmt.sample, pcm);
        s.api->process(s.handle, s.inPtrs.data(), n);
        s.inTotal += n;
        frames -= n;
        collect(s, out);
    }
}

void drainStretch(Stretch &s, std::vector<uint8_t> *out)
{
    for (auto &ch : s.planarIn)
        std::fill(ch.begin(), ch.end(), 0.0f);
    // Silence after the end pushes the held signal out; stop once the output
    // stands for every input frame, with a bound in case it never does.
    const uint64_t limit = uint64_t{s.fmt.rate} * 4;
    uint64_t fed = 0;
    // With no output yet, the input counts as covered only if there was none.
    auto covered = [&s] {
        if (s.spans.empty())
            return s.inTotal == 0;
        const OutputSpan &last = s.spans.back();
        return last.inStart + double(last.frames) * last.inPerOut >= double(s.inTotal);
    };
    const size_t before = out->size();
    while (!covered() && fed < limit) {
        // This silence is left out of inTotal, so covered() measures against the real input alone.
        // The bound is 4 seconds' worth of frames.
        s.api->process(s.handle, s.inPtrs.data(), STRETCH_BLOCK);
        fed += STRETCH_BLOCK;
        collect(s, out);
    }
    // What came out past the last input frame is the silence just fed.
    if (!s.spans.empty() && out->size() > before) {
        const OutputSpan &last = s.spans.back();
        const double over = last.inStart + double(last.frames) * last.inPerOut - double(s.inTotal);
        // Input frames turned back into output frames: 300 too many at 1.5 input per output means
        // cutting 200.
        const auto extra = static_cast<size_t>(std::max(0.0, over / last.inPerOut));
        const size_t frameBytes = s.fmt.bytesPerFrame();
        // Never cuts below what out held before the silence was fed, so sound from earlier calls
        // stays.
        const size_t keep =
            std::max(before, out->size() - std::min(out->size() - before, extra * frameBytes));
        out->resize(keep);
    }
    // Clears the spans and counts as well: until new output is collected, stretchInputHeard gives
    // 0.
    begin(s);
}

// Silenced means the held sound is unwanted, so the stretcher starts afresh. Otherwise it runs on
// without a break, and only the bases move, so that heard positions count from 0 again.
void restartStretch(Stretch &s, bool silenced)
{
    if (silenced) {
        begin(s);
        return;
    }
    s.runInBase = s.inTotal;
    s.runOutBase = s.outTotal;
    // Spans that end at or before the new base are no longer needed, but the last one always
    // stays: collect continues the input position from it.
    while (s.spans.size() > 1 && s.spans[1].outStart <= s.runOutBase)
        s.spans.pop_front();
}

uint64_t stretchInputSinceStart(const Stretch &s)
{
    return s.inTotal;
}

uint64_t stretchOutputSinceStart(const Stretch &s)
{
    return s.outTotal;
}

// Counts the frames as heard: after skipping 480, a heard count of 100 maps output frame 580 of
// the run.
void skipStretchOutput(Stretch &s, uint64_t frames)
{
    s.runOutBase += frames;
}

// Walks the spans up to the heard output frame. With 1000 frames at 1.0 followed by a span at 1.5,
// output 1200 stands for input 1000 + 200 * 1.5 = 1300. Frames beyond a span's end count only up
// to that end.
uint64_t stretchInputHeard(Stretch &s, uint64_t heardFrames)
{
    const uint64_t o = s.runOutBase + heardFrames;
    double in = 0;
    for (const OutputSpan &span : s.spans) {
        if (o < span.outStart)
            break;
        in = span.inStart + double(std::min(o - span.outStart, span.frames)) * span.inPerOut;
    }
    // After a restart without silence, the output still to come stands for input given before it.
    // That gives a negative run, reported as 0 until the new input is reached.
    const double run = in - double(s.runInBase);
    if (run <= 0)
        return 0;
    return std::min<uint64_t>(static_cast<uint64_t>(run), s.inTotal - s.runInBase);
}

} // namespace wave

// Stops new stretchers from opening; those already open go on.
void testing_hooks::switchOffStretching(bool off)
{
    wave::switchedOff = off;
}
