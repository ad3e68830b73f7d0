// Painting of the panel's own indicators.
#pragma once

#include <cstdint>

void createPanelBrush();
bool deletePanelBrush();
// The x of a time on the mark strip, rounded down or up to a whole pixel.
int markToX(uint32_t ms, uint32_t length, bool roundUp);
void drawVolumeStep(uint16_t step);
void drawBalanceMark(uint16_t step);
void drawSpeedLamp(uint16_t speed);
