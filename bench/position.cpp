// What the moving position display costs: the program's CPU per second and
// its main thread's wake-ups per second while a file plays in a window on a
// private X server, and while it is paused and stopped (where nothing should
// wake it). Run it with LUMETA_BIN set to an older build for the figures
// without the display. Prints figures only.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/bench_common.h"
#include "res/messages.h"

using namespace bench;

namespace {

constexpr int SETTLE_MS = 1500;
constexpr int MEASURE_MS = 4000;

// Voluntary context switches of one thread: how often it went to sleep and
// was woken again.
long wakeups(pid_t pid, const std::string &tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    return -1;
}

std::string threadName(pid_t pid, const std::string &tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The wake-ups so far of each live thread, by thread id.
std::map<std::string, long> threadWakeups(pid_t pid)
{
    std::map<std::string, long> out;
    std::error_code ec;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string tid = task.path().filename().string();
        if (const long n = wakeups(pid, tid); n >= 0)
            out[tid] = n;
    }
    return out;
}

void measure(const char *label, const LumetaRun &run)
{
    const double cpu0 = cpuMs(run.pid);
    const auto wake0 = threadWakeups(run.pid);
    const auto t0 = Clock::now();
    sleepMs(MEASURE_MS);
    const double cpu1 = cpuMs(run.pid);
    const auto wake1 = threadWakeups(run.pid);
    const double seconds = secondsSince(t0);
    // A thread that started during the figure counts from zero; one that
    // ended is not seen.
    double all = 0;
    std::string perThread;
    for (const auto &[tid, n] : wake1) {
        const auto before = wake0.find(tid);
        const double rate = (n - (before == wake0.end() ? 0 : before->second)) / seconds;
        all += rate;
        if (rate >= 0.05) {
            char piece[96];
            std::snprintf(piece, sizeof piece, "      %-16s %6.1f wake-ups/s%s\n",
                          threadName(run.pid, tid).c_str(), rate,
                          tid == std::to_string(run.pid) ? " (main)" : "");
            perThread += piece;
        }
    }
    std::printf("  %-22s %7.3f ms CPU/s   all threads %6.1f wake-ups/s\n%s", label,
                (cpu1 - cpu0) / seconds, all, perThread.c_str());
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
