// User commands from menus, accelerators, panel buttons and the window menu.
#include <algorithm>
#include <cstdint>

#include "app/frame.h"
#include "app/loops.h"
#include "engine/errors.h"
#include "engine/loops.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "res/messages.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/dialogs.h"
#include "ui/font.h"
#include "ui/menus.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {
// Position, From and Thru are passed together every time, so a caller that moves one of them hands
// back the present values of the other two.
void setPositionsKeepingLength(uint32_t position, uint32_t from, uint32_t thru)
{
    setPositions(true, player.lengthMs, position, from, thru);
}

// Every state but Playing leads to playMedia, so a paused player goes on and a stopped one starts.
// The file's volume is applied only after playMedia has reported success.
void playOrPause()
{
    if (player.state == PlayState::Playing) {
        (void)pauseMedia();
        return;
    }
    if (playMedia())
        applyFileVolume();
}

// Goes to the From mark. A stopped player just moves there; a playing one has its position moved
// first and is then started again. For a paused one the stop is all that is done here, whereas
// gotoBeginning sets a position of its own after it.
void rewind()
{
    switch (player.state) {
    case PlayState::Stopped:
        setPositionsKeepingLength(player.fromMs, player.fromMs, player.thruMs);
        break;
    case PlayState::Playing:
        setPositionsKeepingLength(player.fromMs, player.fromMs, player.thruMs);
        (void)playMedia();
        break;
    case PlayState::Paused:
        (void)stopMedia();
        break;
    default:
        break;
    }
}

// Goto Beginning leaves the marks alone; only the position moves to 0.
void gotoBeginning()
{
    switch (player.state) {
    case PlayState::Stopped:
        setPositionsKeepingLength(0, player.fromMs, player.thruMs);
        break;
    case PlayState::Playing:
        setPositionsKeepingLength(0, player.fromMs, player.thruMs);
        (void)playMedia();
        break;
    case PlayState::Paused:
        // Only a stop that succeeded is followed by the move to 0.
        if (stopMedia())
            setPositionsKeepingLength(0, player.fromMs, player.thruMs);
        break;
    default:
        break;
    }
}

// The steps start from the position last known (timer or buffer notices),
// so that a key held down walks on without asking the device each time.
void gotoPosition(uint32_t position)
{
    // The position is stored before the state is looked at, so a playing player is started again
    // with the new position in place.
    setPositionsKeepingLength(position, player.fromMs, player.thruMs);
    if (player.state == PlayState::Playing)
        (void)playMedia();
    else if (player.state == PlayState::Paused)
        // The paused run is given up, so the next Play starts here.
        setPlayState(PlayState::Stopped);
}

void stepForward(uint32_t ms)
{
    // Added in 64 bits, since a 32-bit sum could wrap to a small position. The length is the
    // limit: from 58000 ms, 5000 ahead in a file of 60000 ms gives 60000.
    const uint64_t ahead = static_cast<uint64_t>(player.positionMs) + ms;
    gotoPosition(static_cast<uint32_t>(std::min<uint64_t>(ahead, player.lengthMs)));
}

void stepBack(uint32_t ms)
{
    // An unsigned difference would wrap below zero, so it is taken as a double, which holds every
    // 32-bit value exactly: 3000 - 5000 gives -2000, raised to 0.
    const double back = std::max(static_cast<double>(player.positionMs) - ms, 0.0);
    gotoPosition(static_cast<uint32_t>(back));
}

void fromMinusOneSecond()
{
    // Compared before subtracting, because the mark is unsigned: 400 becomes 0 and 2500 becomes
    // 1500.
    const uint32_t from = player.fromMs < 1000 ? 0 : player.fromMs - 1000;
    setPositionsKeepingLength(player.positionMs, from, player.thruMs);
}

// While playing, only the marks are handed over: the position held here is just the last known one
// and is left out of it. In the other states it is passed back unchanged.
void moveThru(uint32_t thru)
{
    if (player.state == PlayState::Playing)
        setMarks(player.fromMs, thru);
    else
        setPositionsKeepingLength(player.positionMs, player.fromMs, thru);
}

void thruPlusOneSecond()
{
    // Widened for the same reason as in stepForward; a Thru of 59500 in a file of 60000 ms ends at
    // 60000.
    const uint64_t later = static_cast<uint64_t>(player.thruMs) + 1000;
    moveThru(static_cast<uint32_t>(std::min<uint64_t>(later, player.lengthMs)));
}

uint16_t currentFileSpeed()
{
    return currentRecentFile().speed;
}

// A step is taken in 32 bits; a result beyond what a speed can hold is
// asked for as the largest speed, so the device refuses it and says so
// instead of a wrapped-around slow speed being played.
void stepSpeed(int64_t step)
{
    const int64_t wanted = std::clamp<int64_t>(currentFileSpeed() + step, 0, 0xFFFF);
    // Only a speed that setSpeed accepted becomes the custom one and is shown. After a refusal the
    // toggle still returns to the earlier custom speed.
    if (setSpeed(static_cast<uint16_t>(wanted))) {
        keepSpeedAsCustom();
        showSpeedLabel();
    }
}

// Gives the size of the step, not the new speed. A semitone down divides the frequency by the
// twelfth root of 2, about 1.0595, which takes off 5.61%: at speed 100 the quotient is 56100 /
// 10000. Even the largest 16-bit speed keeps the product within 32 bits.
uint32_t semitoneDown(uint16_t speed)
{
    return roundedQuotient(static_cast<uint32_t>(speed) * 561u, 10000u);
}

// The step up is larger than the one down, 5.95% of the present speed, because the same ratio now
// multiplies.
uint32_t semitoneUp(uint16_t speed)
{
    return roundedQuotient(static_cast<uint32_t>(speed) * 595u, 10000u);
}

// Between normal speed and the last custom one; 50 when there is none.
void toggleSpeed()
{
    const RecentFile &file = currentRecentFile();
    // With a last custom speed of 85, the toggle goes from 100 to 85 and from 85 back to 100. It
    // does not call keepSpeedAsCustom, so the 85 stays remembered.
    if (file.speed == 100)
        (void)setSpeed(file.lastCustomSpeed != 0 ? file.lastCustomSpeed : 50);
    else
        (void)setSpeed(100);
}

void changeVolume(int volumeDelta, int balanceDelta)
{
    if (!mediaInfo.volumeAvailable)
        return;
    // Signed sums, so that a step down from 0 shows as -1 and can be refused; in 16 unsigned bits
    // it would turn into 65535.
    const int volume = volumeState.volumeStep + volumeDelta;
    const int balance = volumeState.balanceStep + balanceDelta;
    // Below 0 is refused here; above the top is refused by the device code.
    if (volume < 0 || balance < 0)
        return;
    setVolumeAndBalance(static_cast<uint16_t>(volume), static_cast<uint16_t>(balance));
}

void toggleAlwaysOnTop()
{
    toggleOption(&Settings::topmost);
    updateMenus();
    // The two flags make the call ignore the zeros given for place and size, so only the stacking
    // order changes.
    SetWindowPos(panelWindow.window, settings.topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    CheckMenuItem(GetSystemMenu(panelWindow.window, FALSE), CMD_ALWAYS_ON_TOP,
                  MF_BYCOMMAND | (settings.topmost ? MF_CHECKED : MF_UNCHECKED));
}

void toggleKeepPitch()
{
    if (keepPitchOffered())
        (void)switchKeepPitch();
}

void toggleHideMenu()
{
    toggleOption(&Settings::hideMenu);
    showMenuBar(!settings.hideMenu);
    CheckMenuItem(GetSystemMenu(panelWindow.window, FALSE), CMD_HIDE_MENU,
                  MF_BYCOMMAND | (settings.hideMenu ? MF_CHECKED : MF_UNCHECKED));
}

void toggleRepeat()
{
    toggleOption(&Settings::repeat);
    updateMenus();
    SendMessage(GetDlgItem(panelWindow.window, IDC_AUTO_REPEAT_BUTTON), BM_SETCHECK,
                settings.repeat, 0);
}

void fromNow()
{
    // The stored position may lag behind a playing device, so it is brought up to date before it
    // becomes a mark.
    if (player.state == PlayState::Playing)
        refreshPosition();
    const uint32_t p = player.positionMs;
    // Thru is pulled along when the position has passed it, so From never ends up behind it: at
    // 30000 with Thru at 20000, both marks become 30000.
    setPositionsKeepingLength(p, p, std::max(player.thruMs, p));
}

void thruNow()
{
    if (player.state != PlayState::Playing) {
        const uint32_t p = player.positionMs;
        // The mirror of fromNow: a From beyond the position is pulled back to it, while the
        // position itself stays.
        setPositionsKeepingLength(p, std::min(player.fromMs, p), p);
        return;
    }
    refreshPosition();
    const uint32_t p = player.positionMs;
    const uint32_t oldFrom = player.fromMs;
    // A playing player goes back to the old From and plays again, so the section just marked is
    // heard from its start: with From at 10000 and the position at 25000, play restarts at 10000
    // with Thru at 25000.
    setPositionsKeepingLength(oldFrom, std::min(oldFrom, p), p);
    (void)playMedia();
}

void resetMarks()
{
    if (player.state == PlayState::Playing)
        setMarks(0, player.lengthMs);
    else
        setPositionsKeepingLength(player.positionMs, 0, player.lengthMs);
}

// Panel buttons hand the keyboard focus back to the main window first, so
// the accelerators keep working.
UINT commandOfControl(UINT id)
{
    switch (id) {
    case IDC_RESET_BUTTON:
        return CMD_RESET_MARKS;
    case IDC_FROM_NOW_BUTTON:
        return CMD_FROM_NOW;
    case IDC_THRU_NOW_BUTTON:
        return CMD_THRU_NOW;
    case IDC_REWIND_BUTTON:
        return CMD_REWIND;
    case IDC_PLAY_BUTTON:
        return CMD_PLAY;
    case IDC_STOP_BUTTON:
        return CMD_STOP;
    case IDC_AUTO_REPEAT_BUTTON:
        return CMD_REPEAT;
    // 0 means "no panel button with a command", and onCommand then treats the id in another way,
    // so no command may have the id 0.
    default:
        return 0;
    }
}

// The 50% and normal buttons leave the custom speed remembered, so the
// "other" button and the toggle still find it.
void speedButton(uint16_t speed)
{
    // These buttons do not pass through runCommand, so its checks for an open file and an
    // available speed control are made here. Pressing the button of the speed already set does
    // nothing.
    if (isMediaOpen() && mediaInfo.speedAvailable && currentRecentFile().speed != speed)
        setSpeed(speed);
}

void otherSpeedButton()
{
    if (!isMediaOpen() || !mediaInfo.speedAvailable)
        return;
    const RecentFile &file = currentRecentFile();
    // With a custom speed of 85, a file at 100 goes to 85; one already at 85 has nothing to switch
    // to and gets the dialog.
    if (file.lastCustomSpeed != 0 && file.lastCustomSpeed != file.speed)
        (void)setSpeed(file.lastCustomSpeed);
    else
        // Without another speed to go back to, the user chooses one.
        showCustomSpeedDialog();
}

// The order decides what a command needs: first those that work with no file open, then those for
// an open file, last those that also need speed control. A command handled below a check it fails
// is dropped without a message, so a new one must be placed by what it requires.
void runCommand(UINT id)
{
    if (id >= CMD_RECENT_FILE_BASE && id < CMD_RECENT_FILE_BASE + RECENT_FILE_COUNT) {
        // The opening is posted, so it starts after this command has returned, and only if the
        // name was accepted.
        if (setCurrentFileName(recentFiles[id - CMD_RECENT_FILE_BASE].path))
            PostMessage(panelWindow.window, UM_OPEN_CURRENT, 0, OPEN_SHOW_ERRORS);
        return;
    }
    switch (id) {
    case CMD_OPEN:
        chooseFileToOpen(panelWindow.window);
        return;
    case CMD_REPEAT:
        toggleRepeat();
        return;
    case CMD_USE_SPEED_CONTROL:
        toggleOption(&Settings::speedCtrl);
        updateMenus();
        return;
    case CMD_EXTEND_VIEW:
        toggleOption(&Settings::extView);
        updateMenus();
        sizeMainWindow();
        return;
    case CMD_RESUME_VOLUME_SETTING:
        toggleOption(&Settings::resumeVol);
        updateMenus();
        return;
    case CMD_ALWAYS_ON_TOP:
        toggleAlwaysOnTop();
        return;
    case CMD_HIDE_MENU:
        toggleHideMenu();
        return;
    case CMD_KEEP_PITCH:
        toggleKeepPitch();
        return;
    case CMD_FONT:
        chooseFont();
        return;
    case CMD_ABOUT:
        showAboutDialog();
        return;
    case CMD_BUFFER_SIZE:
        showBufferSizeDialog();
        return;
    default:
        break;
    }
    if (!isMediaOpen())
        return;
    if (id >= CMD_RECALL_LOOP_BASE && id < CMD_RECALL_LOOP_BASE + LOOP_COUNT) {
        // An empty slot has nothing to recall: the keys of free slots do nothing.
        (void)recallLoop(static_cast<int>(id - CMD_RECALL_LOOP_BASE));
        return;
    }
    if (id >= CMD_DELETE_LOOP_BASE && id < CMD_DELETE_LOOP_BASE + LOOP_COUNT) {
        deleteLoop(static_cast<int>(id - CMD_DELETE_LOOP_BASE));
        return;
    }
    switch (id) {
    case CMD_SAVE_LOOP:
        showSaveLoopDialog();
        break;
    case CMD_PLAY:
        playOrPause();
        break;
    case CMD_REWIND:
    case CMD_GOTO_FROM:
        rewind();
        break;
    case CMD_STOP:
        (void)stopMedia();
        break;
    case CMD_FROM_NOW:
        fromNow();
        break;
    case CMD_THRU_NOW:
        thruNow();
        break;
    case CMD_RESET_MARKS:
        resetMarks();
        break;
    case CMD_FROM_MINUS_1_SEC:
        fromMinusOneSecond();
        break;
    case CMD_THRU_PLUS_1_SEC:
        thruPlusOneSecond();
        break;
    case CMD_FROM_START:
        setPositionsKeepingLength(player.positionMs, 0, player.thruMs);
        break;
    case CMD_THRU_END:
        moveThru(player.lengthMs);
        break;
    case CMD_GOTO_BEGINNING:
        gotoBeginning();
        break;
    case CMD_FORWARD:
        stepForward(5000);
        break;
    case CMD_BACK:
        stepBack(5000);
        break;
    case CMD_FORWARD_1_SEC:
        stepForward(1000);
        break;
    case CMD_BACK_1_SEC:
        stepBack(1000);
        break;
    case CMD_VOLUME_UP:
        changeVolume(1, 0);
        break;
    case CMD_VOLUME_DOWN:
        changeVolume(-1, 0);
        break;
    case CMD_BALANCE_LEFT:
        changeVolume(0, -1);
        break;
    case CMD_BALANCE_RIGHT:
        changeVolume(0, 1);
        break;
    case CMD_INFO:
        showInfoDialog();
        break;
    default:
        break;
    }
    // The switch above ends in breaks rather than returns, so the speed commands get past it to
    // this check.
    if (!mediaInfo.speedAvailable)
        return;
    switch (id) {
    case CMD_SPEED_TOGGLE:
        toggleSpeed();
        break;
    case CMD_CUSTOM_SPEED:
        showCustomSpeedDialog();
        break;
    case CMD_SPEED_DOWN_SEMITONE:
        // The step is unsigned, so it is widened to a signed type before the minus; negated as it
        // is, 6 would become 4294967290 and speed the file up.
        stepSpeed(-static_cast<int64_t>(semitoneDown(currentFileSpeed())));
        break;
    case CMD_SPEED_DOWN_PERCENT:
        stepSpeed(-1);
        break;
    case CMD_SPEED_UP_PERCENT:
        stepSpeed(1);
        break;
    case CMD_SPEED_UP_SEMITONE:
        stepSpeed(semitoneUp(currentFileSpeed()));
        break;
    default:
        break;
    }
}
} // namespace

LRESULT onCommand(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    // The low word holds the id of the menu item, accelerator or control; the notification code in
    // the high word is not looked at.
    const UINT id = LOWORD(wParam);
    if (id == CMD_EXIT) {
        // Posted, so the window closes after this message has been dealt with.
        PostMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
    }
    if (UINT command = commandOfControl(id)) {
        SetFocus(hwnd);
        runCommand(command);
    } else if (id == IDC_SPEED_50_BUTTON || id == IDC_SPEED_NORMAL_BUTTON) {
        SetFocus(hwnd);
        speedButton(id == IDC_SPEED_50_BUTTON ? 50 : 100);
    } else if (id == IDC_SPEED_OTHER_BUTTON) {
        SetFocus(hwnd);
        otherSpeedButton();
    } else {
        runCommand(id);
    }
    // Reached after every command but the exit, so errors recorded on the way are flushed in one
    // place.
    flushError(true);
    return DefWindowProc(hwnd, WM_COMMAND, wParam, lParam);
}

LRESULT onSysCommand(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    // The system uses the low four bits of a system command for itself, so they are masked off.
    // The ids compared here must therefore have those bits zero, or their case is never reached.
    switch (wParam & 0xFFF0) {
    case CMD_ALWAYS_ON_TOP:
        // Sent on as an ordinary command, so the window menu takes the same path through onCommand
        // as the menu bar.
        SendMessage(hwnd, WM_COMMAND, CMD_ALWAYS_ON_TOP, 0);
        break;
    case CMD_HIDE_MENU:
        SendMessage(hwnd, WM_COMMAND, CMD_HIDE_MENU, 0);
        break;
    case CMD_SYS_STOP:
        SendMessage(hwnd, WM_COMMAND, CMD_STOP, 0);
        break;
    case CMD_SYS_PLAY_PAUSE:
        SendMessage(hwnd, WM_COMMAND, CMD_PLAY, 0);
        break;
    default:
        break;
    }
    // Each system command is passed on as well, since moving, sizing and closing the window are
    // done by the default procedure.
    return DefWindowProc(hwnd, WM_SYSCOMMAND, wParam, lParam);
}
