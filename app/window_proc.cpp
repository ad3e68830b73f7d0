// The main window procedure: every user action, device notice, timer tick
// and request from another program arrives here. Each case calls one
// handler; commands live in commands.cpp, the user messages below.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/frame.h"
#include "app/loops.h"
#include "engine/errors.h"
#include "engine/loops.h"
#include "engine/mci.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/waveform.h"
#include "platform/files/profile.h"
#include "platform/instance/instance.h"
#include "res/messages.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/font.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/position.h"
#include "ui/status.h"

// Passes window messages to handlers that work on the shared player, settings and panel state.
// Requests that set something follow one pattern: check the value, make the change, then answer 0
// for done or 1 for refused or failed. Files handed over or dropped are first named in
// currentFileName, which UM_OPEN_CURRENT then opens. onCreate has to prepare settings, engine and
// controls before it starts listening for other programs, and onDestroy stops listening before it
// takes them down.
LRESULT onCommand(HWND hwnd, WPARAM wParam, LPARAM lParam);
LRESULT onSysCommand(HWND hwnd, WPARAM wParam, LPARAM lParam);
LRESULT onScroll(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Skips the first word of the value and reads the decimal number after it: "mciwave.drv 6" gives
// 6. A missing number, or one outside 2 to 9 such as 12, gives 4.
uint16_t waveBufferCountFromValue(const char *value)
{
    constexpr uint16_t DEFAULT_COUNT = 4;
    const char *p = value;
    auto skipSpaces = [&p] {
        while (*p == ' ')
            ++p;
    };
    skipSpaces();
    if (*p == '\0')
        return DEFAULT_COUNT; // no driver name
    while (*p != '\0' && *p != ' ')
        ++p;
    skipSpaces();
    if (*p == '\0')
        return DEFAULT_COUNT; // no count
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9')
        n = n * 10 + static_cast<uint32_t>(*p++ - '0');
    // A negative count wraps round in 16 bits: -3 becomes 65533, which is above 9 and so gives the
    // default.
    const uint16_t count = static_cast<uint16_t>(negative ? 0u - n : n);
    return count < 2 || count > 9 ? DEFAULT_COUNT : count;
}

namespace {
// Of the menu commands only play is let through. Everything else is judged by its place between
// UM_HANDOFF_FILE and UM_RECALL_LOOP, so a new message numbered inside that range becomes open to
// other programs.
bool acceptedFromOutside(const instance::Request &r)
{
    if (r.message == WM_COMMAND)
        return r.wParam == CMD_PLAY;
    return r.message >= UM_HANDOFF_FILE && r.message <= UM_RECALL_LOOP;
}

// A dialog or a message box runs a loop of its own, and a minimized window's
// loop may not come round to the idle hook soon: a play then fills its
// buffers at once.
bool idleOutOfReach()
{
    HWND w = panelWindow.window;
    // GetLastActivePopup gives back the window itself when no popup is open, so a different handle
    // means a dialog or message box.
    return w && (GetLastActivePopup(w) != w || IsIconic(w));
}

// The order matters: the panel is attached first, loadSettings receives the place the system gave
// the window, the sound font comes from the settings just loaded, and requests from outside are
// admitted last, when engine and controls exist.
LRESULT onCreate(HWND hwnd, LPARAM lParam)
{
    allowMessageBoxes(true);
    attachPanelWindow(hwnd, LoadMenu(IDR_MENU));
    setIdleOutOfReach(idleOutOfReach);
    RECT r;
    GetWindowRect(hwnd, &r);
    loadSettings(r.left, r.top);
    // The sequencer reads no settings of its own.
    mciSetSoundFont(settings.soundFont.c_str());
    // Said once, at start; the settings then stay unsaved until the folder
    // is put right.
    if (!settings.refusedFolder.empty())
        recordError(SEVERITY_NOTE, ERR_PROGRAM, IDS_SETTINGS_FOLDER_REFUSED,
                    settings.refusedFolder);
    const std::string systemIni = GetWindowsDirectory() + "/system.ini";
    char waveAudio[256] = {};
    // Without an entry the default text itself is parsed, which gives 4 buffers.
    GetPrivateProfileString("mci", "WaveAudio", "mciwave.drv 4", waveAudio, sizeof waveAudio,
                            systemIni.c_str());
    attachEngine(hwnd, waveBufferCountFromValue(waveAudio));
    createPanelControls();
    SetToolTipSource(hwnd, loopToolTip);
    flushError(true);
    // Other programs and second starts reach this window from now on.
    instance::listen(serveRequest, acceptedFromOutside);
    return 0;
}

LRESULT onDestroy(HWND hwnd)
{
    allowMessageBoxes(false);
    // Comes before the teardown, so that no request from outside arrives while the player is being
    // closed. The save below likewise runs while the media is still open.
    instance::stopListening();
    saveAtClose();
    closeMedia();
    for (int i = 0; i < engineFrame.waveBufferCount; ++i)
        if (stream.bufferSlots[i].record)
            releaseBuffer(stream.bufferSlots[i].record, true);
    // The panel goes with the window: nothing is left to show the player on.
    playerDisplay = {};
    deletePanelBrush();
    releaseFont();
    releasePanelMenu();
    PostQuitMessage(0);
    return 0;
}

// Keeps the client area exactly 12 (or 18) character heights tall whatever
// the frame and the menu bar take.
LRESULT onWindowPosChanged(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A minimized window's place must not be stored as the panel's position.
    if (!IsWindow(hwnd) || IsIconic(hwnd))
        return DefWindowProc(hwnd, message, wParam, lParam);
    const auto *pos = reinterpret_cast<const WINDOWPOS *>(lParam);
    setWindowPosition(pos->x, pos->y);
    RECT client;
    GetClientRect(hwnd, &client);
    const int actual = client.bottom - client.top;
    const int required = requiredClientHeight();
    if (actual == required)
        return DefWindowProc(hwnd, message, wParam, lParam);
    // The difference goes onto the outer height: a client area 20 pixels too short makes the
    // window 20 taller. If the move brings this message again, the heights agree and the
    // correction ends there.
    MoveWindow(hwnd, pos->x, pos->y, pos->cx, pos->cy + required - actual, TRUE);
    return 0;
}

LRESULT onTimer(WPARAM id)
{
    if (id == POSITION_DISPLAY_TIMER_ID) {
        onPositionDisplayTimer();
        return 0;
    }
    if (id == SETTINGS_SAVE_TIMER_ID) {
        onSettingsSaveTimer();
        return 0;
    }
    // Every other id is treated as the MCI timer. A tick can still be waiting in the queue after
    // the play has stopped, and then only pending errors are dealt with.
    if (player.state != PlayState::Playing || player.kind != MediaKind::Mci) {
        flushError(true);
        return 0;
    }
    onMciTimer();
    return 0;
}

LRESULT onRightButton(HWND hwnd, LPARAM lParam)
{
    // The signed casts keep points left of or above the client area negative: 0xFFFE is -2, not
    // 65534.
    const POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
    const RECT &r = speedPanelRect;
    const bool inSpeedPanel = at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
    if (inSpeedPanel && player.kind == MediaKind::Wave)
        popupAdjustSpeedMenu(hwnd, at);
    else
        popupFileMenu(hwnd, at);
    return 0;
}

LRESULT onDropFiles(HWND hwnd, WPARAM wParam)
{
    auto drop = reinterpret_cast<HDROP>(wParam);
    char name[FILE_NAME_SIZE];
    // Index 0 takes the first file only when several are dropped.
    const UINT length = DragQueryFile(drop, 0, name, sizeof name);
    DragFinish(drop);
    // A name too long for the buffer is refused, not cut.
    if (length == 0 || length >= sizeof name || !setCurrentFileName(name))
        return 0;
    qualifyExistingPath(currentFileName, sizeof currentFileName);
    SendMessage(hwnd, UM_OPEN_CURRENT, 0, OPEN_SHOW_ERRORS | OPEN_PLAY);
    return 0;
}

// The low word of lParam asks for a play after the open. The high word picks the way of reporting:
// nonzero flushes errors with true and returns 0, while zero flushes with false and returns 1 if
// the failure was severe enough to close the media.
LRESULT onOpenCurrent(LPARAM lParam)
{
    const Cursor previous = SetCursor(Cursor::Wait);
    ShowCursor(TRUE);
    // A failure of either stays pending and is reported below.
    if (openMedia() && LOWORD(lParam) != 0)
        (void)playMedia();
    ShowCursor(FALSE);
    SetCursor(previous);
    if (HIWORD(lParam) != 0) {
        flushError(true);
        return 0;
    }
    const bool failedBadly = pendingError.severity >= SEVERITY_CLOSES_MEDIA;
    flushError(false);
    return failedBadly ? 1 : 0;
}

LRESULT onHandoffFile(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    const auto *block = reinterpret_cast<const instance::SharedBlock *>(lParam);
    // wParam is the length of the name without a terminator. It may fill the whole block but must
    // stay below FILE_NAME_SIZE, because the terminator is added after the copy.
    if (!block || !block->data || wParam > block->size || wParam >= FILE_NAME_SIZE)
        return 1;
    std::memcpy(currentFileName, block->data, wParam);
    currentFileName[wParam] = '\0';
    qualifyExistingPath(currentFileName, sizeof currentFileName);
    // With lParam 0 the file is opened but not played, and a severe failure comes back to the
    // other program as 1.
    return SendMessage(hwnd, UM_OPEN_CURRENT, 0, 0) != 0 ? 1 : 0;
}

// A time from another program: refused when nothing is open, negative, or
// beyond the length.
bool acceptableTime(LPARAM lParam)
{
    const int32_t t = static_cast<int32_t>(lParam);
    // The sign is tested before the cast to unsigned, where -1 would become 4294967295.
    return isMediaOpen() && t >= 0 && static_cast<uint32_t>(t) <= player.lengthMs;
}

// Reads the severity before flushError deals with the pending error; afterwards it might no longer
// tell of the failure.
LRESULT resultAfterFlush(int failingSeverity)
{
    const bool failed = pendingError.severity >= failingSeverity;
    flushError(false);
    return failed ? 1 : 0;
}

// Stops a running play and leaves it stopped at the new position, with both marks unchanged. If
// the stop fails severely, the position is not touched and the answer is 1.
LRESULT onSetPosition(LPARAM lParam)
{
    if (!acceptableTime(lParam))
        return 1;
    const auto p = static_cast<uint32_t>(lParam);
    (void)stopMedia();
    if (pendingError.severity >= SEVERITY_CLOSES_MEDIA)
        return resultAfterFlush(SEVERITY_CLOSES_MEDIA);
    setPositions(true, player.lengthMs, p, player.fromMs, player.thruMs);
    flushError(false);
    return 0;
}

// With no play running, Thru is pushed along when From passes it: marks 1000 and 4000 with a
// request for 5000 become 5000 and 5000. During a play, a From up to Thru changes only the mark
// and the sound goes on. A From beyond Thru stops the play, moves Thru to the end of the media and
// starts again.
LRESULT onSetFrom(LPARAM lParam)
{
    if (!acceptableTime(lParam))
        return 1;
    const auto f = static_cast<uint32_t>(lParam);
    if (player.state != PlayState::Playing) {
        setPositions(true, player.lengthMs, player.positionMs, f, std::max(player.thruMs, f));
        flushError(false);
        return 0;
    }
    if (f <= player.thruMs) {
        setPositions(true, player.lengthMs, player.positionMs, f, player.thruMs);
        flushError(false);
        return 0;
    }
    (void)stopMedia();
    if (pendingError.severity >= SEVERITY_CLOSES_MEDIA)
        return resultAfterFlush(SEVERITY_CLOSES_MEDIA);
    setPositions(true, player.lengthMs, player.positionMs, f, player.lengthMs);
    (void)playMedia();
    return resultAfterFlush(SEVERITY_CLOSES_MEDIA);
}

// Mirrors onSetFrom. With no play running, From is pulled down with Thru: marks 3000 and 4000 with
// a request for 2000 become 2000 and 2000. During a play, a Thru before From stops it, puts From
// at 0 and starts again.
LRESULT onSetThru(LPARAM lParam)
{
    if (!acceptableTime(lParam))
        return 1;
    const auto t = static_cast<uint32_t>(lParam);
    if (player.state != PlayState::Playing) {
        setPositions(true, player.lengthMs, player.positionMs, std::min(player.fromMs, t), t);
        flushError(false);
        return 0;
    }
    if (t >= player.fromMs) {
        // Uses setMarks, not setPositions, because the running play has to end at the new Thru.
        setMarks(player.fromMs, t);
        return resultAfterFlush(SEVERITY_CLOSES_MEDIA);
    }
    (void)stopMedia();
    if (pendingError.severity >= SEVERITY_CLOSES_MEDIA)
        return resultAfterFlush(SEVERITY_CLOSES_MEDIA);
    setPositions(true, player.lengthMs, player.positionMs, 0, t);
    (void)playMedia();
    return resultAfterFlush(SEVERITY_CLOSES_MEDIA);
}

LRESULT onSetRepeat(WPARAM wParam)
{
    if (wParam > 1)
        return 1;
    const uint16_t want = static_cast<uint16_t>(wParam);
    if (settings.repeat != want) {
        setOption(&Settings::repeat, want != 0);
        updateMenus();
        // The check mark does not follow the setting by itself, so the button is told separately,
        // as the menus are.
        SendMessage(GetDlgItem(panelWindow.window, IDC_AUTO_REPEAT_BUTTON), BM_SETCHECK, want, 0);
    }
    return 0;
}

LRESULT onSetSpeed(WPARAM wParam)
{
    // The upper limit is tested before the cast to 16 bits, where 65636 would turn into 100.
    if (!isMediaOpen() || !mediaInfo.speedAvailable || wParam == 0 || wParam > 0xFFFF)
        return 1;
    const auto s = static_cast<uint16_t>(wParam);
    // A speed already in force counts as done, without setting it again or keeping it as the
    // custom one.
    if (s == currentRecentFile().speed) {
        flushError(false);
        return 0;
    }
    if (s == 50 || s == 100) {
        setSpeed(s);
        return resultAfterFlush(SEVERITY_ERROR);
    }
    setSpeed(s);
    if (pendingError.severity >= 2)
        return resultAfterFlush(SEVERITY_ERROR);
    // Reached only by speeds other than 50 and 100, and only once setSpeed has gone through, so a
    // speed that failed does not become the custom one.
    keepSpeedAsCustom();
    showSpeedLabel();
    flushError(false);
    return 0;
}
} // namespace

LRESULT MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return onCreate(hwnd, lParam);
    case WM_DESTROY:
        return onDestroy(hwnd);
    case WM_ACTIVATE:
        if (wParam != 0)
            rereadDeviceVolume();
        break;
    case WM_ENDSESSION:
        // wParam is 0 when the session is not ending after all; the media then stays open.
        if (wParam != 0) {
            saveForSessionEnd();
            closeMedia();
        }
        break;
    case WM_FONTCHANGE:
        applyFont();
        break;
    case WM_PAINT:
        return onPaint(hwnd);
    case WM_CTLCOLOR:
        return onCtlColor(hwnd, wParam, lParam);
    case WM_SYSCOLORCHANGE:
        return onSysColorChange(hwnd);
    case WM_DRAWITEM:
        return onDrawItem(hwnd, wParam, lParam);
    case WM_WINDOWPOSCHANGED:
        return onWindowPosChanged(hwnd, message, wParam, lParam);
    case WM_COMMAND:
        return onCommand(hwnd, wParam, lParam);
    case WM_SYSCOMMAND:
        return onSysCommand(hwnd, wParam, lParam);
    case WM_TIMER:
        return onTimer(wParam);
    case WM_SIZE:
    case WM_SHOWWINDOW:
        // Minimized or hidden, nothing needs the position shown.
        updatePositionDisplay();
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        return onScroll(hwnd, message, wParam, lParam);
    case WM_RBUTTONDOWN:
        return onRightButton(hwnd, lParam);
    case WM_ENTERMENULOOP:
        setInMenuLoop(true);
        break;
    case WM_EXITMENULOOP:
        setInMenuLoop(false);
        break;
    case WM_DROPFILES:
        return onDropFiles(hwnd, wParam);
    case MM_MCINOTIFY:
        return onMciNotify(wParam);
    case MM_WOM_DONE:
        return onWaveDone(static_cast<HWAVEOUT>(wParam), reinterpret_cast<WAVEHDR *>(lParam));
    case UM_HANDOFF_FILE:
        return onHandoffFile(hwnd, wParam, lParam);
    case UM_GET_LENGTH:
        // With nothing open the answer is 0, which a caller cannot tell from an empty file.
        return isMediaOpen() ? static_cast<LRESULT>(player.lengthMs) : 0;
    case UM_GET_POSITION:
        return static_cast<LRESULT>(shownPosition());
    case UM_SET_POSITION:
        return onSetPosition(lParam);
    case UM_SET_FROM:
        return onSetFrom(lParam);
    case UM_SET_THRU:
        return onSetThru(lParam);
    case UM_SET_REPEAT:
        return onSetRepeat(wParam);
    case UM_SET_SPEED:
        return onSetSpeed(wParam);
    case UM_RECALL_LOOP:
        return onRecallLoop(wParam);
    case UM_OPEN_CURRENT:
        return onOpenCurrent(lParam);
    // Nothing to do here: the arrival of a message is enough to bring a waiting loop round.
    case UM_WAKE:
        return 0;
    case UM_WAVEFORM: {
        // Must be read before takeWaveformProgress, which can change the count; the display needs
        // the earlier value.
        const uint32_t doneBefore = waveform.slicesDone;
        if (takeWaveformProgress(wParam, lParam))
            showWaveformProgress(doneBefore);
        return 0;
    }
    default:
        break;
    }
    // Cases that end in break, such as activation and sizing, also come here and still get the
    // default handling.
    return DefWindowProc(hwnd, message, wParam, lParam);
}
