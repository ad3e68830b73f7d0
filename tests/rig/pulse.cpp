/*
 * Starts a private sound server as a child process, points clients at it and records what its sink
 * plays. The PulseServer record holds the directory, socket path and pid that the other calls
 * build on: startPulse fills it, launch brings the server up, and clientEnv turns it into the
 * environment for the recorder, pactl and the silence player. crashPulse keeps the directory and
 * socket path so that restartPulse can launch again at the same address, whereas stopPulse removes
 * them. Recorders and silence players are separate processes, each with its own pid to end.
 */
#include "rig/pulse.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "rig/files.h"
#include "rig/sound.h"

namespace rig {
namespace {

constexpr double START_LIMIT_SEC = 10;
bool socketAnswers(const std::string &path)
{
    // Connecting is the test, not the file's existence, because a killed server leaves its socket
    // file behind. The path has to fit sun_path, 108 bytes on Linux with the terminating zero.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string format()
{
    return "--format=s16le";
}

std::string rate()
{
    // The same rate as the sink's in launch, so the recorder gets the monitor's frames without
    // resampling.
    return "--rate=" + std::to_string(RIG_RATE);
}

// Starts the server of s in its directory and waits until it answers.
bool launch(PulseServer &s)
{
    // The sink is loaded before the socket, so a client that gets through
    // finds it.
    const std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--system=false",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "--log-target=stderr",
        "--log-level=error",
        "-L",
        "module-null-sink sink_name=" + s.sinkName + " rate=" + std::to_string(RIG_RATE) +
            " format=s16le channels=2" + (s.rewinds ? "" : " norewinds=1"),
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + s.socketPath};
    // Keep it away from the user's own server, its cookie and its state.
    const EnvOverrides env = {{"HOME", s.dir + "/home"},
                              {"PULSE_RUNTIME_PATH", s.dir + "/runtime"},
                              {"PULSE_STATE_PATH", s.dir + "/state"},
                              {"XDG_CONFIG_HOME", s.dir + "/config"},
                              {"XDG_RUNTIME_DIR", s.dir + "/runtime"},
                              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    // The log is appended to, so after restartPulse it holds the output of both servers.
    s.pid = spawn(args, env, "/dev/null", s.dir + "/server.log");
    if (s.pid <= 0)
        return false;
    const auto t0 = Clock::now();
    while (secondsSince(t0) < START_LIMIT_SEC) {
        if (socketAnswers(s.socketPath))
            return true;
        // A server that has already exited will not answer any more, so the rest of the ten
        // seconds is not waited out.
        if (waitExit(s.pid, 0))
            break;
        sleepMs(20);
    }
    endProcess(s.pid);
    s.pid = -1;
    return false;
}

} // namespace

EnvOverrides PulseServer::clientEnv() const
{
    return {{"PULSE_SERVER", address()}, {"PULSE_RUNTIME_PATH", dir + "/runtime"}};
}

bool soundServerInstalled()
{
    // launch needs the first, startRecorder the second and removeSink the third.
    return !findProgram("pulseaudio").empty() && !findProgram("parec").empty() &&
           !findProgram("pactl").empty();
}

bool startPulse(PulseServer &s)
{
    s.dir = makeTempDir("lumeta-pulse");
    if (s.dir.empty())
        return false;
    // Set before launch, which both hands this path to the server and polls it.
    s.socketPath = s.dir + "/native";
    for (const char *sub : {"/home", "/runtime", "/state", "/config"})
        if (!makeDirs(s.dir + sub))
            return false;
    return launch(s);
}

void exportToThisProcess(PulseServer &s)
{
    setenv("PULSE_SERVER", s.address().c_str(), 1);
    s.exported = true;
}

void stopPulse(PulseServer &s)
{
    endProcess(s.pid);
    s.pid = -1;
    // Touches the variable only if exportToThisProcess set it for this server.
    if (s.exported)
        unsetenv("PULSE_SERVER");
    s.exported = false;
    if (!s.dir.empty())
        std::filesystem::remove_all(s.dir);
    s.dir.clear();
}

void crashPulse(PulseServer &s)
{
    // SIGKILL cannot be caught, so the server gets no chance to say goodbye to its clients or tidy
    // up.
    endProcess(s.pid, 1000, SIGKILL);
    s.pid = -1;
}

bool restartPulse(PulseServer &s)
{
    crashPulse(s);
    return launch(s);
}

bool removeSink(const PulseServer &s)
{
    Launch l;
    l.args = {"pactl", "unload-module", "module-null-sink"};
    l.env = s.clientEnv();
    // A timeout or failed start gives an empty optional, which does not equal 0 and so counts as
    // failure.
    return runToEnd(l, 5000) == 0;
}

bool startRecorder(Recorder &r, const PulseServer &s, const std::string &path)
{
    r.path = path;
    // Taken before the spawn, so it precedes the first recorded frame by at least parec's start-up
    // time.
    r.started = Clock::now();
    r.pid =
        spawn({"parec", "-d", s.sinkName + ".monitor", "--raw", format(), rate(), "--channels=2",
               "--latency-msec=" + std::to_string(r.latencyMs), "--file-format=raw"},
              s.clientEnv(), path, s.dir + "/parec.log");
    return r.pid > 0;
}

void stopRecorder(Recorder &r)
{
    endProcess(r.pid);
    r.pid = -1;
}

size_t recordedFrames(const Recorder &r)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(r.path, ec);
    // The division drops a frame still being written: 4098 bytes count as 1024 frames. A file that
    // does not exist yet counts as 0.
    return ec ? 0 : static_cast<size_t>(size / RIG_FRAME_BYTES);
}

pid_t startSilenceKeeper(const PulseServer &s)
{
    // /dev/zero never runs out, so this plays until the caller ends the returned pid; the
    // PulseServer does not keep it.
    return spawn({"pacat", "--playback", "--raw", format(), rate(), "--channels=2",
                  "--latency-msec=20", "/dev/zero"},
                 s.clientEnv());
}

} // namespace rig
