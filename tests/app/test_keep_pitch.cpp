// Keep Pitch on the simulated device: the menu item, what the device is
// opened with, the position heard through the stretcher, the stretcher's
// speed range, and switching while a file plays.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "platform/core/testing.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/menus.h"
#include "ui/panel.h"

namespace {

struct KeepPitchTest : ::testing::Test {
    rig::Program program;
    std::string wav;

    void SetUp() override
    {
        wav = rig::writeTempFile("tone.wav", rig::makePcmWav(22050, 2, 4.0, 1000.0));
    }
    void TearDown() override { testing_hooks::switchOffStretching(false); }
    void command(UINT id) { program.send(WM_COMMAND, id); }
    UINT itemState() { return GetMenuState(panelWindow.menu, CMD_KEEP_PITCH, MF_BYCOMMAND); }
    uint32_t heardMs()
    {
        uint32_t ms = 0;
        EXPECT_TRUE(heardPositionMs(&ms));
        return ms;
    }
    uint32_t lastOpenRate() { return sim::opens().back().format.nSamplesPerSec; }
};

TEST_F(KeepPitchTest, MenuItemIsCheckedWhileOnAndGrayedWithoutTheStretcher)
{
    ASSERT_EQ(program.open(wav), 0);
    EXPECT_EQ(itemState() & (MF_CHECKED | MF_GRAYED), 0u);
    command(CMD_KEEP_PITCH);
    EXPECT_EQ(settings.keepPitch, 1);
    EXPECT_EQ(itemState() & (MF_CHECKED | MF_GRAYED), static_cast<UINT>(MF_CHECKED));

    // Without the stretcher the option cannot act: grayed, the command does
    // nothing, and the speed scales the device's rate as it always did.
    testing_hooks::switchOffStretching(true);
    updateMenus();
    EXPECT_NE(itemState() & MF_GRAYED, 0u);
    command(CMD_KEEP_PITCH);
    EXPECT_EQ(settings.keepPitch, 1);
    ASSERT_EQ(program.send(UM_SET_SPEED, 50), 0);
    EXPECT_EQ(lastOpenRate(), 11025u);
}

TEST_F(KeepPitchTest, DeviceOpensAtTheFilesOwnRateWhateverTheSpeed)
{
    settings.keepPitch = 1;
    ASSERT_EQ(program.open(wav), 0);
    for (const uint16_t speed : {50, 150, 25, 400}) {
        SCOPED_TRACE(speed);
        ASSERT_EQ(program.send(UM_SET_SPEED, speed), 0);
        EXPECT_EQ(currentRecentFile().speed, speed);
        EXPECT_EQ(lastOpenRate(), 22050u);
        EXPECT_TRUE(waveDevice.pitchKept);
    }
    // 400 % is beyond what 22050 Hz allows by rate (297 %): the stretcher's
    // range is what counts, and the dialog shows it.
    EXPECT_EQ(waveDevice.maxSpeedPercent, WAVE_STRETCH_MAX_PERCENT);
}

TEST_F(KeepPitchTest, SpeedOutsideTheStretchersRangeIsRefusedAndTheOldOneStays)
{
    settings.keepPitch = 1;
    ASSERT_EQ(program.open(wav), 0);
    struct Case {
        uint16_t from;
        UINT step;
    } cases[] = {{WAVE_STRETCH_MAX_PERCENT, CMD_SPEED_UP_PERCENT},
                 {WAVE_STRETCH_MIN_PERCENT, CMD_SPEED_DOWN_PERCENT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        ASSERT_EQ(program.send(UM_SET_SPEED, c.from), 0);
        program.boxes.clear();
        command(c.step);
        EXPECT_EQ(currentRecentFile().speed, c.from);
        EXPECT_EQ(program.boxes.size(), 1u) << "the refusal was not shown";
        EXPECT_TRUE(waveDevice.pitchKept);
        // A script asking for it is told it failed.
        EXPECT_EQ(program.send(UM_SET_SPEED, c.step == CMD_SPEED_UP_PERCENT ? 401 : 24), 1);
        EXPECT_EQ(currentRecentFile().speed, c.from);
    }
}

// A file slowed below the stretcher's range stays as it is when Keep Pitch
// is asked for, stopped or playing, and the user is told why.
TEST_F(KeepPitchTest, SwitchingOnAtASpeedTheStretcherCannotPlayIsRefused)
{
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing);
        settings.keepPitch = 0;
        ASSERT_EQ(program.open(wav), 0);
        ASSERT_EQ(program.send(UM_SET_SPEED, 10), 0);
        if (playing)
            command(CMD_PLAY);
        program.boxes.clear();
        command(CMD_KEEP_PITCH);
        EXPECT_EQ(settings.keepPitch, 0);
        EXPECT_EQ(currentRecentFile().speed, 10);
        EXPECT_EQ(program.boxes.size(), 1u);
        EXPECT_EQ(player.state, playing ? PlayState::Playing : PlayState::Stopped);
        EXPECT_EQ(itemState() & MF_CHECKED, 0u);
        command(CMD_STOP);
    }
}

// The position follows the source heard, not the stretched output: at 50 %
// two seconds of sound are one second of the file, and at the end of the
// file the last frames still come out of the stretcher before it closes.
TEST_F(KeepPitchTest, PositionHeardIsTheSourcePositionAtTheStretchedRate)
{
    settings.keepPitch = 1;
    ASSERT_EQ(program.open(wav), 0);
    ASSERT_EQ(program.send(UM_SET_SPEED, 50), 0);
    command(CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    program.advance(2000);
    // What the stretcher holds back at the start is accounted for, so the
    // position never runs ahead of the sound; a few ms of its delay remain.
    EXPECT_NEAR(static_cast<double>(heardMs()), 1000.0, 15.0);
    program.advance(2000);
    EXPECT_NEAR(static_cast<double>(heardMs()), 2000.0, 15.0);
    program.advance(5000);
    EXPECT_EQ(player.state, PlayState::Stopped);
}

// Across a repeat's seam the stretcher runs on, fed Thru's last frames and
// then From's: the position shown follows the tail of the run up to Thru and
// then starts again at From, never beyond Thru and never a gap of time.
TEST_F(KeepPitchTest, RepeatPositionRunsToThruThenStartsAgainAtFrom)
{
    settings.keepPitch = 1;
    settings.repeat = 1;
    ASSERT_EQ(program.open(wav), 0);
    ASSERT_EQ(program.send(UM_SET_SPEED, 50), 0);
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 1000), 0);
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 2000), 0);
    command(CMD_GOTO_FROM);
    command(CMD_PLAY);
    uint32_t highest = 0;
    int seams = 0;
    uint32_t last = heardMs();
    for (int step = 0; step < 600; ++step) {
        program.advance(10, 10);
        const uint32_t now = heardMs();
        highest = std::max(highest, now);
        if (now + 500 < last) {
            ++seams;
            EXPECT_NEAR(static_cast<double>(last), 2000.0, 15.0) << "cut away from Thru";
            EXPECT_NEAR(static_cast<double>(now), 1000.0, 15.0) << "resumed away from From";
        }
        last = now;
    }
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_GE(seams, 2);
    EXPECT_LE(highest, 2001u);
}

TEST_F(KeepPitchTest, SwitchingWhilePlayingKeepsThePositionAndTheSpeed)
{
    ASSERT_EQ(program.open(wav), 0);
    ASSERT_EQ(program.send(UM_SET_SPEED, 50), 0);
    command(CMD_PLAY);
    program.advance(1000);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        const uint32_t before = heardMs();
        command(CMD_KEEP_PITCH);
        EXPECT_EQ(settings.keepPitch != 0, on);
        ASSERT_EQ(player.state, PlayState::Playing);
        EXPECT_EQ(waveDevice.pitchKept, on);
        EXPECT_EQ(lastOpenRate(), on ? 22050u : 11025u);
        EXPECT_EQ(currentRecentFile().speed, 50);
        // The new device starts where the old one was heard.
        EXPECT_NEAR(static_cast<double>(player.positionMs), before, 2.0);
        program.advance(1000);
        EXPECT_NEAR(static_cast<double>(heardMs()), before + 500.0, 15.0);
    }
}

} // namespace

// With the pitch kept the rate stays the file's, so a speed change while
// playing hands over to a stretcher at the new speed instead of pausing and
// reopening: playback goes on from the position heard, at the new pace.
TEST_F(KeepPitchTest, SpeedChangeWhilePlayingHandsOverAtTheNewSpeed)
{
    settings.keepPitch = 1;
    ASSERT_EQ(program.open(wav), 0);
    ASSERT_EQ(program.send(UM_SET_SPEED, 75), 0);
    command(CMD_PLAY);
    program.advance(1000);
    struct Step {
        uint16_t speed;
        UINT command; // 0: set by UM_SET_SPEED
    } steps[] = {{50, 0}, {51, CMD_SPEED_UP_PERCENT}, {100, CMD_SPEED_TOGGLE}, {300, 0}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.speed);
        const uint32_t before = heardMs();
        if (s.command)
            command(s.command);
        else
            ASSERT_EQ(program.send(UM_SET_SPEED, s.speed), 0);
        ASSERT_EQ(player.state, PlayState::Playing);
        EXPECT_EQ(currentRecentFile().speed, s.speed);
        EXPECT_TRUE(waveDevice.pitchKept);
        EXPECT_EQ(lastOpenRate(), 22050u);
        EXPECT_NEAR(static_cast<double>(player.positionMs), before, 2.0);
        program.advance(400);
        EXPECT_NEAR(static_cast<double>(heardMs()), before + 4.0 * s.speed, 15.0);
    }
}
