// User commands from menus, accelerators, panel buttons and the window menu.
#include "app/frame.h"
#include "app/messages.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/menus.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {
void setPositionsKeepingLength(uint32_t position, uint32_t from, uint32_t thru)
{
    setPositions(true, player.lengthMs, position, from, thru);
}

void playOrPause()
{
    if (player.state == PlayState::Playing) {
        (void)pauseMedia();
        return;
    }
    if (playMedia() && mediaInfo.volumeAvailable) {
        const RecentFile &f = currentRecentFile();
        setWaveVolumeIfChanged(mediaInfo.volumeDeviceId,
                               static_cast<DWORD>(f.volumeLeft) |
                                   (static_cast<DWORD>(f.volumeRight) << 16));
    }
}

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

void toggleRepeat()
{
    settings.repeat = settings.repeat ? 0 : 1;
    updateMenus();
    SendMessage(GetDlgItem(app.mainWindow, IDC_AUTO_REPEAT_BUTTON), BM_SETCHECK, settings.repeat,
                0);
}

void fromNow()
{
    if (player.state == PlayState::Playing)
        refreshPosition();
    const uint32_t p = player.positionMs;
    setPositionsKeepingLength(p, p, std::max(player.thruMs, p));
}

void thruNow()
{
    if (player.state != PlayState::Playing) {
        const uint32_t p = player.positionMs;
        setPositionsKeepingLength(p, std::min(player.fromMs, p), p);
        return;
    }
    refreshPosition();
    const uint32_t p = player.positionMs;
    const uint32_t oldFrom = player.fromMs;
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
    default:
        return 0;
    }
}

void speedButton(uint16_t speed)
{
    if (isMediaOpen() && mediaInfo.speedAvailable && currentRecentFile().speed != speed)
        setSpeed(speed);
}

void runCommand(UINT id)
{
    if (id >= CMD_RECENT_FILE_BASE && id < CMD_RECENT_FILE_BASE + RECENT_FILE_COUNT) {
        if (setCurrentFileName(recentFiles[id - CMD_RECENT_FILE_BASE].path))
            PostMessage(app.mainWindow, UM_OPEN_CURRENT, 0, OPEN_SHOW_ERRORS);
        return;
    }
    switch (id) {
    case CMD_OPEN:
        chooseFileToOpen();
        return;
    case CMD_REPEAT:
        toggleRepeat();
        return;
    case CMD_USE_SPEED_CONTROL:
        settings.speedCtrl = settings.speedCtrl ? 0 : 1;
        updateMenus();
        return;
    case CMD_EXTEND_VIEW:
        settings.extView = settings.extView ? 0 : 1;
        updateMenus();
        sizeMainWindow();
        return;
    case CMD_RESUME_VOLUME_SETTING:
        settings.resumeVol = settings.resumeVol ? 0 : 1;
        updateMenus();
        return;
    default:
        break;
    }
    if (!isMediaOpen())
        return;
    switch (id) {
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
    default:
        break;
    }
}
} // namespace

LRESULT onCommand(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    if (id == CMD_EXIT) {
        PostMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
    }
    if (UINT command = commandOfControl(id)) {
        SetFocus(hwnd);
        runCommand(command);
    } else if (id == IDC_SPEED_50_BUTTON || id == IDC_SPEED_NORMAL_BUTTON) {
        SetFocus(hwnd);
        speedButton(id == IDC_SPEED_50_BUTTON ? 50 : 100);
    } else {
        runCommand(id);
    }
    flushError(true);
    return DefWindowProc(hwnd, WM_COMMAND, wParam, lParam);
}

LRESULT onSysCommand(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    switch (wParam & 0xFFF0) {
    case CMD_SYS_STOP:
        SendMessage(hwnd, WM_COMMAND, CMD_STOP, 0);
        break;
    case CMD_SYS_PLAY_PAUSE:
        SendMessage(hwnd, WM_COMMAND, CMD_PLAY, 0);
        break;
    default:
        break;
    }
    return DefWindowProc(hwnd, WM_SYSCOMMAND, wParam, lParam);
}
