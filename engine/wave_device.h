// The wave output device at a playback speed (the file's own format with its
// rates scaled), speed changes, and device volume and balance.
#pragma once

#include <cstdint>

#include "platform/wave/waveout.h"

struct WaveDevice {
    HWAVEOUT deviceHandle = 0;
    bool isOpen = false;
    uint16_t maxSpeedPercent = 0; // 0 until a wave file has been opened
};

extern WaveDevice waveDevice;

// The stored format with rate and byte rate scaled by speedPercent.
WAVEFORMAT scaledFormat(const WAVEFORMAT &format, uint16_t speedPercent);
// 6553500 / rate, low 16 bits.
uint16_t maxSpeedPercentFor(uint32_t samplesPerSec);

bool openWaveDevice(uint16_t speedPercent);
bool closeWaveDevice();
bool setSpeed(uint16_t newSpeed);
MMRESULT getWaveVolume(int deviceId, DWORD *volume);
MMRESULT setWaveVolume(int deviceId, DWORD volume);
void setWaveVolumeIfChanged(int deviceId, DWORD volume);
void restoreDeviceVolume();
void rereadDeviceVolume();
void setVolumeAndBalance(uint16_t volumeStep, uint16_t balanceStep);
