/*
 * Runs the real program as a child process and talks to it from a test. A LumetaRun carries the
 * private paths and the pid through the calls: prepareRun fills in the directories, writeSettings
 * puts the settings file there, startLumeta records the pid, and finishRun ends the process and
 * clears up. Questions go by two routes: sendToLumeta starts a second process with the run's
 * environment, while askLumeta and postPlayPause call the instance code in this process with
 * XDG_RUNTIME_DIR switched for the moment. Settings belong before the start, and waitForInstance
 * between the start and the first question.
 */
#include "rig/lumeta_run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/instance/instance.h"
#include "res/messages.h"
#include "rig/files.h"

namespace rig {

std::string lumetaBinary()
{
    const char *override = std::getenv("LUMETA_BIN");
    return override ? override : LUMETA_BINARY;
}

bool prepareRun(LumetaRun &run)
{
    run.dir = makeTempDir("lumeta-e2e");
    if (run.dir.empty())
        return false;
    run.runtimeDir = run.dir + "/runtime";
    run.configDir = run.dir + "/config";
    // writeSettings opens its file in this lumeta directory, and an ofstream does not create
    // missing directories.
    return makeDirs(run.configDir + "/lumeta") && makeDirs(run.runtimeDir);
}

EnvOverrides runEnv(const LumetaRun &run, const PulseServer *server)
{
    EnvOverrides env = {{"XDG_RUNTIME_DIR", run.runtimeDir},
                        {"XDG_CONFIG_HOME", run.configDir},
                        {"XDG_CACHE_HOME", run.dir + "/cache"},
                        {"LUMETA_AUDIO", run.audio}};
    env["QT_QPA_PLATFORM"] = run.qpa;
    // Set even when empty, so the tester's own bus address is replaced and not inherited; DISPLAY
    // below is left as inherited when none is given.
    env["DBUS_SESSION_BUS_ADDRESS"] = run.sessionBus;
    if (!run.display.empty())
        env["DISPLAY"] = run.display;
    if (server)
        for (const auto &[k, v] : server->clientEnv())
            env[k] = v;
    return env;
}

void writeSettings(const LumetaRun &run, bool repeat, const std::string &file, uint32_t fromMs,
                   uint32_t thruMs, unsigned speed, bool keepPitch)
{
    std::ofstream out(run.settingsPath());
    out << "[Lumeta]\nRepeat=" << (repeat ? 1 : 0) << "\nKeepPitch=" << (keepPitch ? 1 : 0) << "\n";
    if (!file.empty()) {
        char marks[64];
        // The marks are written in hexadecimal and the speed in decimal: 1500 ms and 4000 ms
        // become From=5DC and Thru=FA0.
        std::snprintf(marks, sizeof marks, "From=%X\nThru=%X\n", fromMs, thruMs);
        out << "[File0]\nPath=" << file << "\n"
            << marks << "Speed=" << speed << "\nOther=0\nVolume=FFFFFFFF\n";
    }
}

pid_t startLumeta(LumetaRun &run, const PulseServer *server, const std::string &file)
{
    std::vector<std::string> args = {lumetaBinary()};
    if (!file.empty())
        args.push_back(file);
    run.pid = spawn(args, runEnv(run, server), "/dev/null", run.dir + "/lumeta.log");
    return run.pid;
}

std::optional<std::string> sendToLumeta(const LumetaRun &run, const PulseServer *server,
                                        const std::string &name, const std::string &value)
{
    std::vector<std::string> args = {lumetaBinary(), "--send", name};
    if (!value.empty())
        args.push_back(value);
    const std::string out = run.dir + "/send.out";
    const std::optional<int> status =
        runToEnd(Launch{args, runEnv(run, server), out, run.dir + "/send.log", {}}, 5000);
    // An empty optional also differs from 0, so a failed start, a timeout and a non-zero exit all
    // give nullopt. A run that prints nothing but exits with 0 gives an empty string instead.
    if (status != 0)
        return std::nullopt;
    std::ifstream in(out);
    std::string answer;
    std::getline(in, answer);
    return answer;
}

bool waitForInstance(const LumetaRun &run, const PulseServer *server, int timeoutMs)
{
    const auto t0 = Clock::now();
    while (secondsSince(t0) * 1000 < timeoutMs) {
        if (sendToLumeta(run, server, "get-length"))
            return true;
        // A zero timeout just looks whether the process has ended, so a program that dies during
        // start-up ends the wait early.
        if (run.pid > 0 && waitExit(run.pid, 0))
            return false;
        sleepMs(20);
    }
    return false;
}

namespace {
// The instance's socket lives in the run's runtime directory; the calls look
// for it through XDG_RUNTIME_DIR, which is the test's own meanwhile.
template <typename F> auto inRunRuntime(const LumetaRun &run, F call)
{
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer getenv returned; afterwards old
    // merely tells whether the variable was set, so that an unset one is not left behind as empty.
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", run.runtimeDir.c_str(), 1);
    auto result = call();
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    return result;
}
} // namespace

bool postPlayPause(const LumetaRun &run)
{
    instance::Request r;
    r.kind = instance::RequestKind::Post;
    r.message = WM_COMMAND;
    r.wParam = CMD_PLAY;
    return inRunRuntime(run, [&] { return instance::postToRunningInstance(r); });
}

std::optional<int32_t> askLumeta(const LumetaRun &run, UINT message, uint32_t wParam,
                                 int32_t lParam)
{
    instance::Request r;
    r.kind = instance::RequestKind::Send;
    r.message = message;
    r.wParam = wParam;
    r.lParam = lParam;
    return inRunRuntime(run, [&] { return instance::sendToRunningInstance(r, 5000); });
}

void finishRun(LumetaRun &run)
{
    // The process goes first, since its log and settings lie in the directory removed below.
    if (run.pid > 0)
        endProcess(run.pid);
    run.pid = -1;
    if (!run.dir.empty() && !std::getenv("LUMETA_E2E_KEEP"))
        std::filesystem::remove_all(run.dir);
}

} // namespace rig
