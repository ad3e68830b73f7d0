// The position shown: what the device has been heard to play, ten
// times a second while something plays in a window that can be seen, and
// nothing otherwise.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/player.h"
#include "platform/mci/mci_scripted.h"
#include "platform/mci/src/scripted_device.h"
#include "platform/wave/waveout_sim.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/settings.h"
#include "ui/panel.h"
#include "ui/position.h"
#include "ui/status.h"

namespace {

// The simulated server hands buffers back this long before they are heard,
// as a real one does.
constexpr uint32_t HOLD_MS = 300;

struct PositionTest : ::testing::Test {
    rig::Program program;
    std::string wav;

    void SetUp() override
    {
        sim::reset(2, HOLD_MS);
        wav = rig::writeTempFile("position.wav", rig::makePcmWav(22050, 2, 4.0));
        ShowWindow(program.window, SW_SHOWNORMAL);
        program.pump();
    }
    // Whether the display's timer runs: KillTimer says so, and the timer is
    // put back for the rest of the test.
    bool displayRuns()
    {
        if (!KillTimer(program.window, POSITION_DISPLAY_TIMER_ID))
            return false;
        SetTimer(program.window, POSITION_DISPLAY_TIMER_ID, 50, nullptr);
        return true;
    }
    // One tick of the display, as its timer gives it.
    uint32_t tick()
    {
        program.send(WM_TIMER, POSITION_DISPLAY_TIMER_ID);
        return player.positionMs;
    }
    void play() { program.send(WM_COMMAND, CMD_PLAY); }
    std::string nowLabel() { return GetWindowText(GetDlgItem(program.window, IDC_NOW_VALUE)); }
};

TEST_F(PositionTest, TheDisplayRunsOnlyWhilePlayingInAWindowThatCanBeSeen)
{
    EXPECT_FALSE(displayRuns()); // nothing open
    ASSERT_EQ(program.open(wav), 0);
    EXPECT_FALSE(displayRuns()); // stopped
    play();
    ASSERT_EQ(player.state, PlayState::Playing);
    EXPECT_TRUE(displayRuns());
    ShowWindow(program.window, SW_MINIMIZE);
    program.pump();
    EXPECT_FALSE(displayRuns());
    ShowWindow(program.window, SW_RESTORE);
    program.pump();
    EXPECT_TRUE(displayRuns());
    ShowWindow(program.window, SW_HIDE);
    program.pump();
    EXPECT_FALSE(displayRuns());
    ShowWindow(program.window, SW_SHOWNORMAL);
    program.pump();
    EXPECT_TRUE(displayRuns());
    play(); // pause
    ASSERT_EQ(player.state, PlayState::Paused);
    EXPECT_FALSE(displayRuns());
    play();
    EXPECT_TRUE(displayRuns());
    program.send(WM_COMMAND, CMD_STOP);
    EXPECT_FALSE(displayRuns());
}

TEST_F(PositionTest, WhatIsShownIsWhatIsHeardNotWhatCameBack)
{
    ASSERT_EQ(program.open(wav), 0);
    play();
    program.advance(250);
    EXPECT_NEAR(tick(), 250, 10);
    // The first one-second buffer comes back 300 ms before its end is
    // heard: the panel shows what was heard then, not the buffer's end.
    program.advance(500);
    EXPECT_NEAR(player.positionMs, 700, 10);
    EXPECT_NEAR(tick(), 750, 10);
    EXPECT_EQ(program.send(UM_GET_POSITION), static_cast<LRESULT>(player.positionMs));

    // Minimized there is no display, but another program still gets the
    // position heard now.
    ShowWindow(program.window, SW_MINIMIZE);
    program.pump();
    program.advance(400);
    EXPECT_NEAR(static_cast<double>(program.send(UM_GET_POSITION)), 1150, 10);
}

TEST_F(PositionTest, ThroughARepeatTheEndIsShownUntilFromIsHeard)
{
    ASSERT_EQ(program.open(wav), 0);
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 1000), 0);
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 2000), 0);
    ASSERT_EQ(program.send(UM_SET_REPEAT, 1), 0);
    ASSERT_EQ(program.send(UM_SET_POSITION, 0, 1000), 0);
    play();
    // Step through the seam at 2000 (heard at t = 1000) in display ticks.
    std::vector<std::pair<uint32_t, uint32_t>> shown; // time, position
    for (uint32_t t = 50; t <= 1500; t += 50) {
        program.advance(50);
        shown.push_back({t, tick()});
    }
    for (const auto &[t, position] : shown) {
        if (t == 1000)
            continue; // the seam itself: the end of one run or the start of the next
        const uint32_t heard = t < 1000 ? 1000 + t : t; // 1000 + (t - 1000)
        EXPECT_NEAR(position, heard, 15) << "at " << t << " ms";
    }
}

// A media device's own position follows in the same steps, not once a second.
TEST_F(PositionTest, AMediaDevicesPositionFollowsTooNotOnceASecond)
{
    mci_script::reset();
    mci_script::arm();
    mci::useExtraDeviceKinds(&mci::SCRIPTED_KIND, 1);
    mci_script::Media song;
    song.deviceType = MCI_DEVTYPE_SEQUENCER;
    song.lengthMs = 5000;
    mci_script::scriptExtension("mid", song);
    ASSERT_EQ(program.open(rig::writeTempFile("song.mid", {})), 0);
    ASSERT_EQ(player.kind, MediaKind::Mci);
    play();
    ASSERT_EQ(player.state, PlayState::Playing);
    EXPECT_TRUE(displayRuns());
    for (uint32_t t = 150; t <= 600; t += 150) {
        mci_script::advance(150);
        EXPECT_NEAR(tick(), t, 10);
    }
    program.send(WM_COMMAND, CMD_STOP);
    EXPECT_FALSE(displayRuns());
    mci::useExtraDeviceKinds(nullptr, 0);
    mci_script::reset();
}

TEST_F(PositionTest, NothingOpenAnswersZero)
{
    EXPECT_EQ(program.send(UM_GET_POSITION), 0);
}

} // namespace

// A position read between two ticks (another program asking, a returning
// buffer) is drawn at the next tick, not at once: the Now label is repainted
// no more often than the ticks come. A pause draws what waited.
TEST_F(PositionTest, APositionReadBetweenTicksIsDrawnAtTheNextTick)
{
    ASSERT_EQ(program.open(wav), 0);
    play();
    // Only the ticks below; the display's own timer would tick on the wall
    // clock meanwhile.
    KillTimer(program.window, POSITION_DISPLAY_TIMER_ID);
    program.advance(250);
    const uint32_t ticked = tick();
    EXPECT_EQ(nowLabel(), formatTime(ticked));

    program.advance(30);
    const auto asked = static_cast<uint32_t>(program.send(UM_GET_POSITION));
    EXPECT_NEAR(asked, ticked + 30, 10);
    EXPECT_EQ(player.positionMs, asked) << "the answer is the heard position of the moment";
    EXPECT_EQ(nowLabel(), formatTime(ticked)) << "drawn at the next tick";

    program.advance(70);
    EXPECT_EQ(nowLabel(), formatTime(tick()));

    program.advance(30);
    program.send(UM_GET_POSITION);
    play(); // pause
    ASSERT_EQ(player.state, PlayState::Paused);
    EXPECT_EQ(nowLabel(), formatTime(player.positionMs));
}

// Minimized, the returning buffers still move the position, but the label
// is drawn only once the window can be seen again.
TEST_F(PositionTest, WhileTheWindowCannotBeSeenTheLabelWaitsForIt)
{
    ASSERT_EQ(program.open(wav), 0);
    play();
    program.advance(250);
    const std::string shown = formatTime(tick());
    ShowWindow(program.window, SW_MINIMIZE);
    program.pump();
    EXPECT_EQ(nowLabel(), shown);
    program.advance(1500); // buffers come back meanwhile
    EXPECT_GT(player.positionMs, 1500u);
    EXPECT_EQ(nowLabel(), shown);
    ShowWindow(program.window, SW_RESTORE);
    program.pump();
    EXPECT_EQ(nowLabel(), formatTime(player.positionMs));
}
