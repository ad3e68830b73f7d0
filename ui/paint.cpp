// The panel's own indicators. Until the painted panel exists these only
// invalidate what a change touches; the widgets paint themselves.
#include "ui/paint.h"

#include "app/frame.h"
#include "ui/panel.h"

int markToX(uint32_t ms, uint32_t length, bool roundUp)
{
    const int width = markTrackRect.right - markTrackRect.left - 1;
    if (length == 0 || width <= 0)
        return markTrackRect.left;
    const uint64_t scaled = static_cast<uint64_t>(ms) * static_cast<uint64_t>(width);
    uint64_t x = scaled / length;
    if (roundUp && scaled % length != 0)
        ++x;
    return markTrackRect.left + static_cast<int>(x) + (roundUp ? 1 : 0);
}

void createPanelBrush() {}
bool deletePanelBrush()
{
    return true;
}
void drawVolumeStep(uint16_t) {}
void drawBalanceMark(uint16_t) {}
void drawSpeedLamp(uint16_t) {}
