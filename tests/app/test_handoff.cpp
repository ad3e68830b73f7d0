// Two real processes: a running instance of the program and second starts
// of it, with and without a file, and `lumeta --send` requests to it.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/frame.h"
#include "platform/instance/instance.h"
#include "res/messages.h"
#include "rig/process.h"
#include "rig/wav.h"
#include "tests/support/test_env.h"

namespace {

// Generous: only to keep a hung process from hanging the test run.
constexpr int PROCESS_LIMIT_MS = 30000;

struct Finished {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The program started from dir (or this directory) with args; the
// environment (private runtime and settings directories, simulated audio,
// offscreen windows) is inherited.
rig::Launch lumeta(const std::vector<std::string> &args, const std::string &dir)
{
    rig::Launch launch;
    launch.args = {LUMETA_BINARY};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.workDir = dir;
    return launch;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &dir)
{
    return rig::spawn(lumeta(args, dir));
}

// Runs the program to its end.
Finished runLumeta(const std::vector<std::string> &args, const std::string &dir = {})
{
    const std::string outDir = testenv::makeTempDir();
    rig::Launch launch = lumeta(args, dir);
    launch.outPath = outDir + "/out";
    launch.errPath = outDir + "/err";
    Finished run;
    run.exitCode = rig::runToEnd(launch, PROCESS_LIMIT_MS).value_or(-1);
    run.out = testenv::readFile(launch.outPath);
    run.err = testenv::readFile(launch.errPath);
    std::filesystem::remove_all(outDir);
    return run;
}

// A second and a half of a 440 Hz sine, 16-bit mono PCM at 22050 Hz.
void writeSineWav(const std::string &path)
{
    constexpr uint32_t RATE = 22050;
    constexpr uint32_t FRAMES = RATE * 3 / 2;
    std::vector<uint8_t> data;
    data.reserve(FRAMES * 2);
    for (uint32_t i = 0; i < FRAMES; ++i) {
        const auto v =
            static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / RATE)));
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
    }
    testenv::writeFile(path, rig::buildWav(rig::pcm16(RATE, 1), data));
}

// Ends a started instance; true once it has been reaped.
bool stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    return waitpid(pid, nullptr, 0) == pid;
}

class Handoff : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = testenv::makeTempDir();
        const std::string runtime = dir + "/runtime";
        // Modes given whatever the umask (users run with strict ones).
        for (const std::string &d : {dir, runtime, dir + "/config", dir + "/media"}) {
            mkdir(d.c_str(), 0700);
            chmod(d.c_str(), 0700);
        }
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        wav = dir + "/media/tone.wav";
        writeSineWav(wav);
    }
    void TearDown() override
    {
        stopFirst();
        setenv("XDG_RUNTIME_DIR", testenv::runtimeDir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", testenv::configDir.c_str(), 1);
    }

    // The first instance, started from its own directory with no file.
    void startFirst(const std::vector<std::string> &args = {})
    {
        first = spawn(args, dir);
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(PROCESS_LIMIT_MS);
        while (!instance::runningInstanceExists()) {
            ASSERT_TRUE(firstRuns()) << "the first instance ended";
            ASSERT_LT(std::chrono::steady_clock::now(), limit)
                << "the first instance never listened";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void stopFirst()
    {
        if (first > 0 && stop(first))
            first = -1;
    }
    bool firstRuns()
    {
        if (first > 0 && waitpid(first, nullptr, WNOHANG) != 0)
            first = -1; // ended (and reaped): nothing left to stop
        return first > 0;
    }

    Finished remote(const std::vector<std::string> &request)
    {
        std::vector<std::string> args{"--send"};
        args.insert(args.end(), request.begin(), request.end());
        return runLumeta(args);
    }
    std::string length() { return remote({"get-length"}).out; }

    std::string dir;
    std::string wav;
    pid_t first = -1;
};

// Raw bytes to the running instance; true when it closed without answering.
bool refusedRaw(const std::vector<uint8_t> &bytes)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, instance::socketPath().c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return false;
    }
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char c;
    const bool refused =
        poll(&p, 1, PROCESS_LIMIT_MS) == 1 && (recv(fd, &c, 1, 0) == 0 || errno == ECONNRESET);
    close(fd);
    return refused;
}

} // namespace

TEST_F(Handoff, WithoutARunningInstanceSendReportsIt)
{
    const Finished r = remote({"get-length"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
}

TEST_F(Handoff, SendRefusesBadUsageBeforeLookingForAnInstance)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"get-volume"},
        {"get-length", "1"},
        {"get-position", "5"},
        {"set-position"},
        {"set-from", "12x"},
        {"set-thru", ""},
        {"set-thru", "99999999999"},
        {"set-speed", "-5"},
        {"set-repeat", "1", "2"},
    };
    for (const auto &c : cases) {
        const Finished r = remote(c);
        EXPECT_EQ(r.exitCode, 2) << (c.empty() ? "(nothing)" : c[0]);
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(Handoff, SecondStartWithoutAFileEndsAndLeavesTheFirstRunning)
{
    startFirst();
    const Finished second = runLumeta({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(firstRuns());
    EXPECT_EQ(length(), "0\n");
}

TEST_F(Handoff, SecondStartWithAFileHasTheFirstOpenIt)
{
    startFirst();
    // A relative name is made whole by the second start, whose directory the
    // first does not share.
    const Finished second = runLumeta({"tone.wav"}, dir + "/media");
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(firstRuns());
    EXPECT_EQ(length(), "1500\n");

    // Values reach the instance in the slots it reads them from.
    EXPECT_EQ(remote({"set-position", "1000"}).out, "0\n");
    EXPECT_EQ(remote({"set-position", "1501"}).out, "1\n");
    EXPECT_EQ(remote({"set-from", "-1"}).out, "1\n");
    EXPECT_EQ(remote({"set-repeat", "1"}).out, "0\n");
    EXPECT_EQ(remote({"set-repeat", "2"}).out, "1\n");

    // A file that cannot be opened leaves nothing open and nothing playing.
    const Finished missing = runLumeta({dir + "/media/missing.wav"});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_TRUE(firstRuns());
    EXPECT_EQ(length(), "0\n");
}

TEST_F(Handoff, OversizedNamesAndMalformedRequestsDoNoHarm)
{
    startFirst();
    const Finished tooLong = runLumeta({"/" + std::string(FILE_NAME_SIZE, 'n') + ".wav"});
    EXPECT_EQ(tooLong.exitCode, 0);
    EXPECT_NE(tooLong.err.find("too long"), std::string::npos) << tooLong.err;

    instance::Request r;
    r.message = UM_HANDOFF_FILE;
    r.payload = wav;
    r.wParam = static_cast<uint32_t>(wav.size());
    std::vector<uint8_t> badMagic = instance::encodeRequest(r);
    badMagic[0] ^= 0xFF;
    EXPECT_TRUE(refusedRaw(badMagic));
    std::vector<uint8_t> oversized = instance::encodeRequest(r);
    const uint32_t tooMuch = instance::MAX_PAYLOAD + 1;
    std::memcpy(&oversized[20], &tooMuch, 4);
    oversized.resize(instance::FRAME_HEADER_SIZE + tooMuch, 'n');
    EXPECT_TRUE(refusedRaw(oversized));
    // A message the program sends itself is not taken from outside.
    instance::Request internal;
    internal.message = UM_OPEN_CURRENT;
    internal.lParam = OPEN_SHOW_ERRORS;
    EXPECT_TRUE(refusedRaw(instance::encodeRequest(internal)));

    EXPECT_TRUE(firstRuns());
    EXPECT_EQ(length(), "0\n");
    EXPECT_EQ(runLumeta({wav}).exitCode, 0);
    EXPECT_EQ(length(), "1500\n");
}

// A start without a file reopens the file of recent entry 0, else entry 1;
// the entries after them are never tried.
TEST_F(Handoff, StartWithoutAFileReopensTheLastFileThatStillExists)
{
    const std::string gone = dir + "/media/gone.wav";
    const std::string settingsDir = dir + "/config/lumeta";
    mkdir(settingsDir.c_str(), 0700);
    chmod(settingsDir.c_str(), 0700);
    struct Case {
        std::string entry0, entry1, entry2;
        const char *length;
    } cases[] = {
        {gone, wav, "", "1500\n"},
        {wav, gone, "", "1500\n"},
        {gone, gone, wav, "0\n"},
    };
    for (const Case &c : cases) {
        std::string ini = "[Lumeta]\nPosLeft=0\n";
        const std::string *entries[] = {&c.entry0, &c.entry1, &c.entry2};
        for (int i = 0; i < 3; ++i)
            if (!entries[i]->empty())
                ini += "[File" + std::to_string(i) + "]\nPath=" + *entries[i] + "\n";
        // A new file: the last one may be read-only under a strict umask.
        std::remove((settingsDir + "/Lumeta.ini").c_str());
        testenv::writeFile(settingsDir + "/Lumeta.ini", ini);
        startFirst();
        EXPECT_EQ(length(), c.length) << c.entry0 << " / " << c.entry1;
        kill(first, SIGTERM);
        waitpid(first, nullptr, 0);
        first = -1;
    }
}

// Both starts find no instance at first; the claim decides between them, and
// the one that loses hands over as any second start does.
TEST_F(Handoff, TwoStartsAtTheSameMomentLeaveOneInstance)
{
    const std::string ini = dir + "/config/lumeta/Lumeta.ini";
    for (int round = 0; round < 5; ++round) {
        // Nothing to reopen: an open file comes from the start that names it.
        std::remove(ini.c_str());
        const std::vector<std::string> withFile{wav}, withoutFile{};
        const bool fileFirst = round % 2 == 0;
        pid_t a = spawn(fileFirst ? withFile : withoutFile, dir);
        pid_t b = spawn(fileFirst ? withoutFile : withFile, dir);
        // The loser ends once it has handed over; the winner stays.
        int status = 0;
        pid_t ended = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (ended == 0 && std::chrono::steady_clock::now() < limit) {
            ended = waitpid(-1, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(ended == a || ended == b) << "round " << round << ": both starts still run";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        first = ended == a ? b : a;
        EXPECT_TRUE(firstRuns()) << "round " << round;
        // The winner has the file open, its own or the one handed to it.
        std::string got;
        for (int i = 0; i < 100 && (got = length()) != "1500\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(got, "1500\n") << "round " << round;
        stopFirst();
    }
}

// --help and --version answer at once, instance or none, and hand nothing
// over; nothing of the window system is needed for them.
TEST_F(Handoff, HelpAndVersionAnswerThemselves)
{
    for (bool running : {false, true}) {
        if (running)
            startFirst();
        const Finished version = runLumeta({"--version"});
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, "lumeta " LUMETA_VERSION "\n");
        const Finished help = runLumeta({"--help"});
        EXPECT_EQ(help.exitCode, 0) << help.err;
        for (const char *line : {"usage: lumeta [FILE]\n", "lumeta --send set-speed PERCENT\n",
                                 "lumeta --help\n", "lumeta --version\n"})
            EXPECT_NE(help.out.find(line), std::string::npos) << line << " in:\n" << help.out;
        EXPECT_TRUE(version.err.empty() && help.err.empty()) << version.err << help.err;
        // No start claimed the instance, and none was handed a file.
        EXPECT_EQ(instance::runningInstanceExists(), running);
        if (running) {
            EXPECT_TRUE(firstRuns());
            EXPECT_EQ(length(), "0\n");
        }
    }
}

// Qt's own options, and ours with more words after them, are words of a
// file name here; one word keeps its spaces.
TEST_F(Handoff, WordsLikeQtOptionsAreAFileName)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-platform", "x.wav"}, {"-reverse"},       {"--help", "x.wav"}, {"--version", "2"},
        {"./--help"},           {"my", "song.wav"}, {"two  spaces.wav"}, {" lead and trail "},
    };
    for (const auto &words : cases) {
        std::string name;
        for (const std::string &w : words)
            name += (name.empty() ? "" : " ") + w;
        std::filesystem::copy_file(wav, dir + "/" + name);
        startFirst(words);
        ASSERT_TRUE(firstRuns()) << name;
        std::string got;
        for (int i = 0; i < 100 && (got = length()) != "1500\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(got, "1500\n") << name;
        stopFirst();
    }
}

TEST_F(Handoff, AMissingRelativeNameIsNotLookedUpInTheRunningInstancesFolder)
{
    // Same name, in the first instance's folder only.
    std::filesystem::copy_file(wav, dir + "/missing.wav");
    startFirst();
    const Finished second = runLumeta({"missing.wav"}, dir + "/media");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(firstRuns());
    EXPECT_EQ(length(), "0\n");
}
