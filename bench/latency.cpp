// Time to first sound on the null sink: (1) from the start of `lumeta FILE`
// (the program comes up, opens the file and plays it), and (2) from a second
// start `lumeta FILE` while the program runs without media (the file is
// handed over and played, the way CMD_PLAY reaches a running instance from
// outside); (1) also at half speed with the pitch kept. A silent stream keeps the sink running, so
// its wake-up from idle is not counted. Medians of 5 runs each. Prints figures only.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_common.h"

using namespace bench;

namespace {

constexpr int RUNS = 5;

struct Rig {
    PulseServer server;
    Recorder recorder;
    RecordingClock clock;
    std::string file;
    std::string dir;
};

// Ends the run and waits until the sink is quiet again.
void endRun(LumetaRun &run)
{
    finishRun(run);
    sleepMs(800);
}

// With keepPitch, the file is remembered at half speed with the pitch kept.
LumetaRun newRun(const Rig &rig, bool keepPitch = false)
{
    LumetaRun run;
    prepareRun(run);
    if (keepPitch)
        writeSettings(run, false, rig.file, 0, 0, 50, true);
    else
        writeSettings(run, false);
    return run;
}

// Medians of the time from `lumeta FILE` to the first sound.
std::vector<double> coldStarts(Rig &rig, bool keepPitch)
{
    std::vector<double> cold;
    for (int i = 0; i < RUNS; ++i) {
        LumetaRun run = newRun(rig, keepPitch);
        const double t = secondsSince(rig.recorder.started);
        startLumeta(run, &rig.server, rig.file);
        if (const std::optional<double> ms =
                firstSoundAfter(rig.clock, rig.recorder.path, t, 6, 50))
            cold.push_back(*ms);
        endRun(run);
    }
    return cold;
}

} // namespace

int main()
{
    if (!soundServerInstalled() || findProgram("pacat").empty()) {
        std::printf("bench_latency: needs pulseaudio, parec and pacat; skipped\n");
        return 0;
    }
    Rig rig;
    if (!startPulse(rig.server)) {
        std::printf("bench_latency: the private PulseAudio did not start\n");
        return 1;
    }
    rig.dir = makeTempDir("lumeta-latency");
    rig.file = rig.dir + "/sine.wav";
    writeFile(rig.file, wavOf(sineFrames(2.0, 1000)));
    const pid_t keeper = startSilenceKeeper(rig.server);
    startRecorder(rig.recorder, rig.server, rig.dir + "/sink.raw");
    rig.clock.start(rig.recorder);
    // Let the recording flow and the clock settle on its origin.
    sleepMs(2500);

    const std::vector<double> cold = coldStarts(rig, false);
    const std::vector<double> kept = coldStarts(rig, true);
    std::vector<double> handoff;
    for (int i = 0; i < RUNS; ++i) {
        LumetaRun run = newRun(rig);
        startLumeta(run, &rig.server, {});
        if (!waitForInstance(run, &rig.server, 10000)) {
            endRun(run);
            continue;
        }
        sleepMs(500);
        const double t = secondsSince(rig.recorder.started);
        const pid_t second = spawn({lumetaBinary(), rig.file}, runEnv(run, &rig.server));
        if (const std::optional<double> ms =
                firstSoundAfter(rig.clock, rig.recorder.path, t, 6, 50))
            handoff.push_back(*ms);
        waitExit(second, 5000);
        endRun(run);
    }
    rig.clock.stop();

    std::printf("bench_latency (private PulseAudio, null sink kept running by a silent stream)\n");
    std::printf("  start with a file -> first sound:    median %6.1f ms (min %.1f, max %.1f, "
                "%zu of %d)\n",
                median(cold), minimum(cold), maximum(cold), cold.size(), RUNS);
    std::printf("  the same at 50 %% with Keep Pitch:   median %6.1f ms (min %.1f, max %.1f, "
                "%zu of %d)\n",
                median(kept), minimum(kept), maximum(kept), kept.size(), RUNS);
    std::printf("  second start (hand-off, play) -> first sound: median %6.1f ms (min %.1f, max "
                "%.1f, %zu of %d)\n",
                median(handoff), minimum(handoff), maximum(handoff), handoff.size(), RUNS);
    std::printf("  the hand-off figure includes starting the second process (about one "
                "`lumeta --send`)\n");
    std::printf(
        "  recorded frames are timed from the recording's growth (%zu looks), which is "
        "late by parec's delivery delay (10 ms fragments); and the monitor misses the first "
        "few ms of a new stream (about one sink latency, ~10 ms here) when the sink rewinds "
        "to mix it in. Both make the figures late, by up to ~10-25 ms together\n",
        rig.clock.looks);
    stopRecorder(rig.recorder);
    endProcess(keeper);
    stopPulse(rig.server);
    std::filesystem::remove_all(rig.dir);
    return 0;
}
