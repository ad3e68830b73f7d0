// The volume state of the open media: the meter's step, the balance, the
// device levels at open, and the levels each step stands for.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/win_types.h"

struct VolumeState {
    uint16_t volumeStep = 15; // 0..15
    uint16_t balanceStep = 4; // 0..8, 4 centred
    uint16_t levelsAtOpenLeft = 0;
    uint16_t levelsAtOpenRight = 0;
    std::array<uint16_t, 16> volumeTable{};
};

extern VolumeState volumeState;

// Left level in the low word, right in the high, as the devices take them.
inline DWORD packLevels(uint16_t left, uint16_t right)
{
    return static_cast<DWORD>(left) | (static_cast<DWORD>(right) << 16);
}

// Steps and balance from the file's levels (with computeSteps), first
// taking the device's levels at open (with atOpen); shown whole. False when
// the device's levels could not be read.
bool syncVolume(bool computeSteps, bool atOpen);
// The meter's step and the balance the device was just set to.
void setVolumeSteps(uint16_t volumeStep, uint16_t balanceStep);
