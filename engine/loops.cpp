// The named loops of the open file: up to nine From..Thru stretches kept in
// its recent-files entry.
#include "engine/loops.h"

#include <algorithm>

#include "engine/player.h"
#include "settings/recent.h"

namespace {
bool validSlot(int slot)
{
    return slot >= 0 && slot < LOOP_COUNT;
}

const NamedLoop &loopAt(int slot)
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
    loopsChanged();
    return true;
}

bool saveLoop(std::string_view name)
{
    const int slot = firstFreeLoop(currentRecentFile());
    if (!isMediaOpen() || slot < 0)
        return false;
    setCurrentLoop(slot, NamedLoop{true, player.fromMs, player.thruMs, loopNameFrom(name)});
    loopsChanged();
    return true;
}

void deleteLoop(int slot)
{
    if (!isMediaOpen() || !validSlot(slot))
        return;
    setCurrentLoop(slot, NamedLoop{});
    loopsChanged();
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
