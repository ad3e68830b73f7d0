// The real program ended by a signal: Ctrl-C, a closed terminal and a
// session end each save the settings and exit normally, also while an
// error message box waits for a click.
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "rig/files.h"
#include "rig/lumeta_run.h"
#include "rig/sound.h"
#include "rig/wav.h"

namespace e2e {
namespace {

using namespace rig;

// Far more than a clean exit takes; a program that waits for a click never
// gets there.
constexpr int EXIT_LIMIT_MS = 5000;

struct SignalCase {
    int signal;
    const char *name;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

// A shell starts background jobs with SIGINT ignored, and the program keeps
// a disposition it was started with; the runs here must get the defaults.
struct DefaultDispositions {
    struct sigaction oldInt {
    }, oldHup{};
    DefaultDispositions()
    {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGINT, &dfl, &oldInt);
        sigaction(SIGHUP, &dfl, &oldHup);
    }
    ~DefaultDispositions()
    {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
    }
};

class SessionEndTest : public ::testing::TestWithParam<SignalCase> {
  protected:
    void SetUp() override
    {
        run.audio = "sim";
        ASSERT_TRUE(prepareRun(run));
    }
    void TearDown() override { finishRun(run); }

    void start(const std::string &file)
    {
        {
            DefaultDispositions defaults;
            ASSERT_GT(startLumeta(run, nullptr, file), 0);
        }
        ASSERT_TRUE(waitForInstance(run, nullptr, 10000)) << "the program did not come up";
    }

    // Sends the case's signal; the exit status, or nullopt when it stays.
    std::optional<int> signalAndWait()
    {
        kill(run.pid, GetParam().signal);
        const std::optional<int> status = waitExit(run.pid, EXIT_LIMIT_MS);
        if (status)
            run.pid = -1;
        return status;
    }

    std::string instanceSocket() const { return run.runtimeDir + "/lumeta/instance"; }

    LumetaRun run;
};

TEST_P(SessionEndTest, SavesTheMarksAndExits)
{
    const std::string file = run.dir + "/sine.wav";
    ASSERT_TRUE(writeFile(file, wavOf(sineFrames(3.0, 440))));
    writeSettings(run, false, file);
    start(file);
    // Marks set in this run exist only in memory until a save.
    ASSERT_EQ(sendToLumeta(run, nullptr, "set-from", "500"), std::optional<std::string>("0"));
    ASSERT_EQ(sendToLumeta(run, nullptr, "set-thru", "1500"), std::optional<std::string>("0"));

    const std::optional<int> status = signalAndWait();
    ASSERT_TRUE(status) << "the program did not exit after " << GetParam().name;
    EXPECT_EQ(*status, 0);
    const std::string saved = readFile(run.settingsPath());
    EXPECT_NE(saved.find("PosLeft="), std::string::npos) << saved;
    EXPECT_NE(saved.find("Path=" + file), std::string::npos) << saved;
    EXPECT_NE(saved.find("From=1F4"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Thru=5DC"), std::string::npos) << saved;
    EXPECT_FALSE(std::filesystem::exists(instanceSocket())) << "the window was not closed";
}

// The file's data chunk promises three seconds but the file ends after
// half a second: the first fill fails and an error box opens at once.
TEST_P(SessionEndTest, ClosesAnOpenErrorBoxAndExits)
{
    std::vector<uint8_t> bytes = wavOf(sineFrames(3.0, 440));
    bytes.resize(44 + RIG_RATE * RIG_FRAME_BYTES / 2);
    const std::string file = run.dir + "/broken.wav";
    ASSERT_TRUE(writeFile(file, bytes));
    writeSettings(run, false);
    start(file);
    // The open is the first message after start-up; the box follows at once.
    sleepMs(300);
    ASSERT_FALSE(waitExit(run.pid, 0)) << "the program ended on its own";

    const std::optional<int> status = signalAndWait();
    ASSERT_TRUE(status) << "the program still waits for the box after " << GetParam().name;
    EXPECT_EQ(*status, 0);
    const std::string saved = readFile(run.settingsPath());
    EXPECT_NE(saved.find("PosLeft="), std::string::npos) << saved;
    EXPECT_NE(saved.find("Path=" + file), std::string::npos) << saved;
    EXPECT_FALSE(std::filesystem::exists(instanceSocket())) << "the window was not closed";
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndTest,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
