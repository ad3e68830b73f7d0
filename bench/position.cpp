// What the moving position display costs: the program's CPU per second and
// the wake-ups per second of each of its threads while a file plays in a
// window on a private X server, and while it is paused, stopped and
// minimized (where nothing should wake it). Run it with LUMETA_BIN set to
// an older build for the figures without the display. Prints figures only.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "bench/bench_common.h"
#include "res/messages.h"

#ifdef LUMETA_BENCH_XCB
#include <xcb/xcb.h>
#endif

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

// The wake-ups so far of each live thread and its run time in ns, by
// thread id.
struct ThreadFigures {
    long wakeups = 0;
    unsigned long long runNs = 0;
};

std::map<std::string, ThreadFigures> threadFigures(pid_t pid)
{
    std::map<std::string, ThreadFigures> out;
    std::error_code ec;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string tid = task.path().filename().string();
        ThreadFigures f;
        f.wakeups = wakeups(pid, tid);
        std::ifstream in(task.path() / "schedstat");
        if (f.wakeups >= 0 && in >> f.runNs)
            out[tid] = f;
    }
    return out;
}

void measure(const char *label, const LumetaRun &run)
{
    const double cpu0 = cpuMs(run.pid);
    const auto before = threadFigures(run.pid);
    const auto t0 = Clock::now();
    sleepMs(MEASURE_MS);
    const double cpu1 = cpuMs(run.pid);
    const auto after = threadFigures(run.pid);
    const double seconds = secondsSince(t0);
    // A thread that started during the figure counts from zero; one that
    // ended is not seen.
    double all = 0;
    std::string perThread;
    for (const auto &[tid, f] : after) {
        const auto b = before.find(tid);
        const ThreadFigures start = b == before.end() ? ThreadFigures{} : b->second;
        const double rate = (f.wakeups - start.wakeups) / seconds;
        const double cpu = static_cast<double>(f.runNs - start.runNs) / 1e6 / seconds;
        all += rate;
        if (rate >= 0.05 || cpu >= 0.005) {
            char piece[128];
            std::snprintf(piece, sizeof piece, "      %-16s %6.1f wake-ups/s %7.3f ms CPU/s%s\n",
                          threadName(run.pid, tid).c_str(), rate, cpu,
                          tid == std::to_string(run.pid) ? " (main)" : "");
            perThread += piece;
        }
    }
    std::printf("  %-22s %7.3f ms CPU/s   all threads %6.1f wake-ups/s\n%s", label,
                (cpu1 - cpu0) / seconds, all, perThread.c_str());
}

#ifdef LUMETA_BENCH_XCB
// The program's main window on the display, 0 when there is none.
uint32_t mainWindowOf(const LumetaRun &run)
{
    const std::string xwininfo = findProgram("xwininfo");
    if (xwininfo.empty())
        return 0;
    const std::string tree =
        capture({xwininfo, "-root", "-tree"}, {{"DISPLAY", run.display}}, run.dir);
    static const std::regex line(R"(^\s*(0x[0-9a-f]+) .*\("lumeta" "Lumeta"\))", std::regex::icase);
    std::istringstream in(tree);
    std::string l;
    std::smatch m;
    while (std::getline(in, l))
        if (std::regex_search(l, m, line))
            return static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    return 0;
}

// Minimizes the window as a window manager does (there is none on the
// private server): its WM_STATE becomes Iconic and it is unmapped.
bool minimize(const LumetaRun &run)
{
    const uint32_t window = mainWindowOf(run);
    if (window == 0)
        return false;
    xcb_connection_t *c = xcb_connect(run.display.c_str(), nullptr);
    bool ok = xcb_connection_has_error(c) == 0;
    if (ok) {
        const char name[] = "WM_STATE";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        ok = atom != nullptr;
        if (ok) {
            const uint32_t iconic[] = {3, 0}; // IconicState, no icon window
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, atom->atom, 32, 2,
                                iconic);
            xcb_unmap_window(c, window);
            // A round trip: both have reached the server.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::free(atom);
        }
    }
    xcb_disconnect(c);
    return ok;
}
#endif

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
#ifdef LUMETA_BENCH_XCB
        if (!display.empty()) {
            postPlayPause(run); // plays again
            sleepMs(SETTLE_MS);
            if (minimize(run)) {
                sleepMs(300);
                measure("playing, minimized:", run);
            } else {
                std::printf("  the window could not be minimized\n");
            }
        }
#else
        if (!display.empty())
            std::printf("  minimized: not measured (built without libxcb)\n");
#endif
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
