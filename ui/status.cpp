// The status displays. These are the only writers of the player's times and
// play state, so every change reaches the labels, the seek bar, the mark
// strip and the title at once.
#include "ui/status.h"

#include <algorithm>
#include <cstdio>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/wave_device.h"
#include "platform/core/text.h"
#include "platform/mci/mci.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/position.h"

VolumeState volumeState;

namespace {
constexpr const char *PRODUCT_NAME = "Lumeta";
// The seek bar's range is 16-bit on the classic control; longer media are
// shown in seconds.
constexpr uint32_t SEEK_BAR_MS_LIMIT = 32767;
constexpr size_t TITLE_LIMIT = 255;

HWND control(int id)
{
    return GetDlgItem(app.mainWindow, id);
}

// A label is written when its value changes, and also while it is still
// empty: otherwise a mark that starts at 0 would never be shown.
void setLabel(int id, uint32_t ms, bool changed)
{
    HWND h = control(id);
    if (h && (changed || GetWindowText(h).empty()))
        SetWindowText(h, formatTime(ms));
}

uint32_t seekUnits(uint32_t length, uint32_t ms)
{
    // Rounded up in 64 bits: within a second of the 32-bit top the sum
    // would wrap and put the thumb, or the whole range, at 0.
    return length <= SEEK_BAR_MS_LIMIT ? ms : static_cast<uint32_t>((uint64_t{ms} + 999) / 1000);
}

void invalidateMarkSpan(uint32_t oldMs, uint32_t newMs, uint32_t length)
{
    RECT r = markTrackRect;
    r.left = std::min(markToX(oldMs, length, false), markToX(newMs, length, false));
    r.right = std::max(markToX(oldMs, length, true), markToX(newMs, length, true));
    InvalidateRect(app.mainWindow, &r, TRUE);
}

bool hasLoops()
{
    for (const NamedLoop &loop : currentRecentFile().loops)
        if (loop.used)
            return true;
    return false;
}

bool marksAreALoop(uint32_t from, uint32_t thru)
{
    for (const NamedLoop &loop : currentRecentFile().loops)
        if (loop.used && loop.fromMs == from && loop.thruMs == thru)
            return true;
    return false;
}

void setOtherButtonCaption(uint16_t speed)
{
    HWND h = control(IDC_SPEED_OTHER_BUTTON);
    if (!h)
        return;
    if (speed == 0) {
        SetWindowText(h, "other");
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u%%", static_cast<unsigned>(speed));
    SetWindowText(h, text);
}
} // namespace

std::string formatTime(uint32_t ms)
{
    uint64_t t = ms;
    t = (t + 9) / 10 * 10;
    char text[32];
    std::snprintf(text, sizeof text, "%2lu:%02lu.%02lu", static_cast<unsigned long>(t / 60000),
                  static_cast<unsigned long>((t % 60000) / 1000),
                  static_cast<unsigned long>((t % 1000) / 10));
    return text;
}

void showPositions(const PlayerState &old)
{
    const uint32_t length = player.lengthMs, position = player.positionMs, from = player.fromMs,
                   thru = player.thruMs;
    setLabel(IDC_LENGTH_VALUE, length, length != old.lengthMs);
    setLabel(IDC_NOW_VALUE, position, position != old.positionMs);
    setLabel(IDC_FROM_VALUE, from, from != old.fromMs);
    setLabel(IDC_THRU_VALUE, thru, thru != old.thruMs);

    if (HWND seek = control(IDC_SEEK_BAR)) {
        if (length != old.lengthMs)
            SetScrollRange(seek, SB_CTL, 0, static_cast<int>(seekUnits(length, length)), TRUE);
        if (length != old.lengthMs || position != old.positionMs)
            SetScrollPos(seek, SB_CTL, static_cast<int>(seekUnits(length, position)), TRUE);
    }

    if (app.mainWindow) {
        if (length == old.lengthMs && length != 0) {
            if (from != old.fromMs)
                invalidateMarkSpan(old.fromMs, from, length);
            if (thru != old.thruMs)
                invalidateMarkSpan(old.thruMs, thru, length);
            if (position != old.positionMs && stripShowsWaveform()) {
                const RECT was = positionLineRect(old.positionMs, length);
                const RECT now = positionLineRect(position, length);
                if (was.left != now.left) {
                    InvalidateRect(app.mainWindow, &was, TRUE);
                    InvalidateRect(app.mainWindow, &now, TRUE);
                }
            }
        } else {
            InvalidateRect(app.mainWindow, &markTrackRect, TRUE);
        }
        // The brackets scale with the length, and the loop whose stretch the
        // marks are is drawn highlighted: only a change to or from such marks
        // touches them.
        if ((length != old.lengthMs && hasLoops()) ||
            ((from != old.fromMs || thru != old.thruMs) &&
             (marksAreALoop(old.fromMs, old.thruMs) || marksAreALoop(from, thru)))) {
            const RECT loops = loopStripRect();
            InvalidateRect(app.mainWindow, &loops, TRUE);
        }
    }
}

std::string_view fileNamePart(std::string_view path)
{
    size_t cut = path.find_last_of('/');
    if (cut == std::string_view::npos)
        return path;
    return path.substr(cut + 1);
}

void showPlayState(PlayState old)
{
    const PlayState state = player.state;

    std::string title = PRODUCT_NAME;
    if (state != PlayState::Closed) {
        static constexpr const char *STATE_TEXT[] = {"", "stopped", "playing", "paused"};
        const std::string stateText = std::string(" (") + STATE_TEXT[static_cast<int>(state)] + ")";
        title += " - ";
        title += asciiUpper(fileNamePart(currentFileName));
        // The name gives way, so the state is always read whole; a name that
        // fits is shown whole.
        title.resize(utf8PrefixLength(title, TITLE_LIMIT - stateText.size()));
        title += stateText;
    }
    if (app.mainWindow)
        SetWindowText(app.mainWindow, title);

    updatePositionDisplay();
    if (state == PlayState::Playing || old == PlayState::Playing) {
        if (HWND play = control(IDC_PLAY_BUTTON)) {
            // Its name follows the glyph (for screen readers and the
            // tooltip); set before the redraw, so the two make one paint.
            SetWindowText(play, state == PlayState::Playing ? "Pause" : "Play");
            SendMessage(play, BM_SETSTYLE, BS_OWNERDRAW, TRUE);
        }
        updateMenus();
    }
}

// Taken in 64 bits: a thousand times a 32-bit numerator does not fit in 32,
// and a wrapped product would step a high speed to a wrong one.
uint32_t roundedQuotient(uint32_t a, uint32_t b)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * 1000u / b + 500u) / 1000u);
}

namespace {
void rebuildVolumeTable()
{
    auto &t = volumeState.volumeTable;
    t[0] = 0;
    t[1] = 0x4000;
    t[2] = 0x6000;
    t[3] = 0x8000;
    t[4] = 0xA000;
    for (int i = 5; i <= 15; ++i)
        t[i] = static_cast<uint16_t>(0xA800 + (i - 5) * 0x800);
}

uint16_t stepForLevel(uint16_t level)
{
    auto &t = volumeState.volumeTable;
    if (level >= 0xF800) {
        t[15] = level;
        return 15;
    }
    if (level == 0)
        return 0;
    int i = 1;
    while (i < 15 && t[i] < level)
        ++i;
    if (i == 1) {
        t[1] = level;
        return 1;
    }
    if (i == 15) {
        t[14] = level;
        return 14;
    }
    const uint32_t up = t[i] - level;
    const uint32_t down = level - t[i - 1];
    const int step = up < down ? i : i - 1;
    t[step] = level;
    return static_cast<uint16_t>(step);
}

uint16_t balanceForLevels(uint16_t left, uint16_t right)
{
    if (left > right) {
        if (right == 0)
            return 0;
        const uint32_t d = left - right;
        return d <= 0x2000 ? 3 : d <= 0x4000 ? 2 : 1;
    }
    if (right > left) {
        if (left == 0)
            return 8;
        const uint32_t d = right - left;
        return d <= 0x2000 ? 5 : d <= 0x4000 ? 6 : 7;
    }
    return 4;
}

DWORD packLevels(uint16_t left, uint16_t right)
{
    return static_cast<DWORD>(left) | (static_cast<DWORD>(right) << 16);
}
} // namespace

bool syncVolume(bool computeSteps, bool atOpen)
{
    volumeState.volumeStep = 15;
    volumeState.balanceStep = 4;
    if (HWND bar = control(IDC_BALANCE_BAR)) {
        SetScrollRange(bar, SB_CTL, 0, 8, FALSE);
        SetScrollPos(bar, SB_CTL, 4, TRUE);
    }
    for (uint16_t s = 1; s <= 15; ++s)
        drawVolumeStep(s);
    for (uint16_t s = 0; s <= 8; ++s)
        drawBalanceMark(s);
    if (!computeSteps || !mediaInfo.volumeAvailable)
        return true;

    RecentFile &file = currentRecentFile();
    if (atOpen) {
        DWORD levels = 0;
        MMRESULT err = MMSYSERR_NOERROR;
        if (mediaInfo.volumeDeviceClass == 1)
            err = getWaveVolume(mediaInfo.volumeDeviceId, &levels);
        else if (mediaInfo.volumeDeviceClass == 2)
            err = midiOutGetVolume(mediaInfo.volumeDeviceId, &levels);
        if (err != MMSYSERR_NOERROR)
            return false;
        volumeState.levelsAtOpenLeft = static_cast<uint16_t>(levels & 0xFFFF);
        volumeState.levelsAtOpenRight = static_cast<uint16_t>(levels >> 16);
        const bool haveOwn = file.volumeLeft != 0 || file.volumeRight != 0;
        if (settings.resumeVol && haveOwn) {
            if (file.volumeLeft != volumeState.levelsAtOpenLeft ||
                file.volumeRight != volumeState.levelsAtOpenRight) {
                const DWORD own = packLevels(file.volumeLeft, file.volumeRight);
                const UINT set = mediaInfo.volumeDeviceClass == 1
                                     ? setWaveVolume(mediaInfo.volumeDeviceId, own)
                                     : midiOutSetVolume(mediaInfo.volumeDeviceId, own);
                if (set != 0) {
                    file.volumeLeft = volumeState.levelsAtOpenLeft;
                    file.volumeRight = volumeState.levelsAtOpenRight;
                }
            }
        } else {
            file.volumeLeft = volumeState.levelsAtOpenLeft;
            file.volumeRight = volumeState.levelsAtOpenRight;
        }
    }
    rebuildVolumeTable();
    volumeState.volumeStep = stepForLevel(std::max(file.volumeLeft, file.volumeRight));
    volumeState.balanceStep = balanceForLevels(file.volumeLeft, file.volumeRight);
    if (volumeState.balanceStep != 4)
        if (HWND bar = control(IDC_BALANCE_BAR))
            SetScrollPos(bar, SB_CTL, volumeState.balanceStep, TRUE);
    return true;
}

void updateSpeedControls()
{
    const bool open = player.state != PlayState::Closed;
    const bool speed = open && mediaInfo.speedAvailable;
    for (int id : {IDC_SPEED_50_BUTTON, IDC_SPEED_NORMAL_BUTTON, IDC_SPEED_OTHER_BUTTON})
        if (HWND h = control(id))
            EnableWindow(h, speed);
    setOtherButtonCaption(open ? currentRecentFile().lastCustomSpeed : 0);
    if (HWND h = control(IDC_VOLUME_BAR))
        EnableWindow(h, open && mediaInfo.volumeAvailable);
    if (HWND h = control(IDC_BALANCE_BAR))
        EnableWindow(h, open && mediaInfo.balanceAvailable);
    updateMenus();
}

void showSpeedLabel()
{
    RecentFile &file = currentRecentFile();
    if (file.speed == 50 || file.speed == 100)
        file.lastCustomSpeed = 0;
    else
        file.lastCustomSpeed = file.speed;
    setOtherButtonCaption(file.lastCustomSpeed);
}
