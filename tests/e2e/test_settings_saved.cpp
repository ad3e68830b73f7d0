// The real program killed without warning (kill -9, a crash, a power cut)
// keeps what the user changed more than a second before.
#include <csignal>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rig/files.h"
#include "rig/lumeta_run.h"
#include "rig/sound.h"
#include "rig/wav.h"

namespace e2e {
namespace {

using namespace rig;

// A change reaches the file within a second; the rest is slack for a loaded
// machine.
constexpr int SAVED_WITHIN_MS = 1200;

class KilledRunTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        run.audio = "sim";
        ASSERT_TRUE(prepareRun(run));
        file = run.dir + "/sine.wav";
        ASSERT_TRUE(writeFile(file, wavOf(sineFrames(3.0, 440))));
        writeSettings(run, false, file);
        ASSERT_GT(startLumeta(run, nullptr, file), 0);
        ASSERT_TRUE(waitForInstance(run, nullptr, 10000)) << "the program did not come up";
    }
    void TearDown() override { finishRun(run); }

    // kill -9: no handler runs, nothing is saved on the way out.
    std::string killAndRead()
    {
        kill(run.pid, SIGKILL);
        EXPECT_EQ(waitExit(run.pid, 5000), std::optional<int>(128 + SIGKILL));
        run.pid = -1;
        return readFile(run.settingsPath());
    }

    LumetaRun run;
    std::string file;
};

TEST_F(KilledRunTest, KeepsTheMarksSetASecondBefore)
{
    ASSERT_EQ(sendToLumeta(run, nullptr, "set-from", "500"), std::optional<std::string>("0"));
    ASSERT_EQ(sendToLumeta(run, nullptr, "set-thru", "1500"), std::optional<std::string>("0"));
    ASSERT_EQ(sendToLumeta(run, nullptr, "set-speed", "75"), std::optional<std::string>("0"));
    sleepMs(SAVED_WITHIN_MS);
    const std::string saved = killAndRead();
    EXPECT_NE(saved.find("Path=" + file), std::string::npos) << saved;
    EXPECT_NE(saved.find("From=1F4"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Thru=5DC"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Speed=75"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Other=75"), std::string::npos) << saved;
}

TEST_F(KilledRunTest, KeepsTheRepeatOptionSetASecondBefore)
{
    ASSERT_EQ(sendToLumeta(run, nullptr, "set-repeat", "1"), std::optional<std::string>("0"));
    sleepMs(SAVED_WITHIN_MS);
    const std::string saved = killAndRead();
    EXPECT_NE(saved.find("Repeat=1"), std::string::npos) << saved;
}

} // namespace
} // namespace e2e
