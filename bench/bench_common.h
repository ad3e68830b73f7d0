// What the benchmarks share beyond the test rig: process figures from
// /proc, a private X server, medians, and timing the recording.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "rig/files.h"
#include "rig/lumeta_run.h"
#include "rig/process.h"
#include "rig/pulse.h"
#include "rig/sound.h"
#include "rig/wav.h"

namespace bench {

using namespace rig;

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double minimum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

inline double maximum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// CPU time of pid so far, in milliseconds; -1 if gone. The scheduler's
// per-thread run time (nanoseconds) is summed over the live threads; clock
// ticks (10 ms each) would be far too coarse for figures near 1 ms a second.
inline double cpuMs(pid_t pid)
{
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    std::filesystem::directory_iterator it(taskDir, ec);
    if (ec)
        return -1;
    unsigned long long ns = 0;
    for (const auto &task : it) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0;
        if (in >> run)
            ns += run;
    }
    return static_cast<double>(ns) / 1e6;
}

// A "Vm..." line of /proc/<pid>/status in kB; -1 if missing.
inline long statusKb(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// A private Xvfb; its display name (":N"), empty when it did not start.
struct XServer {
    pid_t pid = -1;
    std::string display;
    std::string dir;
};

inline bool startX(XServer &x)
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty())
        return false;
    x.dir = makeTempDir("lumeta-x");
    const std::string numberFile = x.dir + "/display";
    // -displayfd picks a free display and writes its number to stdout.
    x.pid = spawn({xvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                  numberFile, x.dir + "/xvfb.log");
    const auto t0 = Clock::now();
    while (x.pid > 0 && secondsSince(t0) < 10) {
        std::ifstream in(numberFile);
        int n = -1;
        if (in >> n && n >= 0) {
            x.display = ":" + std::to_string(n);
            return true;
        }
        sleepMs(20);
    }
    endProcess(x.pid);
    return false;
}

inline void stopX(XServer &x)
{
    endProcess(x.pid);
    if (!x.dir.empty())
        std::filesystem::remove_all(x.dir);
}

// Runs a program to its end and returns what it printed.
inline std::string capture(const std::vector<std::string> &args, const EnvOverrides &env,
                           const std::string &dir)
{
    const std::string out = dir + "/capture.out";
    if (!runToEnd(Launch{args, env, out, "/dev/null", {}}, 5000))
        return {};
    return readFile(out);
}

// What `pactl list sinks` says of the private server's sink: the latency it
// is configured to run at (the server wakes about once per such period while
// a stream plays) and its state. -1 and "" when pactl gives no answer.
struct SinkStatus {
    double configuredMs = -1;
    std::string state;
};

inline SinkStatus sinkStatus(const PulseServer &s)
{
    SinkStatus out;
    const std::string text = capture({findProgram("pactl"), "list", "sinks"}, s.clientEnv(), s.dir);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t state = line.find("State:");
        if (state != std::string::npos && out.state.empty()) {
            std::istringstream(line.substr(state + 6)) >> out.state;
            continue;
        }
        // "Latency: 0 usec, configured 500 usec"
        const size_t configured = line.find("configured ");
        if (line.find("Latency:") != std::string::npos && configured != std::string::npos)
            out.configuredMs = std::stod(line.substr(configured + 11)) / 1000.0;
    }
    return out;
}

// Waits until the sink runs (a stream is playing into it).
inline bool waitSinkRunning(const PulseServer &s, int timeoutMs)
{
    const auto t0 = Clock::now();
    while (secondsSince(t0) * 1000 < timeoutMs) {
        if (sinkStatus(s).state == "RUNNING")
            return true;
        sleepMs(50);
    }
    return false;
}

// Watches a recording grow, to tell when each of its frames reached the
// sink: frame i was rendered at about origin + i / rate. Each look at the
// file gives an upper bound on the origin (nothing can be in the file before
// it was rendered); the smallest one is kept. It is late by parec's delivery
// delay (its 10 ms fragments and the write), so sound times read from it are
// late by as much.
struct RecordingClock {
    const Recorder *recorder = nullptr;
    std::atomic<bool> running{false};
    std::thread thread;
    std::mutex lock;
    double originSec = 1e18; // since recorder->started
    size_t looks = 0;

    void start(const Recorder &r)
    {
        recorder = &r;
        running = true;
        thread = std::thread([this] {
            while (running) {
                const size_t frames = recordedFrames(*recorder);
                const double now = secondsSince(recorder->started);
                if (frames > 0) {
                    std::lock_guard<std::mutex> g(lock);
                    originSec = std::min(originSec, now - static_cast<double>(frames) / RIG_RATE);
                    ++looks;
                }
                sleepMs(2);
            }
        });
    }
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    // The monotonic time (seconds since the recorder started) of frame i.
    double timeOf(size_t frame)
    {
        std::lock_guard<std::mutex> g(lock);
        return originSec + static_cast<double>(frame) / RIG_RATE;
    }
};

// The first frame at or after `from` that is not silence; nullopt if none.
inline std::optional<size_t> firstSound(const std::vector<Frame> &rec, size_t from)
{
    for (size_t i = from; i < rec.size(); ++i)
        if (!isSilent(rec[i]))
            return i;
    return std::nullopt;
}

// Waits up to waitSec for the first sound in the recording at `recording`
// after sinceSec (seconds since the recorder started, on clock), looking
// every pollMs; its delay after sinceSec in ms, or nullopt.
inline std::optional<double> firstSoundAfter(RecordingClock &clock, const std::string &recording,
                                             double sinceSec, double waitSec = 10, int pollMs = 20)
{
    const double originSec = clock.timeOf(0);
    const auto from = static_cast<size_t>(std::max(0.0, (sinceSec - originSec) * RIG_RATE));
    const auto t0 = Clock::now();
    while (secondsSince(t0) < waitSec) {
        sleepMs(pollMs);
        const std::vector<Frame> tail = loadRaw(recording, from);
        if (const std::optional<size_t> i = firstSound(tail, 0))
            return (clock.timeOf(from + *i) - sinceSec) * 1000;
    }
    return std::nullopt;
}

} // namespace bench
