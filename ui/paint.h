// Painting of the panel's own indicators and the panel font.
#pragma once

#include <cstdint>

void createPanelBrush();
bool deletePanelBrush();
void drawVolumeStep(uint16_t step);
void drawBalanceMark(uint16_t step);
void drawSpeedLamp(uint16_t speed);
void applyFont();
void releaseFont();
