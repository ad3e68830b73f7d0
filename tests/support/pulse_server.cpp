// Starting and stopping a private PulseAudio server and a recorder.
#include "tests/support/pulse_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace pulsetest
{
namespace
{

constexpr int START_TRIES = 100; // 10 s in 100 ms steps

bool onPath(const char *tool)
{
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs argv with stdout to outPath (or the log) and stderr to the log, with
// the server's private directories in its environment.
pid_t spawn(const PulseServer &s, const std::vector<std::string> &argv, const std::string &outPath)
{
    const pid_t pid = fork();
    // The parent leaves here, and so does a failed fork with -1, which is why callers test for a
    // pid above zero.
    if (pid != 0)
        return pid;
    const std::string log = s.dir + "/log";
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int out =
        outPath.empty() ? err : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0)
        dup2(err, 2);
    if (out >= 0)
        dup2(out, 1);
    setenv("HOME", (s.dir + "/home").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (s.dir + "/runtime").c_str(), 1);
    setenv("PULSE_STATE_PATH", (s.dir + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s.dir + "/config").c_str(), 1);
    // execvp wants a null-terminated array of writable pointers; these point into argv's strings,
    // which stay alive until the program is replaced.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit leaves the exit handlers and stdio buffers inherited
    // from the test process untouched.
    _exit(127);
}

// Sends sig, polls for about a second (50 times 20 ms), then falls back to SIGKILL and a blocking
// wait, so the child does not stay behind as a zombie. pid goes back to 0, which makes a second
// call do nothing; the guard also keeps kill from getting 0 or -1, which address many processes at
// once.
void end(pid_t &pid, int sig)
{
    if (pid <= 0)
        return;
    kill(pid, sig);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

} // namespace

bool available()
{
    return onPath("pulseaudio") && onPath("parec") && onPath("pactl");
}

namespace
{

// Starts the server of s in its directory and waits until it answers.
bool launch(PulseServer &s)
{
    const std::string rate = std::to_string(s.sampleRate);
    // --daemonize=no keeps the server in the process that was forked, so s.server is the pid end()
    // has to signal.
    s.server = spawn(
        s,
        {"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
         "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + s.dir + "/native", "-L",
         "module-null-sink sink_name=" + s.sinkName + " rate=" + rate + " format=s16le channels=2"},
        "");
    if (s.server <= 0)
        return false;
    // A running process is not enough: the loop waits until a client gets an answer through the
    // socket.
    const std::string probe = "pactl -s '" + s.address + "' info >/dev/null 2>&1";
    for (int i = 0; i < START_TRIES; ++i) {
        if (std::system(probe.c_str()) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    end(s.server, SIGTERM);
    return false;
}

} // namespace

bool start(uint32_t sampleRate, PulseServer *out)
{
    PulseServer &s = *out;
    s.dir = testenv::makeTempDir();
    s.sampleRate = sampleRate;
    s.sinkName = "lumeta_test";
    s.address = "unix:" + s.dir + "/native";
    for (const char *sub : {"/home", "/runtime", "/state", "/config"})
        std::system(("mkdir -p '" + s.dir + sub + "'").c_str());
    if (!launch(s))
        return false;
    // Set only after the server has answered, so a failed start leaves the variable as it was.
    setenv("PULSE_SERVER", s.address.c_str(), 1);
    return true;
}

void crash(PulseServer &s)
{
    // SIGKILL cannot be caught, so the server gets no chance to tidy up.
    end(s.server, SIGKILL);
    end(s.recorder, SIGINT);
}

bool restart(PulseServer &s)
{
    crash(s);
    // The directory and address in s are reused, so the PULSE_SERVER set by start still holds.
    return launch(s);
}

bool removeSink(const PulseServer &s)
{
    const std::string cmd =
        "pactl -s '" + s.address + "' unload-module module-null-sink >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool startRecording(PulseServer &s, const std::string &path)
{
    s.recorder = spawn(s,
                       {"parec", "-s", s.address, "-d", s.sinkName + ".monitor", "--format=s16le",
                        "--rate=" + std::to_string(s.sampleRate), "--channels=2",
                        "--latency-msec=20", "--raw"},
                       path);
    return s.recorder > 0;
}

void stopRecording(PulseServer &s)
{
    // An interrupt lets parec finish by itself, and end() waits for it to exit.
    end(s.recorder, SIGINT);
}

void stop(PulseServer &s)
{
    // The recorder goes first, while the server it reads from is still there.
    stopRecording(s);
    end(s.server, SIGTERM);
    unsetenv("PULSE_SERVER");
}

} // namespace pulsetest
