// What keeping the pitch costs and how clean it sounds, for each stretcher
// (the built-in phase vocoder, and Rubber Band's finer (R3) and faster (R2)
// engines from the stretch module) at 50 % and 75 %, through a private sound
// server: the program's CPU per second of playback of a 44.1 kHz 16-bit
// stereo 1000 Hz tone, beside the figure with the pitch not kept (the
// device's rate scaled); the frequency heard; the purity of the tone and of
// a C major triad (the power within the partials' bins over everything else,
// in dB); and a click train of one click every 250 ms: the clicks heard, the
// shortest, mean and longest period between them and the longest click.
// Prints figures only.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "rig/stretch_signals.h"

using namespace bench;

namespace {

constexpr double FILE_SECONDS = 12.0;
constexpr double TONE_HZ = 1000.0;
// Loud enough that 16-bit rounding (of the file, then of the stretched
// sound) leaves the tone near 88 dB clean: at the tests' usual 12000 it
// would stop at 85 dB whatever the stretcher did.
constexpr double TONE_LEVEL = 24000;
constexpr double CLICK_PERIOD_SEC = 0.25;
constexpr int SETTLE_MS = 1000;
constexpr int MEASURE_MS = 5000;

enum class Signal { Tone, Triad, Clicks };

struct Heard {
    bool sounded = false;
    double cpuPerSecond = 0;
    std::vector<Frame> rec;
    Span measured;
};

Heard play(PulseServer &server, const char *engine, unsigned speed, Signal signal)
{
    Heard h;
    LumetaRun run;
    Recorder recorder;
    prepareRun(run);
    const std::string file = run.dir + "/sound.wav";
    const std::vector<Frame> frames =
        signal == Signal::Tone    ? rig::chordFrames(FILE_SECONDS, {TONE_HZ}, TONE_LEVEL)
        : signal == Signal::Triad ? rig::chordFrames(FILE_SECONDS, rig::TRIAD_HZ)
                                  : rig::clickFrames(FILE_SECONDS, CLICK_PERIOD_SEC);
    writeFile(file, wavOf(frames));
    writeSettings(run, false, file, 0, 0, speed, engine != nullptr);
    if (engine && std::string(engine) != "vocoder")
        setenv("LUMETA_STRETCH_ENGINE", engine, 1);
    else
        unsetenv("LUMETA_STRETCH_ENGINE");
    startRecorder(recorder, server, run.dir + "/sink.raw");
    startLumeta(run, &server, file);
    const auto t0 = Clock::now();
    while (!h.sounded && secondsSince(t0) < 6) {
        h.sounded = soundSpan(loadRaw(recorder.path)).size() >= RIG_RATE / 2;
        sleepMs(20);
    }
    if (h.sounded) {
        sleepMs(SETTLE_MS);
        const double before = cpuMs(run.pid);
        const auto m0 = Clock::now();
        sleepMs(MEASURE_MS);
        h.cpuPerSecond = (cpuMs(run.pid) - before) / secondsSince(m0);
        h.rec = loadRaw(recorder.path);
        const Span sound = soundSpan(h.rec);
        // The start ramps in (a stretch's first frames, the stream's start).
        h.measured = {sound.begin + RIG_RATE / 2, sound.end - RIG_RATE / 20};
    }
    stopRecorder(recorder);
    finishRun(run);
    return h;
}

void runCase(PulseServer &server, const char *label, const char *engine, unsigned speed)
{
    const Heard tone = play(server, engine, speed, Signal::Tone);
    if (!tone.sounded) {
        std::printf("  %-24s no sound reached the sink\n", label);
        return;
    }
    const double expected = engine ? TONE_HZ : TONE_HZ * speed / 100.0;
    std::printf("  %-24s %7.2f ms CPU/s; tone %7.1f Hz, %5.1f dB", label, tone.cpuPerSecond,
                dominantFrequency(tone.rec, tone.measured),
                partialPurityDb(tone.rec, tone.measured, {expected}));
    if (!engine) {
        std::printf("\n");
        return;
    }
    const Heard triad = play(server, engine, speed, Signal::Triad);
    std::printf("; triad %5.1f dB",
                triad.sounded ? partialPurityDb(triad.rec, triad.measured, rig::TRIAD_HZ) : -1);
    const Heard clicks = play(server, engine, speed, Signal::Clicks);
    if (clicks.sounded) {
        const ClickTrain t = clickTrain(clicks.rec, soundSpan(clicks.rec));
        std::printf("; clicks %zu, period %.1f ms (%.1f..%.1f, expected %.1f), smear %.2f ms\n",
                    t.clicks, t.meanPeriodMs, t.minPeriodMs, t.maxPeriodMs,
                    1000 * CLICK_PERIOD_SEC * 100 / speed, t.smearMs);
    } else {
        std::printf("; clicks: no sound\n");
    }
}

} // namespace

int main()
{
    if (!soundServerInstalled()) {
        std::printf("bench_keep_pitch: needs pulseaudio and parec; skipped\n");
        return 0;
    }
    PulseServer server;
    if (!startPulse(server)) {
        std::printf("bench_keep_pitch: the private PulseAudio did not start\n");
        return 1;
    }
    std::printf("bench_keep_pitch (%.0f s 44.1 kHz 16-bit stereo files, private PulseAudio; CPU "
                "from the scheduler's run time of every thread over %d s after %d s of sound, "
                "on the tone; purity in 8192-frame Blackman-Harris spectra, the partials' bins "
                "within 32 Hz)\n",
                FILE_SECONDS, MEASURE_MS / 1000, SETTLE_MS / 1000);
    struct Case {
        const char *label;
        const char *engine; // LUMETA_STRETCH_ENGINE, or null with the pitch not kept
        unsigned speed;
    };
    const Case cases[] = {
        {"50 %, pitch not kept", nullptr, 50},   {"50 %, kept, vocoder", "vocoder", 50},
        {"50 %, kept, finer (R3)", "finer", 50}, {"50 %, kept, faster (R2)", "faster", 50},
        {"75 %, pitch not kept", nullptr, 75},   {"75 %, kept, vocoder", "vocoder", 75},
        {"75 %, kept, finer (R3)", "finer", 75}, {"75 %, kept, faster (R2)", "faster", 75},
    };
    for (const Case &c : cases)
        runCase(server, c.label, c.engine, c.speed);
    stopPulse(server);
    return 0;
}
