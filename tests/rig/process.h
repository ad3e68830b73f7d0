// Starting and ending other programs: the one way the tests and benchmarks
// run a process, and the clock they wait by.
#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace rig {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0);
void sleepMs(int ms);

// The full name of an executable on PATH; empty when there is none.
std::string findProgram(const std::string &name);

// The environment of this process with some variables replaced.
using EnvOverrides = std::map<std::string, std::string>;

struct Launch {
    std::vector<std::string> args; // args[0]: a path, or a name looked up on PATH
    EnvOverrides env;
    std::string outPath = "/dev/null"; // stdout, truncated first
    std::string errPath = "/dev/null"; // stderr, appended to
    std::string workDir;               // empty: this process's own
};

// Starts the program with stdin from /dev/null; its pid, or -1.
pid_t spawn(const Launch &launch);
pid_t spawn(const std::vector<std::string> &args, const EnvOverrides &env,
            const std::string &outPath = "/dev/null", const std::string &errPath = "/dev/null");

// Waits up to timeoutMs for pid to end: its exit code, 128 + the signal
// that ended it, or nullopt when it still runs.
std::optional<int> waitExit(pid_t pid, int timeoutMs);
// Ends pid with sig, or SIGKILL when it has not gone after graceMs; its exit
// status, or nullopt when it had to be killed.
std::optional<int> endProcess(pid_t pid, int graceMs = 5000, int sig = SIGTERM);
// Runs a program to its end: its exit status, or nullopt when it could not
// start or was killed after timeoutMs.
std::optional<int> runToEnd(const Launch &launch, int timeoutMs);

} // namespace rig
