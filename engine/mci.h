// The one MCI device that plays media the program does not stream itself
// (MIDI, CD audio, other types).
#pragma once

#include <cstdint>

#include "platform/mci/mci.h"

struct MciDevice {
    UINT deviceId = 0;
    uint32_t deviceType = 0;
    bool cdTrackMode = false;
    uint32_t mciOrigin = 0; // added to every time sent to the device
};

extern MciDevice mciDevice;

// Each returns 0 or the MCI error; the callers record it.
uint32_t openMciElement(const char *name);
uint32_t openCdAudio();
uint32_t stopMciDevice();
uint32_t closeMciDevice();
uint32_t playMciRange(uint32_t from, uint32_t to);
uint32_t playMciTo(uint32_t to);
uint32_t queryMciStatus(uint32_t item, uint32_t *answer);
uint32_t queryMciDevCaps(uint32_t item, uint32_t *answer);
uint32_t setMciTimeFormatMs();
uint32_t seekMciIfPositional(uint32_t position, bool wait);
