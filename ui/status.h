// The status displays: what the player's times and state look like on the
// panel (the engine stores them and tells these), and the volume state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/player.h"
#include "engine/volume.h"

// What a change of the player's times (from before) or state draws: the
// labels, the seek bar, the mark strip; the title, the Play glyph and the
// menus. Attached to the engine's player display by the panel.
void showPositions(const PlayerState &before);
// The time labels were made anew, empty: the next showPositions writes all
// four.
void forgetLabelTexts();
// Draws the player's position where the display shows an older one (see
// positionWaitsForTick).
void showPendingPosition();
void showPlayState(PlayState before);
// The volume meter and balance, and the speed lamps and menus, after the
// engine changed them (see PlayerDisplay).
void showVolume(bool whole, uint16_t volumeBefore, uint16_t balanceBefore);
void showSpeed(uint16_t before);
std::string formatTime(uint32_t ms);
std::string_view fileNamePart(std::string_view path);
void updateSpeedControls();
void showSpeedLabel();
uint32_t roundedQuotient(uint32_t a, uint32_t b);
