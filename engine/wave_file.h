// The open RIFF WAVE file: a private copy of its `fmt ` chunk, the extent of
// its `data` chunk, and the output device that accepts its format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mmio.h"
#include "platform/waveout.h"

struct WaveFile {
    HMMIO ioHandle = nullptr;
    std::vector<uint8_t> formatBlock; // the whole `fmt ` chunk as stored
    uint32_t formatSize = 0;
    uint32_t dataSize = 0;
    uint32_t dataOffset = 0;
    int outputDeviceId = WAVE_MAPPER;
    uint32_t ioBufferDefault = 0;
    uint32_t ioBufferCurrent = 0;
    uint32_t repeatCacheLimit = 0;
};

extern WaveFile waveFile;

// Opens currentFileName. On success the file is open and the output device
// open at speed 100; on failure nothing stays open and an error is recorded.
bool openWaveFile();
// Opens from an already opened reader (tests and the fuzzer feed memory).
bool openWaveFileFrom(HMMIO io);
// Frees the format and closes the file; false when the close fails.
bool closeWaveFile();
// The format's published fields (zeros when no format is stored).
WAVEFORMAT storedFormat();

// Display name of a format tag, at most 28 characters; other tags as their
// decimal number.
std::string formatTagName(uint16_t tag);
