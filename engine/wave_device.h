// The wave output device at a playback speed (the file's own format with its
// rates scaled), speed changes, and device volume and balance.
#pragma once

#include <cstdint>

#include "platform/wave/waveout.h"

struct WaveDevice {
    HWAVEOUT deviceHandle = 0;
    bool isOpen = false;
    uint16_t maxSpeedPercent = 0; // 0 until a wave file has been opened
    bool pitchKept = false;       // the open device stretches in time at the file's rate
};

extern WaveDevice waveDevice;

// The stored format with rate and byte rate scaled by speedPercent.
WAVEFORMAT scaledFormat(const WAVEFORMAT &format, uint16_t speedPercent);
// 6553500 / rate, low 16 bits.
uint16_t maxSpeedPercentFor(uint32_t samplesPerSec);

// True when Keep Pitch can act: the stretcher is installed and the open wave
// file, if any, has a format it takes.
bool keepPitchOffered();
// The speeds the open wave file plays at in the mode KeepPitch asks for: 1 %
// to the device's rate limit, or the stretcher's range with the pitch kept.
// False before a wave file has been opened.
bool speedRange(uint16_t *lowest, uint16_t *highest);
bool openWaveDevice(uint16_t speedPercent);
// Turns KeepPitch over. An open wave file changes mode at once: while it
// plays, playback goes on from the position heard on a device in the new
// mode. False when that failed (an error is recorded); a speed the new mode
// cannot play leaves the option as it was.
bool switchKeepPitch();
bool closeWaveDevice();
bool setSpeed(uint16_t newSpeed);
MMRESULT getWaveVolume(int deviceId, DWORD *volume);
MMRESULT setWaveVolume(int deviceId, DWORD volume);
void setWaveVolumeIfChanged(int deviceId, DWORD volume);
// Puts the current file's volume on the output its media is turned on (the
// wave output, the synthesizer, or none), where that stands elsewhere.
void applyFileVolume();
void restoreDeviceVolume();
void rereadDeviceVolume();
void setVolumeAndBalance(uint16_t volumeStep, uint16_t balanceStep);
