// What keeping the pitch costs and how clean it sounds: the program's CPU per
// second of playback of a 44.1 kHz 16-bit stereo 1000 Hz tone at 50 % and
// 75 %, with the pitch kept by the finer (R3) and the faster (R2) engine of
// the stretcher, beside the figure with the pitch not kept (the device's
// rate scaled); and, for each, the purity of the recorded tone (the share of
// its energy that a sine of the expected frequency explains in each 20 ms),
// with the frequency heard. Prints figures only.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"

using namespace bench;

namespace {

constexpr double FILE_SECONDS = 12.0;
constexpr double TONE_HZ = 1000.0;
constexpr int SETTLE_MS = 1000;
constexpr int MEASURE_MS = 5000;

struct Case {
    const char *label;
    const char *engine; // LUMETA_STRETCH_ENGINE, or null with the pitch not kept
    unsigned speed;
};

void runCase(PulseServer &server, const Case &c)
{
    LumetaRun run;
    Recorder recorder;
    prepareRun(run);
    const std::string file = run.dir + "/tone.wav";
    writeFile(file, wavOf(sineFrames(FILE_SECONDS, TONE_HZ)));
    writeSettings(run, false, file, 0, 0, c.speed, c.engine != nullptr);
    if (c.engine)
        setenv("LUMETA_STRETCH_ENGINE", c.engine, 1);
    else
        unsetenv("LUMETA_STRETCH_ENGINE");
    startRecorder(recorder, server, run.dir + "/sink.raw");
    startLumeta(run, &server, file);
    const auto t0 = Clock::now();
    bool sounding = false;
    while (!sounding && secondsSince(t0) < 6) {
        sounding = soundSpan(loadRaw(recorder.path)).size() >= RIG_RATE / 20;
        sleepMs(20);
    }
    if (!sounding) {
        std::printf("  %-28s no sound reached the sink\n", c.label);
    } else {
        sleepMs(SETTLE_MS);
        const double before = cpuMs(run.pid);
        const auto m0 = Clock::now();
        sleepMs(MEASURE_MS);
        const double rate = (cpuMs(run.pid) - before) / secondsSince(m0);
        const std::vector<Frame> rec = loadRaw(recorder.path);
        const Span sound = soundSpan(rec);
        const Span measured{sound.begin + RIG_RATE / 5, sound.end - RIG_RATE / 20};
        const double expected = c.engine ? TONE_HZ : TONE_HZ * c.speed / 100.0;
        std::printf("  %-28s %8.2f ms CPU per second; tone %7.1f Hz, purity %.5f\n", c.label, rate,
                    dominantFrequency(rec, measured), tonePurity(rec, measured, expected));
    }
    stopRecorder(recorder);
    finishRun(run);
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
    std::printf("bench_keep_pitch (%.0f s 44.1 kHz 16-bit stereo %.0f Hz tone, private "
                "PulseAudio; CPU from the scheduler's run time of every thread over %d s after "
                "%d s of sound)\n",
                FILE_SECONDS, TONE_HZ, MEASURE_MS / 1000, SETTLE_MS / 1000);
    const Case cases[] = {
        {"50 %, pitch not kept", nullptr, 50},     {"50 %, kept, finer (R3)", "finer", 50},
        {"50 %, kept, faster (R2)", "faster", 50}, {"75 %, pitch not kept", nullptr, 75},
        {"75 %, kept, finer (R3)", "finer", 75},   {"75 %, kept, faster (R2)", "faster", 75},
    };
    for (const Case &c : cases)
        runCase(server, c);
    stopPulse(server);
    return 0;
}
