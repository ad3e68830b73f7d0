// Turning a file name into open, playable media, and what it offers.
#pragma once

#include <cstdint>

struct MediaInfo {
    uint16_t volumeAvailable = 0;
    uint16_t balanceAvailable = 0;
    uint16_t speedAvailable = 0;
    uint16_t volumeDeviceClass = 0; // 0 none, 1 wave output, 2 MIDI output
    int16_t volumeDeviceId = 0;     // -1 the mapper
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t channels = 0;
    char formatName[30] = {};
    uint32_t samplesPerSec = 0;
};

extern MediaInfo mediaInfo;

// Opens currentFileName; true when open and identified.
bool openMedia();
bool openMciMedia();
// With a name: identifies what openMedia opened. Null: closed displays.
bool identifyMedia(const char *name);
