// Start-up time: from the start of `lumeta` (no file) to its main window
// shown on a private X server, and to the first answer of
// `lumeta --send get-length`. Medians of 10 runs; prints figures only.
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"

using namespace bench;

namespace {

constexpr int RUNS = 10;
constexpr int TIMEOUT_MS = 15000;

// True when a window of the program is mapped and viewable on the display.
bool windowShown(const std::string &xwininfo, const std::string &display, const std::string &dir)
{
    const EnvOverrides env = {{"DISPLAY", display}};
    // The tree lists windows whether mapped or not, so a matching line gives only a candidate; the
    // -id query below settles whether it can be seen.
    const std::string tree = capture({xwininfo, "-root", "-tree"}, env, dir);
    // Group 1 captures the hexadecimal id for that second query. Static, so the pattern is
    // compiled once and not on each poll.
    static const std::regex line(R"(^\s*(0x[0-9a-f]+) .*\("lumeta" "Lumeta"\))", std::regex::icase);
    std::istringstream in(tree);
    std::string l;
    std::smatch m;
    // Several windows may match; one that is not viewable does not end the search.
    while (std::getline(in, l)) {
        if (!std::regex_search(l, m, line))
            continue;
        const std::string info = capture({xwininfo, "-id", m[1].str()}, env, dir);
        if (info.find("IsViewable") != std::string::npos)
            return true;
    }
    return false;
}

LumetaRun freshRun(const XServer &x)
{
    LumetaRun run;
    prepareRun(run);
    run.qpa = "xcb";
    run.display = x.display;
    return run;
}

} // namespace

int main()
{
    XServer x;
    const std::string xwininfo = findProgram("xwininfo");
    // The test stops at a missing xwininfo, so no X server has been started by then.
    if (xwininfo.empty() || !startX(x)) {
        std::printf("bench_startup: needs Xvfb and xwininfo (x11-utils); skipped\n");
        return 0;
    }
    PulseServer server;
    // Sound is optional: without it the launches get a null server and the timings are still
    // taken.
    const bool havePulse = soundServerInstalled() && startPulse(server);

    std::vector<double> shown, answered, sendCost;
    for (int i = 0; i < RUNS; ++i) {
        LumetaRun run = freshRun(x);
        // The clock starts after the run is prepared, so only the launch and what follows count.
        const auto t0 = Clock::now();
        startLumeta(run, havePulse ? &server : nullptr, {});
        // Looks follow each other without a pause. A launch that shows no window within 15 s adds
        // no sample, so the printed count falls below 10.
        while (secondsSince(t0) * 1000 < TIMEOUT_MS) {
            if (windowShown(xwininfo, x.display, run.dir)) {
                shown.push_back(secondsSince(t0) * 1000);
                break;
            }
        }
        finishRun(run);
    }
    // New launches rather than the ones above, so no xwininfo polling loads the machine during
    // these timings.
    for (int i = 0; i < RUNS; ++i) {
        LumetaRun run = freshRun(x);
        const auto t0 = Clock::now();
        startLumeta(run, havePulse ? &server : nullptr, {});
        if (waitForInstance(run, havePulse ? &server : nullptr, TIMEOUT_MS)) {
            answered.push_back(secondsSince(t0) * 1000);
            // The instance is known to answer by now, so this second send measures the cost of one
            // send alone.
            const auto t1 = Clock::now();
            sendToLumeta(run, havePulse ? &server : nullptr, "get-length");
            sendCost.push_back(secondsSince(t1) * 1000);
        }
        finishRun(run);
    }

    std::printf("bench_startup (%d runs, Xvfb %s, sound: %s)\n", RUNS, x.display.c_str(),
                havePulse ? "private PulseAudio" : "default backend");
    std::printf("  main window shown:        median %7.1f ms  (min %.1f, max %.1f, %zu of %d)\n",
                median(shown), minimum(shown), maximum(shown), shown.size(), RUNS);
    std::printf("  --send get-length answers: median %7.1f ms  (min %.1f, max %.1f, %zu of %d)\n",
                median(answered), minimum(answered), maximum(answered), answered.size(), RUNS);
    std::printf("  one --send to a running instance: median %.1f ms (included above; polls "
                "follow each other, so the figure is late by up to one send)\n",
                median(sendCost));
    std::printf("  window polling: xwininfo -root -tree, then -id; each look takes a few ms\n");
    if (havePulse)
        stopPulse(server);
    stopX(x);
    return 0;
}
