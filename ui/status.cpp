// The status displays. These are the only writers of the player's times and
// play state, so every change reaches the labels, the seek bar, the mark
// strip and the title at once.
#include "ui/status.h"

#include <algorithm>
#include <cstdio>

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

namespace {
constexpr const char *PRODUCT_NAME = "Lumeta";
// The seek bar's range is 16-bit on the classic control; longer media are
// shown in seconds.
constexpr uint32_t SEEK_BAR_MS_LIMIT = 32767;
constexpr size_t TITLE_LIMIT = 255;
// The position the Now label, the seek bar and the strip's line show, and
// when it was drawn.
uint32_t drawnPositionMs = 0;
DWORD drawnAt = 0;

HWND control(int id)
{
    return GetDlgItem(panelWindow.window, id);
}

// Which of the four time labels (Length, Now, From, Thru) have been given a
// time since the panel's controls were made.
bool labelGiven[4] = {};

// A label is written when its value changes, and also while it is still
// empty: otherwise a mark that starts at 0 would never be shown. (Kept here
// rather than read back from the label, which costs a text copy for each
// of the three labels that do not change at every tick.)
void setLabel(int id, uint32_t ms, bool changed)
{
    HWND h = control(id);
    bool &given = labelGiven[id - IDC_LENGTH_VALUE];
    if (h && (changed || !given)) {
        SetWindowText(h, formatTime(ms));
        given = true;
    }
}

// The length picks the unit for range and thumb alike, so both must be computed with the same
// length. With a length of 20000 a position of 1001 stays 1001; with 200000 it becomes 2 on a
// range of 200.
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
    InvalidateRect(panelWindow.window, &r, TRUE);
}

bool hasLoops()
{
    for (const NamedLoop &loop : currentRecentFile().loops)
        if (loop.used)
            return true;
    return false;
}

// Both ends must match a used slot to the millisecond.
bool marksAreALoop(uint32_t from, uint32_t thru)
{
    for (const NamedLoop &loop : currentRecentFile().loops)
        if (loop.used && loop.fromMs == from && loop.thruMs == thru)
            return true;
    return false;
}

// Zero means that no custom speed is set and restores the plain caption; 75 shows as "75%".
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

// Rounds up to the next hundredth, so 1234 ms reads " 0:01.24" and 59991 ms reads " 1:00.00". The
// sum is made in 64 bits so that it cannot wrap near the top of the range. Minutes are not split
// into hours and may take more than two digits.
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

void forgetLabelTexts()
{
    std::fill(std::begin(labelGiven), std::end(labelGiven), false);
}

void showPositions(const PlayerState &old)
{
    const uint32_t length = player.lengthMs, position = player.positionMs, from = player.fromMs,
                   thru = player.thruMs;
    const bool onlyPosition = length == old.lengthMs && from == old.fromMs && thru == old.thruMs;
    // Read from the device between two ticks of the position display, or
    // while the window cannot be seen: the next tick shows it (or a newer
    // one), or the window's return.
    const DWORD now = GetTickCount();
    if (onlyPosition && positionBeingRefreshed() && positionWaitsForTick(now - drawnAt))
        return;
    // What the Now label, the thumb and the strip's line show now, which
    // may be older than the state before this change.
    const uint32_t was = drawnPositionMs;
    drawnPositionMs = position;
    drawnAt = now;
    setLabel(IDC_LENGTH_VALUE, length, length != old.lengthMs);
    setLabel(IDC_NOW_VALUE, position, position != was);
    setLabel(IDC_FROM_VALUE, from, from != old.fromMs);
    setLabel(IDC_THRU_VALUE, thru, thru != old.thruMs);

    if (HWND seek = control(IDC_SEEK_BAR)) {
        if (length != old.lengthMs)
            SetScrollRange(seek, SB_CTL, 0, static_cast<int>(seekUnits(length, length)), TRUE);
        if (length != old.lengthMs || position != was)
            SetScrollPos(seek, SB_CTL, static_cast<int>(seekUnits(length, position)), TRUE);
    }

    if (panelWindow.window) {
        if (length == old.lengthMs && length != 0) {
            if (from != old.fromMs)
                invalidateMarkSpan(old.fromMs, from, length);
            if (thru != old.thruMs)
                invalidateMarkSpan(old.thruMs, thru, length);
            if (position != was && stripShowsWaveform()) {
                const RECT before = positionLineRect(was, length);
                const RECT now = positionLineRect(position, length);
                if (before.left != now.left) {
                    InvalidateRect(panelWindow.window, &before, TRUE);
                    InvalidateRect(panelWindow.window, &now, TRUE);
                }
            }
        } else {
            InvalidateRect(panelWindow.window, &markTrackRect, TRUE);
        }
        // The brackets scale with the length, and the loop whose stretch the
        // marks are is drawn highlighted: only a change to or from such marks
        // touches them.
        if ((length != old.lengthMs && hasLoops()) ||
            ((from != old.fromMs || thru != old.thruMs) &&
             (marksAreALoop(old.fromMs, old.thruMs) || marksAreALoop(from, thru)))) {
            const RECT loops = loopStripRect();
            InvalidateRect(panelWindow.window, &loops, TRUE);
        }
    }
}

void showPendingPosition()
{
    if (drawnPositionMs != player.positionMs)
        showPositions(player);
}

// The result is a view into the argument and lives no longer than it. A path without a slash comes
// back whole, and one that ends in a slash gives an empty name.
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
    if (panelWindow.window)
        SetWindowText(panelWindow.window, title);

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
    // Works in thousandths and then rounds half up: 1 over 2 gives 500, plus 500, hence 1, while 1
    // over 3 gives 333 and ends as 0. The divisor must not be 0.
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * 1000u / b + 500u) / 1000u);
}

void showVolume(bool whole, uint16_t volumeBefore, uint16_t balanceBefore)
{
    const uint16_t volume = volumeState.volumeStep, balance = volumeState.balanceStep;
    HWND bar = control(IDC_BALANCE_BAR);
    if (whole) {
        if (bar) {
            SetScrollRange(bar, SB_CTL, 0, 8, FALSE);
            SetScrollPos(bar, SB_CTL, balance, TRUE);
        }
        for (uint16_t s = 1; s <= 15; ++s)
            drawVolumeStep(s);
        for (uint16_t s = 0; s <= 8; ++s)
            drawBalanceMark(s);
        return;
    }
    if (volume > volumeBefore)
        for (uint16_t s = volumeBefore + 1; s <= volume; ++s)
            drawVolumeStep(s);
    else
        for (uint16_t s = volume + 1; s <= volumeBefore; ++s)
            drawVolumeStep(s);
    if (balance != balanceBefore) {
        drawBalanceMark(balanceBefore);
        drawBalanceMark(balance);
        if (bar)
            SetScrollPos(bar, SB_CTL, balance, TRUE);
    }
}

// Any speed other than 50 % and normal lights the third lamp.
constexpr uint16_t CUSTOM_SPEED_LAMP = 200;

void showSpeed(uint16_t before)
{
    if (before == 0) {
        for (const uint16_t lamp : {uint16_t{50}, uint16_t{100}, CUSTOM_SPEED_LAMP})
            drawSpeedLamp(lamp);
    } else {
        drawSpeedLamp(before);
        drawSpeedLamp(currentRecentFile().speed);
    }
    updateMenus();
}

// With nothing open every control here is disabled and the custom speed button reads "other"
// again.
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
    setOtherButtonCaption(currentRecentFile().lastCustomSpeed);
}
