// What the moving position display costs: the program's CPU per second and
// its main thread's wake-ups per second while a file plays in a window on a
// private X server, and while it is paused and stopped (where nothing should
// wake it). Run it with LUMETA_BIN set to an older build for the figures
// without the display. Prints figures only.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_common.h"
#include "res/messages.h"

using namespace bench;

namespace {

constexpr int SETTLE_MS = 1500;
constexpr int MEASURE_MS = 4000;

// Voluntary context switches of one thread: how often it went to sleep and
// was woken again.
long wakeups(pid_t pid, pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    return -1;
}

void measure(const char *label, const LumetaRun &run)
{
    const double cpu0 = cpuMs(run.pid);
    const long wake0 = wakeups(run.pid, run.pid);
    const auto t0 = Clock::now();
    sleepMs(MEASURE_MS);
    const double cpu1 = cpuMs(run.pid);
    const long wake1 = wakeups(run.pid, run.pid);
    const double seconds = secondsSince(t0);
    std::printf("  %-22s %7.3f ms CPU/s   main thread %6.1f wake-ups/s\n", label,
                (cpu1 - cpu0) / seconds, (wake1 - wake0) / seconds);
}

void run(const char *platform, const std::string &qpa, const std::string &display,
         const PulseServer &server)
{
    std::printf(" window %s\n", platform);
    LumetaRun run;
    prepareRun(run);
    run.qpa = qpa;
    run.display = display;
    const std::string file = run.dir + "/tone.wav";
    writeFile(file, wavOf(sineFrames(30.0, 440.0)));
    writeSettings(run, false, file, 0, 0);
    startLumeta(run, &server, file);
    if (!waitForInstance(run, &server, 15000)) {
        std::printf("  the program did not come up\n");
    } else {
        sleepMs(SETTLE_MS);
        measure("playing, shown:", run);
        postPlayPause(run);
        sleepMs(300);
        measure("paused:", run);
        sendToLumeta(run, &server, "set-position", "1000"); // stops, the file open
        sleepMs(300);
        measure("stopped:", run);
    }
    finishRun(run);
}

} // namespace

int main()
{
    if (!soundServerInstalled()) {
        std::printf("bench_position: skipped (pulseaudio or parec missing)\n");
        return 0;
    }
    PulseServer server;
    if (!startPulse(server)) {
        std::printf("bench_position: skipped (no private PulseAudio)\n");
        return 0;
    }
    std::printf("bench_position (program: %s)\n", lumetaBinary().c_str());
    XServer x;
    if (startX(x)) {
        run("on Xvfb", "xcb", x.display, server);
        stopX(x);
    } else {
        std::printf(" Xvfb not available\n");
    }
    run("offscreen", "offscreen", {}, server);
    stopPulse(server);
    return 0;
}
