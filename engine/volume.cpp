// The volume state: the meter's step and the balance, taken from the open
// media's device levels (or the file's own) at open, and the table of
// levels the steps stand for.
#include "engine/volume.h"

#include <algorithm>

#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "platform/mci/mci.h"
#include "settings/recent.h"
#include "settings/settings.h"

// Turns a left/right pair of 16-bit device levels into a meter step (0 to 15) and a balance (0 to
// 8), and keeps both in one shared state. On open, syncVolume reads the device's levels, settles
// whether the file's or the device's apply, rebuilds the table and derives the steps.
// setVolumeAndBalance later goes the other way, from a step through the table to levels.
VolumeState volumeState;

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

// Picks the nearest step and overwrites its entry with the exact level, so choosing that step
// again gives back the same level. A tie goes to the lower step: 0x7000 lies midway between 0x6000
// and 0x8000, so it gives step 2.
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
    // Levels between 0xF000 and 0xF800 stay on step 14, which leaves step 15 at full volume.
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

// Reverses the reductions setVolumeAndBalance applies; 0 and 8 mean one side is silent.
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

} // namespace

void setVolumeSteps(uint16_t volumeStep, uint16_t balanceStep)
{
    volumeState.volumeStep = volumeStep;
    volumeState.balanceStep = balanceStep;
}

bool syncVolume(bool computeSteps, bool atOpen)
{
    // These defaults stand when the function returns early.
    volumeState.volumeStep = 15;
    volumeState.balanceStep = 4;
    if (!computeSteps || !mediaInfo.volumeAvailable) {
        volumeChanged(true);
        return true;
    }

    const RecentFile &file = currentRecentFile();
    if (atOpen) {
        DWORD levels = 0;
        MMRESULT err = MMSYSERR_NOERROR;
        if (mediaInfo.volumeDeviceClass == 1)
            err = getWaveVolume(mediaInfo.volumeDeviceId, &levels);
        else if (mediaInfo.volumeDeviceClass == 2)
            err = midiOutGetVolume(mediaInfo.volumeDeviceId, &levels);
        if (err != MMSYSERR_NOERROR) {
            volumeChanged(true);
            return false;
        }
        volumeState.levelsAtOpenLeft = static_cast<uint16_t>(levels & 0xFFFF);
        volumeState.levelsAtOpenRight = static_cast<uint16_t>(levels >> 16);
        // Two zero levels count as no volume of the file's own.
        const bool haveOwn = file.volumeLeft != 0 || file.volumeRight != 0;
        if (settings.resumeVol && haveOwn) {
            if (file.volumeLeft != volumeState.levelsAtOpenLeft ||
                file.volumeRight != volumeState.levelsAtOpenRight) {
                const DWORD own = packLevels(file.volumeLeft, file.volumeRight);
                const UINT set = mediaInfo.volumeDeviceClass == 1
                                     ? setWaveVolume(mediaInfo.volumeDeviceId, own)
                                     : midiOutSetVolume(mediaInfo.volumeDeviceId, own);
                // If the device refuses the file's levels, the ones it had at open are recorded
                // instead.
                if (set != 0)
                    setCurrentVolume(volumeState.levelsAtOpenLeft, volumeState.levelsAtOpenRight);
            }
        } else {
            setCurrentVolume(volumeState.levelsAtOpenLeft, volumeState.levelsAtOpenRight);
        }
    }
    // stepForLevel overwrites entries, so each sync starts from a fresh table.
    rebuildVolumeTable();
    // Balance only lowers one channel, so the louder one gives the step: 0xC000 left and 0xA000
    // right make step 8, balance 3.
    volumeState.volumeStep = stepForLevel(std::max(file.volumeLeft, file.volumeRight));
    volumeState.balanceStep = balanceForLevels(file.volumeLeft, file.volumeRight);
    volumeChanged(true);
    return true;
}
