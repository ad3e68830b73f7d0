// The user commands as the menus, keys and panel buttons send them.
#include <QCoreApplication>
#include <QKeyEvent>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "platform/mci/mci.h"
#include "platform/mci/mci_scripted.h"
#include "platform/mci/src/scripted_device.h"
#include "platform/wave/waveout.h"
#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

// Drives the whole program through window messages and checks the result in the shared state it
// leaves: player, mediaInfo, volumeState, settings and the recent-files list. Each test gets its
// own rig::Program and a three-second wave file, opens it with openStopped, sends command ids as
// WM_COMMAND, then compares positions, marks, speed or the message boxes collected in
// program.boxes. The helpers contain ASSERT_ checks, so they must return void, and a failure
// inside one ends only the helper, not the test that called it. The last test swaps the window
// procedure to see which command each key produces.
struct CommandTest : ::testing::Test {
    rig::Program program;
    std::string wav3s;

    void SetUp() override
    {
        wav3s = rig::writeTempFile("three.wav", rig::makePcmWav(22050, 2, 3.0));
    }
    // The later tests count on these facts: a length of exactly 3000 ms, from which their clamped
    // positions and marks follow, and a device that can change speed, without which the speed
    // commands would have nothing to show.
    void openStopped()
    {
        ASSERT_EQ(program.open(wav3s), 0);
        ASSERT_EQ(player.state, PlayState::Stopped);
        ASSERT_EQ(player.lengthMs, 3000u);
        ASSERT_EQ(mediaInfo.speedAvailable, 1);
    }
    void command(UINT id) { program.send(WM_COMMAND, id); }
    // Reads the speed from the file's entry in the recent-files list, so the speed tests check
    // what is remembered for the file.
    uint16_t speed() { return currentRecentFile().speed; }
    // Sets an exact percentage by message, so that a table row does not depend on the speed the
    // row before it left behind.
    void setStartSpeed(uint16_t s)
    {
        ASSERT_EQ(program.send(UM_SET_SPEED, s), 0) << s;
        ASSERT_EQ(speed(), s);
    }
    // Playing, then paused, at the given position.
    void pauseAt(uint32_t ms)
    {
        // The player must not be playing or paused on entry: CMD_PLAY is sent twice and changes
        // meaning with the state, starting playback the first time and pausing it the second.
        // Callers that have played before send CMD_STOP first.
        ASSERT_EQ(program.send(UM_SET_POSITION, 0, static_cast<LPARAM>(ms)), 0);
        command(CMD_PLAY);
        ASSERT_EQ(player.state, PlayState::Playing);
        command(CMD_PLAY);
        ASSERT_EQ(player.state, PlayState::Paused);
    }
};

// Exactly half rounds up: 5000 / 10000 gives 1, while 4999 / 10000 gives 0. Several numerators are
// a speed times 561 or 595, as a semitone step needs: 94 * 561 = 52734 gives 5, and 94 - 5 = 89 is
// what the next test expects. The products with 65535 show that the largest 16-bit speed still
// fits in 32 bits, and the last row that the largest numerator comes back unchanged.
TEST(RoundedQuotient, HalvesRoundUpAndLargeNumeratorsDoNotWrap)
{
    struct Case {
        uint32_t a;
        uint32_t b;
        uint32_t quotient;
    } cases[] = {
        {56100, 10000, 6},
        {52734, 10000, 5},
        {5000, 10000, 1},
        {4999, 10000, 0},
        {1122, 10000, 0},
        {0, 7, 0},
        {65535u * 561u, 10000, 3677},
        {65535u * 595u, 10000, 3899},
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu},
    };
    for (const Case &c : cases)
        EXPECT_EQ(roundedQuotient(c.a, c.b), c.quotient) << c.a << " / " << c.b;
}

// A semitone is a factor of the twelfth root of 2, about 1.0595. From 100 a step down gives 94.39,
// so 94, and a step up gives 105.95, so 106. At 1 and 2 percent the change is less than half a
// percent and the speed stays put. The last row checks the lower end: one percent down from 1 must
// not reach 0.
TEST_F(CommandTest, SpeedStepsRoundToTheNearestPercent)
{
    openStopped();
    struct Case {
        uint16_t from;
        UINT command;
        uint16_t to;
    } cases[] = {
        {100, CMD_SPEED_DOWN_SEMITONE, 94}, {94, CMD_SPEED_DOWN_SEMITONE, 89},
        {100, CMD_SPEED_UP_SEMITONE, 106},  {106, CMD_SPEED_UP_SEMITONE, 112},
        {94, CMD_SPEED_UP_SEMITONE, 100},   {50, CMD_SPEED_DOWN_SEMITONE, 47},
        {50, CMD_SPEED_UP_SEMITONE, 53},    {200, CMD_SPEED_DOWN_SEMITONE, 189},
        {200, CMD_SPEED_UP_SEMITONE, 212},  {1, CMD_SPEED_DOWN_SEMITONE, 1},
        {1, CMD_SPEED_UP_SEMITONE, 1},      {2, CMD_SPEED_DOWN_SEMITONE, 2},
        {2, CMD_SPEED_UP_SEMITONE, 2},      {100, CMD_SPEED_DOWN_PERCENT, 99},
        {100, CMD_SPEED_UP_PERCENT, 101},   {1, CMD_SPEED_DOWN_PERCENT, 1},
    };
    for (const Case &c : cases) {
        setStartSpeed(c.from);
        command(c.command);
        EXPECT_EQ(speed(), c.to) << c.from << " with command " << c.command;
        EXPECT_TRUE(program.boxes.empty()) << c.from;
    }
}

TEST_F(CommandTest, StepsLabelTheOtherButtonAndNormalSpeedClearsIt)
{
    openStopped();
    HWND other = GetDlgItem(program.window, IDC_SPEED_OTHER_BUTTON);
    command(CMD_SPEED_DOWN_SEMITONE);
    EXPECT_EQ(currentRecentFile().lastCustomSpeed, 94);
    EXPECT_EQ(GetWindowText(other), "94%");
    // 94 raised by a semitone is 99.6, which rounds to 100. Arriving at normal speed by a step
    // drops the remembered speed, and the button goes back to its plain label.
    command(CMD_SPEED_UP_SEMITONE);
    EXPECT_EQ(speed(), 100);
    EXPECT_EQ(currentRecentFile().lastCustomSpeed, 0);
    EXPECT_EQ(GetWindowText(other), "other");
}

TEST_F(CommandTest, ToggleAlternatesNormalAndTheCustomSpeed)
{
    openStopped();
    // No custom speed yet: half speed.
    command(CMD_SPEED_TOGGLE);
    EXPECT_EQ(speed(), 50);
    command(CMD_SPEED_TOGGLE);
    EXPECT_EQ(speed(), 100);
    // The step makes 94 the custom speed. Toggling to 100 afterwards must keep it, unlike the step
    // up to 100 in the test above, or the next toggle would have nothing to return to.
    command(CMD_SPEED_DOWN_SEMITONE);
    ASSERT_EQ(speed(), 94);
    command(CMD_SPEED_TOGGLE);
    EXPECT_EQ(speed(), 100);
    EXPECT_EQ(currentRecentFile().lastCustomSpeed, 94);
    command(CMD_SPEED_TOGGLE);
    EXPECT_EQ(speed(), 94);
    // The two speed buttons keep the custom speed; "other" goes back to it.
    command(IDC_SPEED_50_BUTTON);
    EXPECT_EQ(speed(), 50);
    EXPECT_EQ(currentRecentFile().lastCustomSpeed, 94);
    command(IDC_SPEED_OTHER_BUTTON);
    EXPECT_EQ(speed(), 94);
    command(IDC_SPEED_NORMAL_BUTTON);
    EXPECT_EQ(speed(), 100);
}

// No file is opened here. The commands must be ignored in silence: the player stays Closed and no
// message box appears.
TEST_F(CommandTest, SpeedCommandsNeedOpenMedia)
{
    // The cast gives the elements of the braced list one type, which the loop needs to deduce the
    // list's type.
    for (UINT id : {CMD_SPEED_TOGGLE, CMD_SPEED_DOWN_SEMITONE, CMD_SPEED_UP_PERCENT,
                    static_cast<UINT>(IDC_SPEED_OTHER_BUTTON), CMD_FORWARD, CMD_VOLUME_UP})
        command(id);
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_TRUE(program.boxes.empty());
}

// Rewind goes to the From mark, here 1000, and CMD_GOTO_BEGINNING to 0 whatever the mark is. A
// playing file plays on from there, while a paused one becomes stopped. Neither command may move
// the marks.
TEST_F(CommandTest, RewindAndBeginningInEachPlayState)
{
    openStopped();
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 1000), 0);
    struct Case {
        UINT command;
        PlayState before;
        PlayState after;
        uint32_t position;
    } cases[] = {
        {CMD_REWIND, PlayState::Stopped, PlayState::Stopped, 1000},
        {CMD_REWIND, PlayState::Playing, PlayState::Playing, 1000},
        {CMD_REWIND, PlayState::Paused, PlayState::Stopped, 1000},
        {CMD_GOTO_FROM, PlayState::Playing, PlayState::Playing, 1000},
        {CMD_GOTO_BEGINNING, PlayState::Stopped, PlayState::Stopped, 0},
        {CMD_GOTO_BEGINNING, PlayState::Playing, PlayState::Playing, 0},
        {CMD_GOTO_BEGINNING, PlayState::Paused, PlayState::Stopped, 0},
    };
    for (const Case &c : cases) {
        // Brings the player back from the state the last row left, so that the CMD_PLAY below
        // starts playback instead of pausing it.
        command(CMD_STOP);
        if (c.before == PlayState::Paused) {
            pauseAt(2000);
        } else {
            // 2000 differs from both expected positions, 1000 and 0, so a command that did nothing
            // would fail the check.
            ASSERT_EQ(program.send(UM_SET_POSITION, 0, 2000), 0);
            if (c.before == PlayState::Playing)
                command(CMD_PLAY);
        }
        ASSERT_EQ(player.state, c.before);
        command(c.command);
        EXPECT_EQ(player.state, c.after) << c.command;
        // The comparison is exact even for the rows that are still playing, so no time may be made
        // to pass between the command and this line.
        EXPECT_EQ(player.positionMs, c.position) << c.command;
        EXPECT_EQ(player.fromMs, 1000u) << c.command;
        EXPECT_EQ(player.thruMs, 3000u) << c.command;
    }
}

// Positions are unsigned, so a step back past the start has to stop at 0: 500 - 1000 would
// otherwise wrap to 4294966796. Forward steps stop at the length, 3000, and a one-second step with
// room to spare moves by exactly 1000, as from 1500 to 2500.
TEST_F(CommandTest, GotoStepsStayWithinTheMedia)
{
    openStopped();
    struct Case {
        uint32_t start;
        UINT command;
        uint32_t position;
    } cases[] = {
        {0, CMD_FORWARD, 3000}, {2000, CMD_FORWARD_1_SEC, 3000}, {1500, CMD_FORWARD_1_SEC, 2500},
        {2000, CMD_BACK, 0},    {2500, CMD_BACK_1_SEC, 1500},    {500, CMD_BACK_1_SEC, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(program.send(UM_SET_POSITION, 0, c.start), 0);
        command(c.command);
        EXPECT_EQ(player.positionMs, c.position) << c.start << " with " << c.command;
        EXPECT_EQ(player.state, PlayState::Stopped);
    }
}

TEST_F(CommandTest, GotoWhilePlayingPlaysOnAndWhilePausedStops)
{
    openStopped();
    ASSERT_EQ(program.send(UM_SET_POSITION, 0, 1000), 0);
    command(CMD_PLAY);
    command(CMD_FORWARD_1_SEC);
    EXPECT_EQ(player.state, PlayState::Playing);
    // At least, not exactly, 2000: the step of 1000 is added to a position that was already
    // running on from 1000.
    EXPECT_GE(player.positionMs, 2000u);
    command(CMD_STOP);
    pauseAt(500);
    command(CMD_BACK_1_SEC);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 0u);
    // The next Play starts at the new position, not where the pause was.
    command(CMD_PLAY);
    EXPECT_EQ(player.state, PlayState::Playing);
    // Below 500 tells the two starting points apart: resuming the old pause would give 500 or
    // more, the new position starts from 0.
    EXPECT_LT(player.positionMs, 500u);
}

// From only steps down and Thru only steps up, each held within the media: 500 - 1000 stops at 0
// and 2700 + 1000 at 3000. With room to move the full second is taken, 1800 to 800 and 1000 to
// 2000.
TEST_F(CommandTest, MarkStepsOnlyWidenTheStretch)
{
    openStopped();
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 500), 0);
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 2700), 0);
    command(CMD_FROM_MINUS_1_SEC);
    EXPECT_EQ(player.fromMs, 0u);
    command(CMD_THRU_PLUS_1_SEC);
    EXPECT_EQ(player.thruMs, 3000u);
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 1800), 0);
    command(CMD_FROM_MINUS_1_SEC);
    EXPECT_EQ(player.fromMs, 800u);
    command(CMD_FROM_START);
    EXPECT_EQ(player.fromMs, 0u);
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 1000), 0);
    command(CMD_THRU_PLUS_1_SEC);
    EXPECT_EQ(player.thruMs, 2000u);
    command(CMD_THRU_END);
    EXPECT_EQ(player.thruMs, 3000u);
    // The mark must reach the file's recent-files entry as well as the player, since the entry is
    // what gets saved.
    EXPECT_EQ(currentRecentFile().thruMark, 3000u);
}

TEST_F(CommandTest, ThruStepsWhilePlayingMoveTheEndOfTheRun)
{
    openStopped();
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 1000), 0);
    command(CMD_PLAY);
    command(CMD_THRU_PLUS_1_SEC);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(player.thruMs, 2000u);
    command(CMD_THRU_END);
    EXPECT_EQ(player.thruMs, 3000u);
    // The run now goes on past the old Thru mark.
    program.advance(2200);
    // 2200 ms lies past both earlier marks, 1000 and 2000, but short of 3000. Still playing here
    // means that the running playback took over both moves of its end.
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_GE(player.positionMs, 2000u);
}

TEST_F(CommandTest, VolumeAndBalanceStopAtTheirEnds)
{
    openStopped();
    // Without a volume control the steps below would prove nothing.
    ASSERT_EQ(mediaInfo.volumeAvailable, 1);
    // Twenty presses are more than the 15 steps from the top to 0, so the bottom is reached from
    // any starting level. The extra press after the loop shows that the step does not go below it.
    for (int i = 0; i < 20; ++i)
        command(CMD_VOLUME_DOWN);
    EXPECT_EQ(volumeState.volumeStep, 0);
    command(CMD_VOLUME_DOWN);
    EXPECT_EQ(volumeState.volumeStep, 0);
    command(CMD_VOLUME_UP);
    EXPECT_EQ(volumeState.volumeStep, 1);
    // Ten presses cover the whole balance range, 0 to 8, from any starting point. The same count
    // is used to come back to 0.
    for (int i = 0; i < 10; ++i)
        command(CMD_BALANCE_RIGHT);
    EXPECT_EQ(volumeState.balanceStep, 8);
    command(CMD_BALANCE_RIGHT);
    EXPECT_EQ(volumeState.balanceStep, 8);
    for (int i = 0; i < 10; ++i)
        command(CMD_BALANCE_LEFT);
    EXPECT_EQ(volumeState.balanceStep, 0);
    EXPECT_TRUE(program.boxes.empty());
}

TEST_F(CommandTest, RecentFileCommandOpensItsEntryWithoutPlaying)
{
    std::vector<std::string> paths;
    for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        paths.push_back(rig::writeTempFile(name, rig::makePcmWav(22050, 1, 1.0)));
        ASSERT_EQ(program.open(paths.back()), 0);
    }
    // Most recent first: d, c, b, a.
    ASSERT_EQ(recentFiles[3].path, paths[0]);
    // The id carries the entry's index, counted from 0, so + 3 means the fourth entry, a.wav.
    // Opening it moves it to the front of the list.
    command(CMD_RECENT_FILE_BASE + 3);
    program.pump();
    EXPECT_EQ(recentFiles[0].path, paths[0]);
    EXPECT_EQ(player.state, PlayState::Stopped);
}

TEST_F(CommandTest, AlwaysOnTopAndHideMenuFromTheWindowMenu)
{
    // Both options are toggled, so the test needs to know that it starts from 0. The settings are
    // global, and the second press of each command puts them back for whatever runs after it.
    ASSERT_EQ(settings.topmost, 0);
    program.send(WM_SYSCOMMAND, CMD_ALWAYS_ON_TOP);
    EXPECT_EQ(settings.topmost, 1);
    program.send(WM_SYSCOMMAND, CMD_ALWAYS_ON_TOP);
    EXPECT_EQ(settings.topmost, 0);
    program.send(WM_SYSCOMMAND, CMD_HIDE_MENU);
    EXPECT_EQ(settings.hideMenu, 1);
    program.send(WM_SYSCOMMAND, CMD_HIDE_MENU);
    EXPECT_EQ(settings.hideMenu, 0);
}

// The scripted device plays the .mid files of one test as a sequencer, and
// the synthesizer's levels, which every MIDI file shares, are put back.
struct ScriptedMidi {
    DWORD synthLevels = 0;
    ScriptedMidi()
    {
        // Read before anything else, so that the destructor restores the level from before the
        // test.
        midiOutGetVolume(-1, &synthLevels);
        mci_script::reset();
        mci_script::arm();
        mci::useExtraDeviceKinds(&mci::SCRIPTED_KIND, 1);
        mci_script::scriptExtension("mid", mci_script::Media{});
    }
    ~ScriptedMidi()
    {
        // Undoes the constructor's registration, so that later tests in the same process open
        // their files without the scripted device.
        mci::useExtraDeviceKinds(nullptr, 0);
        mci_script::reset();
        midiOutSetVolume(-1, synthLevels);
    }
};

// A MIDI file's volume is the synthesizer's level, and the synthesizer's
// sound reaches the wave output already turned down: Play must leave the
// wave output as it stands, or the file is heard turned down twice and the
// next wave file takes the MIDI file's level as its own.
TEST_F(CommandTest, PlayGivesAMidiFilesVolumeToTheSynthesizerAlone)
{
    // Has to exist before tune.mid is opened, or no scripted device would be there to take the
    // file. As a local it is also taken down before the fixture's program is.
    ScriptedMidi midi;
    constexpr DWORD FULL = 0xFFFFFFFF;
    // Both outputs start at full level, so any change made to the wrong one shows.
    ASSERT_EQ(waveOutSetVolume(0, FULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutSetVolume(-1, FULL), MMSYSERR_NOERROR);
    ASSERT_EQ(program.open(rig::writeTempFile("tune.mid", {})), 0);
    ASSERT_EQ(player.kind, MediaKind::Mci);
    ASSERT_EQ(mediaInfo.volumeDeviceClass, 2);
    ASSERT_EQ(mediaInfo.volumeAvailable, 1);
    // Six steps down from the top step, 15, give 9.
    for (int i = 0; i < 6; ++i)
        command(CMD_VOLUME_DOWN);
    ASSERT_EQ(volumeState.volumeStep, 9);
    const RecentFile tune = currentRecentFile();
    // The level is packed as the volume calls expect it, left channel in the low 16 bits and right
    // in the high ones. It must differ from FULL, or the checks after Play could not tell the
    // file's own level from the one set by the other program.
    const DWORD tuneLevels = tune.volumeLeft | static_cast<DWORD>(tune.volumeRight) << 16;
    ASSERT_NE(tuneLevels, FULL);

    // Another program turns the synthesizer up meanwhile: Play puts the
    // file's own level back there.
    ASSERT_EQ(midiOutSetVolume(-1, FULL), MMSYSERR_NOERROR);
    command(CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    DWORD wave = 0, synth = 0;
    ASSERT_EQ(waveOutGetVolume(0, &wave), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutGetVolume(-1, &synth), MMSYSERR_NOERROR);
    EXPECT_EQ(wave, FULL) << std::hex << wave;
    EXPECT_EQ(synth, tuneLevels) << std::hex << synth;
    command(CMD_STOP);

    // The wave file opens at the wave output's level, its own.
    ASSERT_EQ(program.open(wav3s), 0);
    ASSERT_EQ(player.kind, MediaKind::Wave);
    EXPECT_EQ(currentRecentFile().volumeLeft, 0xFFFF);
    EXPECT_EQ(currentRecentFile().volumeRight, 0xFFFF);
    EXPECT_EQ(volumeState.volumeStep, 15);
    // Opening the wave file must only read the output's level, not write it, so the output is
    // still at full.
    ASSERT_EQ(waveOutGetVolume(0, &wave), MMSYSERR_NOERROR);
    EXPECT_EQ(wave, FULL) << std::hex << wave;
    EXPECT_TRUE(program.boxes.empty());
}

// Records the commands that reach the main window instead of running them,
// so that the keys of dialogs open none.
std::vector<UINT> *commandsSeen = nullptr;
// Stands in for the main window's procedure while keys are tested. commandsSeen must point to a
// vector for as long as it is installed. Other messages go on to MainWindowProc, so the window
// otherwise behaves as usual.
LRESULT recordCommands(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        // Only the low word is the command id. For a command from an accelerator the high word is
        // 1, which would spoil the comparison with the table.
        commandsSeen->push_back(LOWORD(wParam));
        return 0;
    }
    return MainWindowProc(hwnd, message, wParam, lParam);
}

// A focused scroll bar has its own use for keys such as Home and Page Up, so the keys are sent to
// the seek bar to show that the accelerators get them first. Modifiers are part of the match: F10
// alone, with Ctrl and with Shift are three different commands. Ctrl+1 to Ctrl+9 map to the
// offsets 0 to 8.
TEST_F(CommandTest, EveryKeyReachesTheWindowWhileAScrollBarHasTheFocus)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        UINT command;
    } cases[] = {
        {Qt::Key_B, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, CMD_BUFFER_SIZE},
        {Qt::Key_D, Qt::ControlModifier, CMD_VOLUME_DOWN},
        {Qt::Key_L, Qt::ControlModifier, CMD_BALANCE_LEFT},
        {Qt::Key_O, Qt::ControlModifier, CMD_OPEN},
        {Qt::Key_R, Qt::ControlModifier, CMD_BALANCE_RIGHT},
        {Qt::Key_U, Qt::ControlModifier, CMD_VOLUME_UP},
        {Qt::Key_Backspace, Qt::NoModifier, CMD_SPEED_TOGGLE},
        {Qt::Key_Clear, Qt::ControlModifier, CMD_RESET_MARKS},
        {Qt::Key_F10, Qt::NoModifier, CMD_THRU_NOW},
        {Qt::Key_F10, Qt::ControlModifier, CMD_THRU_END},
        {Qt::Key_F10, Qt::ShiftModifier, CMD_THRU_PLUS_1_SEC},
        {Qt::Key_F7, Qt::NoModifier, CMD_REWIND},
        {Qt::Key_F9, Qt::NoModifier, CMD_FROM_NOW},
        {Qt::Key_F9, Qt::ControlModifier, CMD_FROM_START},
        {Qt::Key_F9, Qt::ShiftModifier, CMD_FROM_MINUS_1_SEC},
        {Qt::Key_Home, Qt::NoModifier, CMD_REWIND},
        {Qt::Key_Home, Qt::ControlModifier, CMD_GOTO_BEGINNING},
        {Qt::Key_PageDown, Qt::NoModifier, CMD_FORWARD},
        {Qt::Key_PageDown, Qt::ControlModifier, CMD_FORWARD_1_SEC},
        {Qt::Key_PageUp, Qt::NoModifier, CMD_BACK},
        {Qt::Key_PageUp, Qt::ControlModifier, CMD_BACK_1_SEC},
        {Qt::Key_Space, Qt::NoModifier, CMD_PLAY},
        {Qt::Key_MediaTogglePlayPause, Qt::NoModifier, CMD_PLAY},
        {Qt::Key_MediaPlay, Qt::NoModifier, CMD_PLAY},
        {Qt::Key_MediaStop, Qt::NoModifier, CMD_STOP},
        {Qt::Key_S, Qt::ControlModifier, CMD_SAVE_LOOP},
        {Qt::Key_1, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 0},
        {Qt::Key_2, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 1},
        {Qt::Key_3, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 2},
        {Qt::Key_4, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 3},
        {Qt::Key_5, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 4},
        {Qt::Key_6, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 5},
        {Qt::Key_7, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 6},
        {Qt::Key_8, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 7},
        {Qt::Key_9, Qt::ControlModifier, CMD_RECALL_LOOP_BASE + 8},
    };
    std::vector<UINT> seen;
    // Set before the procedure is swapped, because recordCommands writes through it without
    // checking for null.
    commandsSeen = &seen;
    const intptr_t own = GetWindowLong(program.window, GWL_WNDPROC);
    SetWindowLong(program.window, GWL_WNDPROC, reinterpret_cast<intptr_t>(&recordCommands));
    HWND bar = GetDlgItem(program.window, IDC_SEEK_BAR);
    ASSERT_NE(bar, nullptr);
    SetFocus(bar);
    routeKeysThroughAccelerators(program.window, LoadAccelerators(IDR_ACCELERATORS));
    for (const Case &c : cases) {
        // With the list emptied for each key, the size check of 1 catches both a key that is lost
        // and one that is delivered twice.
        seen.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
        QCoreApplication::sendEvent(clientWidget(bar), &press);
        // The press may end up as a queued message, so the queue is run before the recorded
        // commands are looked at.
        program.pump();
        ASSERT_EQ(seen.size(), 1u) << c.key << " " << c.mods.toInt();
        EXPECT_EQ(seen[0], c.command) << c.key;
    }
    // Taken down in reverse order: the key routing first, then the window's own procedure, and
    // only then the pointer, which recordCommands could still use until it is replaced. The vector
    // it points to is a local of this test.
    routeKeysThroughAccelerators(nullptr, nullptr);
    SetWindowLong(program.window, GWL_WNDPROC, own);
    commandsSeen = nullptr;
}

} // namespace
