// Saving, recalling and deleting the named loops of the open file.
#include "app/loops.h"

#include <algorithm>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/player.h"
#include "settings/recent.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {
bool validSlot(int slot)
{
    return slot >= 0 && slot < LOOP_COUNT;
}

NamedLoop &loopAt(int slot)
{
    return currentRecentFile().loops[static_cast<size_t>(slot)];
}
} // namespace

bool recallLoop(int slot)
{
    if (!isMediaOpen() || !validSlot(slot) || !loopAt(slot).used)
        return false;
    const NamedLoop &loop = loopAt(slot);
    // A loop saved for a longer recording of the same name cannot reach
    // beyond this one's end.
    const uint32_t thru = std::min(loop.thruMs, player.lengthMs);
    const uint32_t from = std::min(loop.fromMs, thru);
    setPositions(true, player.lengthMs, from, from, thru);
    switch (player.state) {
    case PlayState::Playing:
        // As Thru Now does: the run starts again at From and ends at the
        // new Thru, where Auto Repeat takes it round.
        (void)playMedia();
        break;
    case PlayState::Paused:
        // The paused run is given up, so the next Play starts the loop.
        setPlayState(PlayState::Stopped);
        break;
    default:
        break;
    }
    showLoopsChanged();
    return true;
}

bool saveLoop(std::string_view name)
{
    const int slot = firstFreeLoop(currentRecentFile());
    if (!isMediaOpen() || slot < 0)
        return false;
    loopAt(slot) = NamedLoop{true, player.fromMs, player.thruMs, loopNameFrom(name)};
    showLoopsChanged();
    return true;
}

void deleteLoop(int slot)
{
    if (!isMediaOpen() || !validSlot(slot))
        return;
    loopAt(slot) = NamedLoop{};
    showLoopsChanged();
}

int currentLoop()
{
    if (!isMediaOpen())
        return -1;
    for (int i = 0; i < LOOP_COUNT; ++i) {
        const NamedLoop &loop = loopAt(i);
        if (loop.used && loop.fromMs == player.fromMs && loop.thruMs == player.thruMs)
            return i;
    }
    return -1;
}

void showLoopsChanged()
{
    rebuildLoopsMenu();
    if (panelWindow.window) {
        const RECT strip = loopStripRect();
        InvalidateRect(panelWindow.window, &strip, TRUE);
    }
}

std::string loopToolTip(HWND, POINT at)
{
    const int slot = loopAtPoint(at);
    return slot < 0 ? std::string() : loopAt(slot).name;
}

LRESULT onRecallLoop(WPARAM wParam)
{
    if (wParam < 1 || wParam > LOOP_COUNT)
        return 1;
    if (!recallLoop(static_cast<int>(wParam) - 1))
        return 1;
    const bool failed = pendingError.severity >= SEVERITY_CLOSES_MEDIA;
    flushError(false);
    return failed ? 1 : 0;
}
