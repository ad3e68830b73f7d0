// The main window's messages as other programs and the frame use them.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "platform/files/profile.h"
#include "platform/instance/instance.h"
#include "platform/mci/src/midi_source.h"
#include "platform/wave/waveout_sim.h"
#include "res/messages.h"
#include "rig/files.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/support/test_env.h"
#include "ui/panel.h"

namespace {

// The first token ends at a space, not at a tab, so "drv\t5" has no second token, while a tab
// after the space is skipped. Digits count up to the first other character, as in "6x". The number
// is cut to 16 bits before the range check, so 65542 - 65536 = 6 passes. Whatever falls outside 2
// to 9 gives 4.
TEST(WaveBufferCount, SecondTokenBetweenTwoAndNine)
{
    struct Case {
        const char *value;
        uint16_t count;
    } cases[] = {
        {"mciwave.drv 6", 6},
        {"mciwave.drv 9", 9},
        {"mciwave.drv 2", 2},
        {"mciwave.drv", 4},
        {"mciwave.drv 1", 4},
        {"mciwave.drv 10", 4},
        {"", 4},
        {"   ", 4},
        {"mciwave.drv   7", 7},
        {"drv \t5", 5},
        {"drv\t5", 4},
        {"drv 6x", 6},
        {"drv -6", 4},
        {"drv x6", 4},
        {"drv 65542", 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(waveBufferCountFromValue(c.value), c.count) << '"' << c.value << '"';
}

struct WindowProcTest : ::testing::Test {
    rig::Program program;
    std::string wav3s;

    void SetUp() override
    {
        wav3s = rig::writeTempFile("three.wav", rig::makePcmWav(22050, 2, 3.0));
    }
    void openStopped()
    {
        ASSERT_EQ(program.open(wav3s), 0);
        ASSERT_EQ(player.state, PlayState::Stopped);
        ASSERT_EQ(player.lengthMs, 3000u);
    }
};

// A result of 1 is a refusal and 0 a success, except for UM_GET_LENGTH, whose 0 is the length
// itself. Speed 75 is accepted once a file is open, so here it is the lack of one that refuses it.
TEST_F(WindowProcTest, NothingOpenRefusesTheMediaRequests)
{
    EXPECT_EQ(program.send(UM_GET_LENGTH), 0);
    EXPECT_EQ(program.send(UM_SET_POSITION, 0, 0), 1);
    EXPECT_EQ(program.send(UM_SET_FROM, 0, 0), 1);
    EXPECT_EQ(program.send(UM_SET_THRU, 0, 0), 1);
    EXPECT_EQ(program.send(UM_SET_SPEED, 75), 1);
    // Repeat is an option, not a media request.
    EXPECT_EQ(program.send(UM_SET_REPEAT, 1), 0);
    EXPECT_EQ(settings.repeat, 1);
}

// The end itself, 3000, is a legal position. A request outside the range is refused, not held to
// the nearest end, so the position stays where the last good one left it.
TEST_F(WindowProcTest, PositionRequestsStayWithinTheLength)
{
    openStopped();
    EXPECT_EQ(program.send(UM_GET_LENGTH), 3000);
    EXPECT_EQ(program.send(UM_SET_POSITION, 0, 3000), 0);
    EXPECT_EQ(player.positionMs, 3000u);
    EXPECT_EQ(program.send(UM_SET_POSITION, 0, 3001), 1);
    EXPECT_EQ(program.send(UM_SET_POSITION, 0, -5), 1);
    EXPECT_EQ(player.positionMs, 3000u);
}

TEST_F(WindowProcTest, MarksWhileStoppedPushTheOtherMark)
{
    openStopped();
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 1000), 0);
    EXPECT_EQ(player.thruMs, 1000u);
    // From beyond Thru moves Thru up with it.
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 2000), 0);
    EXPECT_EQ(player.fromMs, 2000u);
    EXPECT_EQ(player.thruMs, 2000u);
    // Thru below From moves From down with it.
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 500), 0);
    EXPECT_EQ(player.fromMs, 500u);
    EXPECT_EQ(player.thruMs, 500u);
    // The marks belong to the file.
    EXPECT_EQ(currentRecentFile().fromMark, 500u);
    EXPECT_EQ(currentRecentFile().thruMark, 500u);
    EXPECT_EQ(program.send(UM_SET_FROM, 0, 3001), 1);
    EXPECT_EQ(player.fromMs, 500u);
}

// Stopped, a From of 2000 over a Thru of 1000 would give 2000 for both marks and leave nothing
// between them to play. While playing, Thru goes to the end of the file instead, 3000, and the run
// carries on.
TEST_F(WindowProcTest, FromBeyondThruWhilePlayingRestartsWithThruAtTheEnd)
{
    openStopped();
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 1000), 0);
    program.send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(program.send(UM_SET_FROM, 0, 2000), 0);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(player.fromMs, 2000u);
    EXPECT_EQ(player.thruMs, 3000u);
}

// A value such as 2 is refused, not read as on. The panel's check box has to follow the setting,
// since the request does not come from a click on it.
TEST_F(WindowProcTest, RepeatTakesOnlyZeroOrOne)
{
    HWND box = GetDlgItem(program.window, IDC_AUTO_REPEAT_BUTTON);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(program.send(UM_SET_REPEAT, 2), 1);
    EXPECT_EQ(settings.repeat, 0);
    EXPECT_EQ(program.send(UM_SET_REPEAT, 1), 0);
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(program.send(UM_SET_REPEAT, 0), 0);
    EXPECT_EQ(settings.repeat, 0);
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 0);
}

// The speed is kept with the file, and 75 also becomes its last custom speed. 50 is accepted as
// well but leaves the last custom speed at 75.
TEST_F(WindowProcTest, CustomSpeedLabelsTheOtherButton)
{
    openStopped();
    ASSERT_EQ(mediaInfo.speedAvailable, 1);
    EXPECT_EQ(program.send(UM_SET_SPEED, 0), 1);
    EXPECT_EQ(program.send(UM_SET_SPEED, 75), 0);
    EXPECT_EQ(currentRecentFile().speed, 75);
    EXPECT_EQ(currentRecentFile().lastCustomSpeed, 75);
    EXPECT_EQ(GetWindowText(GetDlgItem(program.window, IDC_SPEED_OTHER_BUTTON)), "75%");
    // The device opened at three quarters of the file's rate.
    ASSERT_FALSE(sim::opens().empty());
    // 22050 * 75 / 100 is 16537.5, cut to 16537.
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 16537u);
    EXPECT_EQ(program.send(UM_SET_SPEED, 50), 0);
    EXPECT_EQ(currentRecentFile().lastCustomSpeed, 75);
}

// With OPEN_SHOW_ERRORS the box reports the failure and the result is 0, so 0 alone does not prove
// that a file is open; player.state has to be checked as well.
TEST_F(WindowProcTest, OpenResultDependsOnWhetherErrorsAreShown)
{
    const std::string missing = testenv::makeTempDir() + "/missing.wav";
    EXPECT_EQ(program.open(missing, 0), 1);
    EXPECT_TRUE(program.boxes.empty());
    EXPECT_EQ(program.open(missing, OPEN_SHOW_ERRORS), 0);
    EXPECT_EQ(program.boxes.size(), 1u);
    EXPECT_EQ(player.state, PlayState::Closed);
}

// wParam gives the length of the path, and the block may hold more: the path ends at that length,
// not at the end of the block. One byte more than the block holds is refused, without a box.
TEST_F(WindowProcTest, HandoffCopiesExactlyTheAnnouncedLength)
{
    const std::string tail = "trailing-garbage";
    const std::string payload = wav3s + tail;
    instance::SharedBlock block{payload.data(), payload.size()};
    EXPECT_EQ(program.send(UM_HANDOFF_FILE, wav3s.size(), reinterpret_cast<LPARAM>(&block)), 0);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(std::string(currentFileName), wav3s);
    EXPECT_EQ(recentFiles[0].path, wav3s);
    // A length beyond the block is refused, as a block that cannot be read.
    EXPECT_EQ(program.send(UM_HANDOFF_FILE, payload.size() + 1, reinterpret_cast<LPARAM>(&block)),
              1);
    EXPECT_TRUE(program.boxes.empty());
}

// The count is read when the window is created, so system.ini has to be written before the program
// starts. The second program, created after the file is removed, is back at the default of 4.
TEST(WindowCreation, BufferCountComesFromSystemIni)
{
    const std::string dir = GetWindowsDirectory();
    // Private whatever the umask: a folder others may write goes unused.
    ASSERT_TRUE(rig::makeDirs(dir));
    testenv::writeFile(dir + "/system.ini", std::string("[mci]\nWaveAudio=mciwave.drv 6\n"));
    {
        rig::Program program;
        EXPECT_EQ(engineFrame.waveBufferCount, 6);
    }
    std::filesystem::remove(dir + "/system.ini");
    rig::Program program;
    EXPECT_EQ(engineFrame.waveBufferCount, 4);
}

// The sequencer reads no settings: the window's creation hands it the
// SoundFont the settings name, and a start without one gives it none.
TEST(WindowCreation, TheSequencerGetsTheSoundFontOfTheSettings)
{
    // The variable is taken out for the test so that it cannot decide the answer. Its value is
    // copied, since the pointer from getenv need not outlast unsetenv.
    const char *saved = std::getenv("LUMETA_SOUNDFONT");
    const std::string savedValue = saved ? saved : "";
    unsetenv("LUMETA_SOUNDFONT");
    mciSetSoundFont(nullptr);
    // The baseline: what is found with neither the variable nor a setting naming a SoundFont.
    const std::string system = mci::findSoundFont();
    const std::string dir = GetWindowsDirectory();
    {
        rig::Program program([&] {
            // Private whatever the umask: a folder others may write goes unused.
            ASSERT_TRUE(rig::makeDirs(dir));
            testenv::writeFile(dir + "/Lumeta.ini",
                               std::string("[Lumeta]\nSoundFont=/from/settings.sf2\n"));
        });
        EXPECT_EQ(mci::findSoundFont(), "/from/settings.sf2");
    }
    {
        // The first program's path must not linger in the sequencer: this start brings the answer
        // back to the baseline.
        rig::Program program;
        EXPECT_EQ(mci::findSoundFont(), system);
    }
    if (saved)
        setenv("LUMETA_SOUNDFONT", savedValue.c_str(), 1);
}

} // namespace
