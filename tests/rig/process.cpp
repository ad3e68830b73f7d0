/*
 * Starts child processes with redirected output and an adjusted environment, and collects their
 * exit. The spawn functions return a pid that waitExit polls; endProcess and runToEnd build on
 * both and fall back to SIGKILL when the time is up. An exit status can be collected only once, so
 * whoever gets it should treat the pid as gone.
 */
#include "rig/process.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace rig {

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string findProgram(const std::string &name)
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

namespace {

std::vector<std::string> environmentWith(const EnvOverrides &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        // Inherited entries with an overridden name are left out, so the child does not get the
        // same variable twice.
        if (!overrides.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto &[k, v] : overrides)
        env.push_back(k + "=" + v);
    return env;
}

} // namespace

pid_t spawn(const Launch &launch)
{
    if (launch.args.empty())
        return -1;
    std::vector<std::string> env = environmentWith(launch.env);
    std::vector<char *> argv, envp;
    for (const std::string &a : launch.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The pointers lead into the strings of env, so they are taken only once env is complete, and
    // it has to live until the spawn.
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added, so relative output paths are resolved inside workDir.
    if (!launch.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, launch.workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, launch.outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Errors are appended, so launches that share a log keep the earlier output, while the
    // standard output file starts empty each time.
    posix_spawn_file_actions_addopen(&actions, 2, launch.errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t spawn(const std::vector<std::string> &args, const EnvOverrides &env,
            const std::string &outPath, const std::string &errPath)
{
    return spawn(Launch{args, env, outPath, errPath, {}});
}

std::optional<int> waitExit(pid_t pid, int timeoutMs)
{
    const auto t0 = Clock::now();
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL, 9, gives
        // 137.
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A negative result means there is no such child to wait for, for example because it was
        // already collected. Callers get the same nullopt as for one still running.
        if (r < 0 || secondsSince(t0) * 1000 > timeoutMs)
            return std::nullopt;
        sleepMs(5);
    }
}

std::optional<int> endProcess(pid_t pid, int graceMs, int sig)
{
    // kill takes 0 and negative numbers as process groups, and -1 as every process it may signal.
    if (pid <= 0)
        return std::nullopt;
    kill(pid, sig);
    std::optional<int> status = waitExit(pid, graceMs);
    if (!status) {
        kill(pid, SIGKILL);
        // Collects the killed child so it does not stay a zombie. Its status is not passed on:
        // nullopt tells the caller that the grace period was not enough.
        waitExit(pid, 2000);
    }
    return status;
}

std::optional<int> runToEnd(const Launch &launch, int timeoutMs)
{
    const pid_t pid = spawn(launch);
    if (pid <= 0)
        return std::nullopt;
    const std::optional<int> status = waitExit(pid, timeoutMs);
    if (!status) {
        kill(pid, SIGKILL);
        waitExit(pid, 2000);
    }
    return status;
}

} // namespace rig
