// The position display: ten updates a second from the device's heard
// count, so the labels, the seek bar and the marks move with the
// sound rather than with the returning buffers, which run up to the
// server's hold ahead of it.
#include "ui/position.h"

#include "engine/player.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {
// The window the timer runs for: a destroyed window's timers die with it.
HWND runningFor = nullptr;
bool inTick = false;

bool running()
{
    return runningFor && runningFor == panelWindow.window && IsWindow(runningFor);
}

bool wanted()
{
    return player.state == PlayState::Playing && panelWindow.window &&
           IsWindowVisible(panelWindow.window) && !IsIconic(panelWindow.window);
}
} // namespace

void updatePositionDisplay()
{
    const bool want = wanted();
    // What waited while the window could not be seen, once it can be or
    // once nothing plays.
    if (want || player.state != PlayState::Playing)
        showPendingPosition();
    if (want == running())
        return;
    if (want) {
        if (SetTimer(panelWindow.window, POSITION_DISPLAY_TIMER_ID, POSITION_DISPLAY_INTERVAL_MS,
                     nullptr))
            runningFor = panelWindow.window;
    } else {
        KillTimer(runningFor, POSITION_DISPLAY_TIMER_ID);
        runningFor = nullptr;
    }
}

bool positionWaitsForTick(DWORD sinceDrawnMs)
{
    if (inTick)
        return false;
    // Playing where it cannot be seen: drawn once the window can be.
    if (player.state == PlayState::Playing && !wanted())
        return true;
    return running() && sinceDrawnMs < POSITION_DISPLAY_INTERVAL_MS;
}

void onPositionDisplayTimer()
{
    if (!wanted()) {
        updatePositionDisplay();
        return;
    }
    // A dragged thumb shows where it is, not what plays.
    if (!engineFrame.seekTracking) {
        inTick = true;
        refreshPosition();
        inTick = false;
    }
    // A position read since the last tick, if this one found no newer.
    showPendingPosition();
}

uint32_t shownPosition()
{
    if (!isMediaOpen())
        return 0;
    // Taken fresh, so a script that reads between two display updates gets
    // the position of that moment; the display shows it too.
    if (player.state == PlayState::Playing && !engineFrame.seekTracking)
        refreshPosition();
    return player.positionMs;
}
