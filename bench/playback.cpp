// CPU time of the program while it plays a 44.1 kHz 16-bit stereo file
// through a private PulseAudio, second by second; while stopped in the middle
// of the file (pausing cannot be asked for from outside the program;
// `--send set-position` stops it with the media open, the nearest state);
// after the end of the file, which a second start plays again; while
// repeating a 1 s stretch; and peak resident memory (VmHWM). First, with no
// recorder on the sink (whose own short latency would set the sink's), the
// sound server's CPU beside the player's for the same seconds and the sink's
// configured latency, for Lumeta and for paplay on the same file. Prints
// figures only.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_common.h"

using namespace bench;

namespace {

constexpr double FILE_SECONDS = 8.0;
constexpr int QUIET_MEASURE_MS = 3000;
constexpr int REPEAT_MEASURE_MS = 4000;
constexpr int SERVER_MEASURE_MS = 5000;

struct Rig {
    PulseServer server;
    Recorder recorder;
    LumetaRun run;
    std::string file;
};

// Starts the program on the file with the settings given and returns once
// its sound reaches the sink.
bool startPlaying(Rig &rig, bool repeat, uint32_t fromMs, uint32_t thruMs)
{
    prepareRun(rig.run);
    rig.file = rig.run.dir + "/sine.wav";
    writeFile(rig.file, wavOf(sineFrames(FILE_SECONDS, 440)));
    writeSettings(rig.run, repeat, rig.file, fromMs, thruMs);
    startRecorder(rig.recorder, rig.server, rig.run.dir + "/sink.raw");
    startLumeta(rig.run, &rig.server, rig.file);
    const auto t0 = Clock::now();
    while (secondsSince(t0) < 6) {
        if (soundSpan(loadRaw(rig.recorder.path)).size() >= RIG_RATE / 20)
            return true;
        sleepMs(20);
    }
    return false;
}

void endPlaying(Rig &rig)
{
    stopRecorder(rig.recorder);
    finishRun(rig.run);
}

// CPU ms per second of wall time over the next ms milliseconds.
double cpuRate(pid_t pid, int ms)
{
    const double before = cpuMs(pid);
    const auto t0 = Clock::now();
    sleepMs(ms);
    return (cpuMs(pid) - before) / secondsSince(t0);
}

// The player (already started) and the server for the same seconds, once the
// sink runs and the start is behind; then the sink's configured latency.
void serverFigures(const char *player, pid_t pid, const PulseServer &server)
{
    if (pid <= 0 || !waitSinkRunning(server, 6000)) {
        std::printf("  %-8s did not reach the sink\n", player);
        return;
    }
    sleepMs(1000);
    const double playerBefore = cpuMs(pid), serverBefore = cpuMs(server.pid);
    const auto t0 = Clock::now();
    sleepMs(SERVER_MEASURE_MS);
    const double playerRate = (cpuMs(pid) - playerBefore) / secondsSince(t0);
    const double serverRate = (cpuMs(server.pid) - serverBefore) / secondsSince(t0);
    const SinkStatus sink = sinkStatus(server);
    std::printf("  %-8s %7.3f ms CPU per second; sound server %7.3f; sink latency configured "
                "%.1f ms\n",
                player, playerRate, serverRate, sink.configuredMs);
}

void serverSection(PulseServer &server)
{
    std::printf("  sound server, %d s of playback, no recorder on the sink:\n",
                SERVER_MEASURE_MS / 1000);
    const double idleBefore = cpuMs(server.pid);
    const auto t0 = Clock::now();
    sleepMs(1000);
    std::printf("  idle     sound server %7.3f ms CPU per second\n",
                (cpuMs(server.pid) - idleBefore) / secondsSince(t0));

    LumetaRun run;
    prepareRun(run);
    const std::string file = run.dir + "/sine.wav";
    writeFile(file, wavOf(sineFrames(FILE_SECONDS, 440)));
    writeSettings(run, false, file, 0, 0);
    startLumeta(run, &server, file);
    serverFigures("lumeta", run.pid, server);

    endProcess(run.pid);
    run.pid = -1;
    const auto ended = Clock::now();
    while (sinkStatus(server).state == "RUNNING" && secondsSince(ended) < 5)
        sleepMs(50);
    const pid_t paplay = spawn({findProgram("paplay"), file}, server.clientEnv());
    serverFigures("paplay", paplay, server);
    endProcess(paplay);
    finishRun(run);
}

} // namespace

int main()
{
    if (!soundServerInstalled()) {
        std::printf("bench_playback: needs pulseaudio and parec; skipped\n");
        return 0;
    }
    Rig rig;
    if (!startPulse(rig.server)) {
        std::printf("bench_playback: the private PulseAudio did not start\n");
        return 1;
    }
    std::printf("bench_playback (%.0f s 44.1 kHz 16-bit stereo file, private PulseAudio; CPU from "
                "the scheduler's run time of every thread)\n",
                FILE_SECONDS);
    if (!findProgram("paplay").empty())
        serverSection(rig.server);

    if (!startPlaying(rig, false, 0, 0)) {
        std::printf("  no sound reached the sink\n");
        endPlaying(rig);
        stopPulse(rig.server);
        return 1;
    }
    const pid_t pid = rig.run.pid;
    std::printf("  playing, CPU ms in each second after the first sound:");
    std::vector<double> perSecond;
    for (int s = 0; s < static_cast<int>(FILE_SECONDS) + 1; ++s) {
        perSecond.push_back(cpuRate(pid, 1000));
        std::printf(" %.2f", perSecond.back());
    }
    std::printf("\n");
    std::printf("  playing, first 3 s (buffers refilled):   %7.3f ms CPU per second\n",
                (perSecond[0] + perSecond[1] + perSecond[2]) / 3);
    std::printf("  playing, whole file:                     %7.3f ms CPU per second\n", [&] {
        double sum = 0;
        for (size_t i = 0; i + 1 < perSecond.size(); ++i)
            sum += perSecond[i];
        return sum / static_cast<double>(perSecond.size() - 1);
    }());

    // After the end, media open.
    sleepMs(1000);
    std::printf("  after the end:                           %7.3f ms CPU per second\n",
                cpuRate(pid, QUIET_MEASURE_MS));

    // A second start hands the file over and plays it again; stop it
    // mid-file.
    const pid_t second = spawn({lumetaBinary(), rig.file}, runEnv(rig.run, &rig.server));
    waitExit(second, 5000);
    sleepMs(2000);
    sendToLumeta(rig.run, &rig.server, "set-position", "1000");
    sleepMs(500);
    std::printf("  stopped mid-file (stands for paused):    %7.3f ms CPU per second\n",
                cpuRate(pid, QUIET_MEASURE_MS));
    const long hwm = statusKb(pid, "VmHWM");
    const long rss = statusKb(pid, "VmRSS");
    endPlaying(rig);

    // Auto Repeat of 1.000 .. 2.000 s: every run is one buffer long.
    if (startPlaying(rig, true, 1000, 2000)) {
        sleepMs(1000);
        std::printf("  repeating a 1 s stretch:                 %7.3f ms CPU per second\n",
                    cpuRate(rig.run.pid, REPEAT_MEASURE_MS));
    }
    endPlaying(rig);

    std::printf("  peak resident memory:                    %ld kB (VmHWM; VmRSS %ld kB)\n", hwm,
                rss);
    stopPulse(rig.server);
    return 0;
}
