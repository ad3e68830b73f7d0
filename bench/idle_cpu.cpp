// CPU time the program uses in 10 s of idle with its window open and no
// media, from utime + stime of /proc/<pid>/stat. The aim is under 10 ms.
// Measured on a private X server when there is one, and on Qt's offscreen
// platform. Prints figures only.
#include <cstdio>
#include <string>

#include "bench/bench_common.h"

using namespace bench;

namespace {

constexpr int IDLE_SECONDS = 10;
// Start-up work (fonts, the first paint) settles before the measurement.
constexpr int SETTLE_MS = 1500;

void measure(const char *label, const std::string &qpa, const std::string &display,
             const PulseServer *server)
{
    LumetaRun run;
    prepareRun(run);
    run.qpa = qpa;
    run.display = display;
    startLumeta(run, server, {});
    if (!waitForInstance(run, server, 15000)) {
        std::printf("  %-28s the program did not come up\n", label);
        finishRun(run);
        return;
    }
    sleepMs(SETTLE_MS);
    const double before = cpuMs(run.pid);
    const auto t0 = Clock::now();
    sleepMs(IDLE_SECONDS * 1000);
    const double after = cpuMs(run.pid);
    const double seconds = secondsSince(t0);
    std::printf("  %-28s %7.3f ms CPU in %.1f s idle (%.3f ms/s)\n", label, after - before, seconds,
                (after - before) / seconds);
    finishRun(run);
}

} // namespace

int main()
{
    PulseServer server;
    const bool havePulse = soundServerInstalled() && startPulse(server);
    const PulseServer *s = havePulse ? &server : nullptr;
    std::printf("bench_idle_cpu (aim: under 10 ms in %d s; sound: %s)\n", IDLE_SECONDS,
                havePulse ? "private PulseAudio" : "default backend");
    XServer x;
    if (startX(x)) {
        measure("window on Xvfb:", "xcb", x.display, s);
        stopX(x);
    } else {
        std::printf("  Xvfb not available; offscreen only\n");
    }
    measure("window offscreen:", "offscreen", {}, s);
    if (havePulse)
        stopPulse(server);
    return 0;
}
