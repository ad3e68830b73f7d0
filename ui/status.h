// The status displays: the only writers of the player's times and state, so
// that every change is shown at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/player.h"

struct VolumeState {
    uint16_t volumeStep = 15; // 0..15
    uint16_t balanceStep = 4; // 0..8, 4 centred
    uint16_t levelsAtOpenLeft = 0;
    uint16_t levelsAtOpenRight = 0;
    std::array<uint16_t, 16> volumeTable{};
};

extern VolumeState volumeState;

void setPositions(bool remember, uint32_t length, uint32_t position, uint32_t from, uint32_t thru);
std::string formatTime(uint32_t ms);
void setPlayState(PlayState state);
std::string_view fileNamePart(std::string_view path);
bool syncVolume(bool computeSteps, bool atOpen);
void updateSpeedControls();
void showSpeedLabel();
uint32_t roundedQuotient(uint32_t a, uint32_t b);
