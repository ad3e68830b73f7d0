// The panel's scroll bars as the user drives them: each scroll code reaches
// the main window with the bar's window, as the controls send it.
#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "platform/mci/mci_scripted.h"
#include "platform/mci/src/scripted_device.h"
#include "platform/wave/waveout_sim.h"
#include "res/messages.h"
#include "rig/program.h"
#include "rig/wav.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

// 8000 Hz mono 16-bit: 16 bytes per millisecond, every word its own offset.
constexpr uint32_t BYTES_PER_MS = 16;

// With nothing open the bars are ignored, so a test calls openLength before it scrolls.
// runStartByte and lastWrittenMs then translate between milliseconds and the bytes the simulated
// device was given.
struct ScrollTest : ::testing::Test {
    rig::Program program;

    // At 16 bytes a millisecond, 20000 ms becomes 320000 bytes of samples, so the length read back
    // is exact. Returns void because the ASSERT macros return from the function they stand in.
    void openLength(uint32_t lengthMs)
    {
        const std::string path = rig::writeWav(rig::pcm16(8000, 1), lengthMs * BYTES_PER_MS);
        ASSERT_EQ(program.open(path), 0);
        ASSERT_EQ(player.state, PlayState::Stopped);
        ASSERT_EQ(player.lengthMs, lengthMs);
    }
    // The volume bar is the vertical one. The code travels in the low word of wParam and the thumb
    // in the high word, which leaves the thumb 16 bits; lParam carries the bar's window.
    LRESULT scroll(int barId, WORD code, WORD thumb = 0)
    {
        const UINT message = barId == IDC_VOLUME_BAR ? WM_VSCROLL : WM_HSCROLL;
        HWND bar = GetDlgItem(program.window, barId);
        EXPECT_NE(bar, nullptr) << barId;
        return program.send(message, MAKELPARAM(code, thumb), reinterpret_cast<LPARAM>(bar));
    }
    void setMarksStopped(uint32_t from, uint32_t thru)
    {
        setPositions(true, player.lengthMs, player.positionMs, from, thru);
    }
    // A run starts a millisecond before the position asked for, so that
    // the sound at the mark itself is heard.
    static uint32_t runStartByte(uint32_t ms) { return (ms - 1) * BYTES_PER_MS; }
    // The file position of the newest buffer handed to the device.
    static uint32_t lastWrittenMs()
    {
        return sim::writes().empty() ? 0 : sim::writes().back().firstBytes / BYTES_PER_MS;
    }
};

// The unit depends on the length: in a 20000 ms file a thumb of 12345 means 12345 ms, in a 40000
// ms file 12 means 12000 ms. A thumb past the end is held to the length, as 41 seconds becomes
// 40000 ms.
TEST_F(ScrollTest, ThumbCountsMillisecondsUpTo32767AndSecondsBeyond)
{
    struct Case {
        uint32_t length;
        WORD code;
        WORD thumb;
        uint32_t position;
    } cases[] = {
        {20000, SB_THUMBPOSITION, 12345, 12345}, {20000, SB_THUMBTRACK, 12345, 12345},
        {20000, SB_THUMBPOSITION, 30000, 20000}, {40000, SB_THUMBPOSITION, 12, 12000},
        {40000, SB_THUMBTRACK, 12, 12000},       {40000, SB_THUMBPOSITION, 41, 40000},
    };
    for (const Case &c : cases) {
        openLength(c.length);
        EXPECT_EQ(scroll(IDC_SEEK_BAR, c.code, c.thumb), 0);
        EXPECT_EQ(player.positionMs, c.position) << c.length << " thumb " << c.thumb;
        EXPECT_EQ(player.state, PlayState::Stopped);
    }
}

// A line is 1000 ms and a page 5000 ms. Going up, 4999 less 5000 would wrap round in an unsigned
// number, so the step has to end at 0 instead. Going down, 16000 plus 5000 is held to 20000.
TEST_F(ScrollTest, LineAndPageStepsStopAtBothEnds)
{
    openLength(20000);
    struct Case {
        uint32_t from;
        WORD code;
        uint32_t to;
    } cases[] = {
        {3000, SB_LINEUP, 2000},      {500, SB_LINEUP, 0},         {0, SB_LINEUP, 0},
        {3000, SB_LINEDOWN, 4000},    {19500, SB_LINEDOWN, 20000}, {20000, SB_LINEDOWN, 20000},
        {8000, SB_PAGEUP, 3000},      {4999, SB_PAGEUP, 0},        {8000, SB_PAGEDOWN, 13000},
        {16000, SB_PAGEDOWN, 20000},  {12345, SB_TOP, 0},          {12345, SB_BOTTOM, 20000},
        {12345, SB_ENDSCROLL, 12345},
    };
    for (const Case &c : cases) {
        setPositions(true, player.lengthMs, c.from, 0, 20000);
        scroll(IDC_SEEK_BAR, c.code);
        EXPECT_EQ(player.positionMs, c.to) << c.from << " code " << c.code;
    }
}

// SB_LINEDOWN takes a mark to the next multiple of 100 ms above it, 1234 and 1200 both to 1300.
// SB_LINEUP takes 1234 to 1200 but 1205 to 1100: a mark only 5 ms past a tenth counts as standing
// on it, so the nudge goes one tenth further.
TEST_F(ScrollTest, MarkNudgesGoToTheNeighbouringTenthOfASecond)
{
    // The length is no multiple of 100, so the last nudge is cut short: from 10000 the next tenth
    // would be 10100, and the mark stops at 10030.
    openLength(10030);
    struct Case {
        int bar;
        uint32_t from, thru;
        WORD code;
        uint32_t newFrom, newThru;
    } cases[] = {
        {IDC_FROM_BAR, 1234, 5000, SB_LINEUP, 1200, 5000},
        {IDC_FROM_BAR, 1234, 5000, SB_LINEDOWN, 1300, 5000},
        {IDC_FROM_BAR, 1205, 5000, SB_LINEUP, 1100, 5000},
        {IDC_FROM_BAR, 1200, 5000, SB_LINEUP, 1100, 5000},
        {IDC_FROM_BAR, 1200, 5000, SB_LINEDOWN, 1300, 5000},
        {IDC_FROM_BAR, 5, 5000, SB_LINEUP, 0, 5000},
        {IDC_FROM_BAR, 5, 5000, SB_LINEDOWN, 100, 5000},
        {IDC_FROM_BAR, 0, 5000, SB_LINEUP, 0, 5000},
        {IDC_FROM_BAR, 10000, 10030, SB_LINEDOWN, 10030, 10030},
        // Past Thru pushes Thru along; below From pulls From along.
        {IDC_FROM_BAR, 2000, 2050, SB_LINEDOWN, 2100, 2100},
        {IDC_THRU_BAR, 2050, 2000, SB_LINEUP, 1900, 1900},
        {IDC_THRU_BAR, 1000, 2000, SB_LINEUP, 1000, 1900},
        {IDC_THRU_BAR, 1000, 2000, SB_LINEDOWN, 1000, 2100},
        {IDC_THRU_BAR, 1000, 10000, SB_LINEDOWN, 1000, 10030},
        {IDC_FROM_BAR, 1000, 2000, SB_TOP, 0, 2000},
        {IDC_THRU_BAR, 1000, 2000, SB_TOP, 0, 0},
        {IDC_FROM_BAR, 1000, 2000, SB_BOTTOM, 10030, 10030},
        {IDC_THRU_BAR, 1000, 2000, SB_BOTTOM, 1000, 10030},
        // The arrow-only bars ignore every other code.
        {IDC_FROM_BAR, 1000, 2000, SB_PAGEDOWN, 1000, 2000},
        {IDC_THRU_BAR, 1000, 2000, SB_THUMBPOSITION, 1000, 2000},
    };
    for (const Case &c : cases) {
        setMarksStopped(c.from, c.thru);
        scroll(c.bar, c.code);
        EXPECT_EQ(player.fromMs, c.newFrom) << c.bar << ' ' << c.from << ' ' << c.code;
        EXPECT_EQ(player.thruMs, c.newThru) << c.bar << ' ' << c.thru << ' ' << c.code;
        EXPECT_EQ(player.positionMs, 0u);
    }
}

// During a drag the shown position and the sound part ways: SB_THUMBTRACK moves the position and
// raises seekTracking, while the device goes on with the run it has. The sound moves at
// SB_THUMBPOSITION.
TEST_F(ScrollTest, DragWhilePlayingKeepsTheSoundUntilTheRelease)
{
    openLength(20000);
    program.send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    program.advance(2000);
    const size_t opens = sim::opens().size();
    const uint32_t heardBefore = lastWrittenMs();

    scroll(IDC_SEEK_BAR, SB_THUMBTRACK, 9000);
    EXPECT_TRUE(engineFrame.seekTracking);
    EXPECT_EQ(player.positionMs, 9000u);
    program.advance(1000);
    scroll(IDC_SEEK_BAR, SB_THUMBTRACK, 12000);
    program.advance(1000);
    // The labels stay at the thumb; the sound went on from where it was.
    EXPECT_EQ(player.positionMs, 12000u);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(sim::opens().size(), opens);
    EXPECT_GT(lastWrittenMs(), heardBefore);
    // Four seconds have been played by now, so a buffer from 9000 ms or later would mean that the
    // sound had followed the thumb.
    EXPECT_LT(lastWrittenMs(), 9000u);

    // The count before the release is also the index of the first buffer written after it.
    const size_t written = sim::writes().size();
    scroll(IDC_SEEK_BAR, SB_THUMBPOSITION, 12000);
    EXPECT_FALSE(engineFrame.seekTracking);
    EXPECT_EQ(player.state, PlayState::Playing);
    ASSERT_GT(sim::writes().size(), written);
    EXPECT_EQ(sim::writes()[written].firstBytes, runStartByte(12000));
    // SB_ENDSCROLL comes after the release and must not disturb the run just started.
    scroll(IDC_SEEK_BAR, SB_ENDSCROLL);
    EXPECT_EQ(player.state, PlayState::Playing);
    program.advance(1000);
    EXPECT_NEAR(player.positionMs, 13000u, 1u);
}

// While paused, tracking leaves both the pause and seekTracking as they are. The release gives the
// paused run up: the file is stopped at 7000, and the next Play begins a new run there, at byte
// 6999 * 16 = 111984.
TEST_F(ScrollTest, DragWhilePausedStopsAtTheRelease)
{
    openLength(20000);
    program.send(WM_COMMAND, CMD_PLAY);
    program.advance(1000);
    program.send(WM_COMMAND, CMD_PLAY); // pauses
    ASSERT_EQ(player.state, PlayState::Paused);
    scroll(IDC_SEEK_BAR, SB_THUMBTRACK, 7000);
    EXPECT_EQ(player.state, PlayState::Paused);
    EXPECT_FALSE(engineFrame.seekTracking);
    scroll(IDC_SEEK_BAR, SB_THUMBPOSITION, 7000);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 7000u);
    const size_t written = sim::writes().size();
    program.send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    ASSERT_GT(sim::writes().size(), written);
    EXPECT_EQ(sim::writes()[written].firstBytes, runStartByte(7000));
}

// Balance runs from 0 to 8 and volume from 0 to 15. On the volume bar SB_LINEUP raises the value
// and SB_TOP means 15; its page and thumb codes do nothing. On the balance bar a page from the
// middle reaches the end, and a thumb of 9 is ignored, not held to 8. Neither bar touches the
// other's value.
TEST_F(ScrollTest, BalanceAndVolumeBarsStayWithinTheirSteps)
{
    openLength(3000);
    struct Case {
        int bar;
        uint16_t volume, balance;
        WORD code;
        WORD thumb;
        uint16_t newVolume, newBalance;
    } cases[] = {
        {IDC_BALANCE_BAR, 10, 4, SB_LINEUP, 0, 10, 3},
        {IDC_BALANCE_BAR, 10, 0, SB_LINEUP, 0, 10, 0},
        {IDC_BALANCE_BAR, 10, 4, SB_LINEDOWN, 0, 10, 5},
        {IDC_BALANCE_BAR, 10, 8, SB_LINEDOWN, 0, 10, 8},
        {IDC_BALANCE_BAR, 10, 4, SB_PAGEUP, 0, 10, 0},
        {IDC_BALANCE_BAR, 10, 4, SB_TOP, 0, 10, 0},
        {IDC_BALANCE_BAR, 10, 4, SB_PAGEDOWN, 0, 10, 8},
        {IDC_BALANCE_BAR, 10, 4, SB_BOTTOM, 0, 10, 8},
        {IDC_BALANCE_BAR, 10, 4, SB_THUMBTRACK, 6, 10, 6},
        {IDC_BALANCE_BAR, 10, 4, SB_THUMBPOSITION, 2, 10, 2},
        {IDC_BALANCE_BAR, 10, 4, SB_THUMBPOSITION, 9, 10, 4},
        {IDC_BALANCE_BAR, 10, 4, SB_ENDSCROLL, 0, 10, 4},
        {IDC_VOLUME_BAR, 10, 3, SB_LINEUP, 0, 11, 3},
        {IDC_VOLUME_BAR, 15, 3, SB_LINEUP, 0, 15, 3},
        {IDC_VOLUME_BAR, 10, 3, SB_LINEDOWN, 0, 9, 3},
        {IDC_VOLUME_BAR, 0, 3, SB_LINEDOWN, 0, 0, 3},
        {IDC_VOLUME_BAR, 10, 3, SB_TOP, 0, 15, 3},
        {IDC_VOLUME_BAR, 10, 3, SB_BOTTOM, 0, 0, 3},
        {IDC_VOLUME_BAR, 10, 3, SB_PAGEUP, 0, 10, 3},
        {IDC_VOLUME_BAR, 10, 3, SB_PAGEDOWN, 0, 10, 3},
        {IDC_VOLUME_BAR, 10, 3, SB_THUMBPOSITION, 2, 10, 3},
    };
    for (const Case &c : cases) {
        setVolumeAndBalance(c.volume, c.balance);
        // Checked first, so that a difference afterwards can be put down to the scroll.
        ASSERT_EQ(volumeState.volumeStep, c.volume);
        ASSERT_EQ(volumeState.balanceStep, c.balance);
        EXPECT_EQ(scroll(c.bar, c.code, c.thumb), 0);
        EXPECT_EQ(volumeState.volumeStep, c.newVolume) << c.bar << ' ' << c.code;
        EXPECT_EQ(volumeState.balanceStep, c.newBalance) << c.bar << ' ' << c.code;
    }
}

TEST_F(ScrollTest, NothingOpenIgnoresEveryBarAndEndsADrag)
{
    // Stands for a drag still under way when the file went: the flag is raised by hand, and the
    // scroll messages have to lower it.
    setSeekTracking(true);
    EXPECT_EQ(scroll(IDC_SEEK_BAR, SB_BOTTOM), 0);
    EXPECT_EQ(scroll(IDC_VOLUME_BAR, SB_BOTTOM), 0);
    EXPECT_EQ(player.positionMs, 0u);
    EXPECT_EQ(volumeState.volumeStep, 15);
    EXPECT_FALSE(engineFrame.seekTracking);
}

} // namespace

namespace {

// Runs the bars against a scripted MCI device. The program is a member of the base and so exists
// before SetUp registers the device kind; a test scripts its extension first and then opens a file
// of that kind.
struct ScrollPictureTest : ScrollTest {
    void SetUp() override
    {
        mci_script::reset();
        mci_script::arm();
        mci::useExtraDeviceKinds(&mci::SCRIPTED_KIND, 1);
    }
    void TearDown() override
    {
        // Stop goes out while the scripted kind is still registered, before the kind and its
        // script are taken away.
        program.send(WM_COMMAND, CMD_STOP);
        mci::useExtraDeviceKinds(nullptr, 0);
        mci_script::reset();
    }
};

// For digital video, overlay and animation each of the scroll codes tried sends a seek; for the
// other types only the position changes.
TEST_F(ScrollPictureTest, AStoppedPictureFollowsTheBarAndSoundOnlyDevicesAreNotSought)
{
    struct Case {
        DWORD type;
        bool sought;
    } cases[] = {
        {MCI_DEVTYPE_DIGITAL_VIDEO, true}, {MCI_DEVTYPE_OVERLAY, true},
        {MCI_DEVTYPE_ANIMATION, true},     {MCI_DEVTYPE_SEQUENCER, false},
        {MCI_DEVTYPE_CD_AUDIO, false},     {MCI_DEVTYPE_OTHER, false},
    };
    const std::string path = rig::writeTempFile("clip.pic", {});
    for (const Case &c : cases) {
        mci_script::Media m;
        m.deviceType = c.type;
        m.lengthMs = 20000;
        // The device's own time starts at 500, so position 3000 has to be sought as 3500 and,
        // after the line step, 4000 as 4500.
        m.startMs = 500;
        mci_script::scriptExtension("pic", m);
        ASSERT_EQ(program.open(path), 0);
        ASSERT_EQ(player.kind, MediaKind::Mci);
        ASSERT_EQ(player.state, PlayState::Stopped);
        for (WORD code : {SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL, SB_LINEDOWN}) {
            // Emptied before each code so that the last command belongs to this scroll.
            // SB_ENDSCROLL has to seek too, though the position is still 3000.
            mci_script::clearCommands();
            scroll(IDC_SEEK_BAR, code, 3000);
            const auto &sent = mci_script::commands();
            const bool sought = !sent.empty() && sent.back().command == MCI_SEEK;
            EXPECT_EQ(sought, c.sought) << std::hex << c.type << " code " << code;
            if (sought) {
                EXPECT_EQ(sent.back().to, player.positionMs + 500);
            }
        }
        EXPECT_EQ(player.positionMs, 4000u);
    }
}

} // namespace

namespace {

// The length is 15 below the largest 32-bit value. From 10 ms before it, a plain 32-bit addition
// would wrap a line step round to 974 and a page to 4974, far from the end where both must stop.
TEST_F(ScrollPictureTest, StepsNearTheTopOfTheTimeRangeStopAtTheLength)
{
    mci_script::Media m;
    m.lengthMs = 0xFFFFFFF0;
    mci_script::scriptExtension("long", m);
    ASSERT_EQ(program.open(rig::writeTempFile("day.long", {})), 0);
    ASSERT_EQ(player.lengthMs, m.lengthMs);
    for (WORD code : {SB_LINEDOWN, SB_PAGEDOWN}) {
        setPositions(true, player.lengthMs, m.lengthMs - 10, 0, m.lengthMs);
        scroll(IDC_SEEK_BAR, code);
        EXPECT_EQ(player.positionMs, m.lengthMs) << code;
    }
    // The next tenth above this From is 4294967300, which would wrap to 4 in 32 bits.
    setPositions(true, player.lengthMs, 0, m.lengthMs - 10, m.lengthMs);
    scroll(IDC_FROM_BAR, SB_LINEDOWN);
    EXPECT_EQ(player.fromMs, m.lengthMs);
}

} // namespace
