// The rig the end-to-end tests and the benchmarks run the real program in: a
// private PulseAudio with a null sink, a recorder on the sink's monitor, and
// the `lumeta` process with its own runtime and settings directories.
// Header-only so the benchmarks use the same rig as the tests.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace e2e {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline std::string findProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

inline bool soundServerInstalled()
{
    return !findProgram("pulseaudio").empty() && !findProgram("parec").empty();
}

inline std::string makeDir(const std::string &prefix)
{
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        return {};
    chmod(templ.c_str(), 0700);
    return templ;
}

// The environment of this process with some variables replaced.
using EnvOverrides = std::map<std::string, std::string>;

inline std::vector<std::string> environmentWith(const EnvOverrides &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!overrides.count(key))
            env.push_back(entry);
    }
    for (const auto &[k, v] : overrides)
        env.push_back(k + "=" + v);
    return env;
}

// Starts argv[0] (a path) with the environment given; stdout and stderr go to
// the files named (or /dev/null). Returns the pid, or -1.
inline pid_t spawn(const std::vector<std::string> &args, const EnvOverrides &overrides,
                   const std::string &outPath = "/dev/null",
                   const std::string &errPath = "/dev/null")
{
    std::vector<std::string> env = environmentWith(overrides);
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to timeoutMs for pid to end; its exit status, or nullopt.
inline std::optional<int> waitExit(pid_t pid, int timeoutMs)
{
    const auto t0 = Clock::now();
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 || secondsSince(t0) * 1000 > timeoutMs)
            return std::nullopt;
        sleepMs(5);
    }
}

// Ends pid with SIGTERM, or SIGKILL when it does not go; its exit status.
inline std::optional<int> endProcess(pid_t pid, int graceMs = 5000)
{
    if (pid <= 0)
        return std::nullopt;
    kill(pid, SIGTERM);
    std::optional<int> status = waitExit(pid, graceMs);
    if (!status) {
        kill(pid, SIGKILL);
        waitExit(pid, 2000);
    }
    return status;
}

inline bool socketAnswers(const std::string &path)
{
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

// A private PulseAudio whose only sink is a null sink ("e2e") at 44.1 kHz
// 16-bit stereo, so what the program plays reaches the monitor unchanged.
struct PulseServer {
    std::string dir;
    std::string socketPath;
    pid_t pid = -1;

    std::string serverAddress() const { return "unix:" + socketPath; }
    EnvOverrides clientEnv() const
    {
        return {{"PULSE_SERVER", serverAddress()}, {"PULSE_RUNTIME_PATH", dir}};
    }
};

inline bool startPulse(PulseServer &s)
{
    s.dir = makeDir("lumeta-pulse");
    if (s.dir.empty())
        return false;
    s.socketPath = s.dir + "/native";
    const std::vector<std::string> args = {
        findProgram("pulseaudio"),
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--log-target=stderr",
        "--log-level=error",
        "-L",
        "module-native-protocol-unix socket=" + s.socketPath + " auth-anonymous=1",
        "-L",
        "module-null-sink sink_name=e2e rate=44100 channels=2 format=s16le"};
    // Keep it away from the user's own server, its cookie and its state.
    const EnvOverrides env = {{"PULSE_RUNTIME_PATH", s.dir},
                              {"PULSE_STATE_PATH", s.dir},
                              {"HOME", s.dir},
                              {"XDG_CONFIG_HOME", s.dir},
                              {"XDG_RUNTIME_DIR", s.dir},
                              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    s.pid = spawn(args, env, "/dev/null", s.dir + "/server.log");
    if (s.pid < 0)
        return false;
    const auto t0 = Clock::now();
    while (secondsSince(t0) < 10) {
        if (socketAnswers(s.socketPath))
            return true;
        if (waitExit(s.pid, 0))
            break;
        sleepMs(20);
    }
    endProcess(s.pid);
    s.pid = -1;
    return false;
}

inline void stopPulse(PulseServer &s)
{
    endProcess(s.pid);
    s.pid = -1;
    if (!s.dir.empty())
        std::filesystem::remove_all(s.dir);
}

// parec on the null sink's monitor, writing raw s16le stereo to a file.
struct Recorder {
    std::string path;
    pid_t pid = -1;
    Clock::time_point started;
};

inline bool startRecorder(Recorder &r, const PulseServer &s, const std::string &path)
{
    r.path = path;
    r.started = Clock::now();
    r.pid = spawn({findProgram("parec"), "-d", "e2e.monitor", "--raw", "--format=s16le",
                   "--rate=44100", "--channels=2", "--latency-msec=10", "--file-format=raw"},
                  s.clientEnv(), path, s.dir + "/parec.log");
    return r.pid > 0;
}

inline void stopRecorder(Recorder &r)
{
    endProcess(r.pid);
    r.pid = -1;
}

inline size_t recordedFrames(const Recorder &r)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(r.path, ec);
    return ec ? 0 : static_cast<size_t>(size / 4);
}

// pacat playing silence, so the null sink keeps running at a short latency
// instead of waking up late for the first stream.
inline pid_t startSilenceKeeper(const PulseServer &s)
{
    return spawn({findProgram("pacat"), "--playback", "--raw", "--format=s16le", "--rate=44100",
                  "--channels=2", "--latency-msec=20", "/dev/zero"},
                 s.clientEnv());
}

// One run of the program: private runtime and settings directories.
struct LumetaRun {
    std::string dir;
    std::string runtimeDir;
    std::string configDir;
    std::string audio = "pulse";
    std::string qpa = "offscreen"; // or "xcb" with display set
    std::string display;
    pid_t pid = -1;

    std::string settingsPath() const { return configDir + "/lumeta/Lumeta.ini"; }
};

inline bool prepareRun(LumetaRun &run)
{
    run.dir = makeDir("lumeta-e2e");
    if (run.dir.empty())
        return false;
    run.runtimeDir = run.dir + "/runtime";
    run.configDir = run.dir + "/config";
    std::filesystem::create_directories(run.configDir + "/lumeta");
    std::filesystem::create_directories(run.runtimeDir);
    chmod(run.runtimeDir.c_str(), 0700);
    return true;
}

inline EnvOverrides runEnv(const LumetaRun &run, const PulseServer *server)
{
    EnvOverrides env = {{"XDG_RUNTIME_DIR", run.runtimeDir},
                        {"XDG_CONFIG_HOME", run.configDir},
                        {"LUMETA_AUDIO", run.audio}};
    env["QT_QPA_PLATFORM"] = run.qpa;
    if (!run.display.empty())
        env["DISPLAY"] = run.display;
    if (server)
        for (const auto &[k, v] : server->clientEnv())
            env[k] = v;
    return env;
}

// The settings a run starts with: Auto Repeat as given, and one remembered
// file with its marks (ms) and speed (%), at full volume.
inline void writeSettings(const LumetaRun &run, bool repeat, const std::string &file = {},
                          uint32_t fromMs = 0, uint32_t thruMs = 0, unsigned speed = 100)
{
    std::ofstream out(run.settingsPath());
    out << "[Lumeta]\nRepeat=" << (repeat ? 1 : 0) << "\n";
    if (!file.empty()) {
        char marks[64];
        std::snprintf(marks, sizeof marks, "From=%X\nThru=%X\n", fromMs, thruMs);
        out << "[File0]\nPath=" << file << "\n"
            << marks << "Speed=" << speed << "\nOther=0\nVolume=FFFFFFFF\n";
    }
}

inline std::string lumetaBinary()
{
    const char *override = std::getenv("LUMETA_BIN");
    return override ? override : LUMETA_BINARY;
}

inline pid_t startLumeta(LumetaRun &run, const PulseServer *server, const std::string &file)
{
    std::vector<std::string> args = {lumetaBinary()};
    if (!file.empty())
        args.push_back(file);
    run.pid = spawn(args, runEnv(run, server), "/dev/null", run.dir + "/lumeta.log");
    return run.pid;
}

// `lumeta --send NAME [VALUE]` against the run; its printed answer, or
// nullopt when no instance answered.
inline std::optional<std::string> sendToLumeta(const LumetaRun &run, const PulseServer *server,
                                               const std::string &name,
                                               const std::string &value = {})
{
    std::vector<std::string> args = {lumetaBinary(), "--send", name};
    if (!value.empty())
        args.push_back(value);
    const std::string out = run.dir + "/send.out";
    const pid_t pid = spawn(args, runEnv(run, server), out, run.dir + "/send.log");
    const std::optional<int> status = pid > 0 ? waitExit(pid, 5000) : std::nullopt;
    if (!status) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitExit(pid, 1000);
        }
        return std::nullopt;
    }
    if (*status != 0)
        return std::nullopt;
    std::ifstream in(out);
    std::string answer;
    std::getline(in, answer);
    return answer;
}

// Polls until the instance answers get-length; false after timeoutMs.
inline bool waitForInstance(const LumetaRun &run, const PulseServer *server, int timeoutMs)
{
    const auto t0 = Clock::now();
    while (secondsSince(t0) * 1000 < timeoutMs) {
        if (sendToLumeta(run, server, "get-length"))
            return true;
        if (run.pid > 0 && waitExit(run.pid, 0))
            return false;
        sleepMs(20);
    }
    return false;
}

inline void finishRun(LumetaRun &run)
{
    if (run.pid > 0)
        endProcess(run.pid);
    run.pid = -1;
    if (!run.dir.empty() && !std::getenv("LUMETA_E2E_KEEP"))
        std::filesystem::remove_all(run.dir);
}

inline std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace e2e
