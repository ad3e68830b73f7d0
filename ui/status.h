// The status displays: what the player's times and state look like on the
// panel (the engine stores them and tells these), and the volume state.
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

// What a change of the player's times (from before) or state draws: the
// labels, the seek bar, the mark strip; the title, the Play glyph and the
// menus. Attached to the engine's player display by the panel.
void showPositions(const PlayerState &before);
void showPlayState(PlayState before);
std::string formatTime(uint32_t ms);
std::string_view fileNamePart(std::string_view path);
bool syncVolume(bool computeSteps, bool atOpen);
void updateSpeedControls();
void showSpeedLabel();
uint32_t roundedQuotient(uint32_t a, uint32_t b);
