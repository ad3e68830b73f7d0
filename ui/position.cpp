// The position display: ten updates a second from the device's heard
// count, so the labels, the seek bar and the marks move with the
// sound rather than with the returning buffers, which run up to the
// server's hold ahead of it.
#include "ui/position.h"

#include "engine/player.h"
#include "ui/panel.h"

namespace {
// Each update repaints the Now label (its hundredths change every time)
// and whatever else moved by a pixel; the repaint itself is what costs, so
// the hundredths are shown ten times a second, each the heard position of
// its moment, and the thumb and the strip's line move with them.
constexpr UINT DISPLAY_INTERVAL_MS = 100;
// The window the timer runs for: a destroyed window's timers die with it.
HWND runningFor = nullptr;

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
    if (want == running())
        return;
    if (want) {
        if (SetTimer(panelWindow.window, POSITION_DISPLAY_TIMER_ID, DISPLAY_INTERVAL_MS, nullptr))
            runningFor = panelWindow.window;
    } else {
        KillTimer(runningFor, POSITION_DISPLAY_TIMER_ID);
        runningFor = nullptr;
    }
}

void onPositionDisplayTimer()
{
    if (!wanted()) {
        updatePositionDisplay();
        return;
    }
    // A dragged thumb shows where it is, not what plays.
    if (!engineFrame.seekTracking)
        refreshPosition();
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
