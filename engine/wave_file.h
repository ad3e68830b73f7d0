// The open wave file: a private copy of its `fmt ` chunk, the extent of its
// `data` chunk, and the output device that accepts its format. A file in
// another audio format is decoded: its "data" is then the decoded 16-bit
// PCM, read by frame through the decoder instead of from the file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/files/mmio.h"
#include "platform/wave/decoded_file.h"
#include "platform/wave/waveout.h"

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
    // A decoded file (null for a RIFF WAVE). ioHandle stays open on it all
    // the same, so that the file is held as a wave file is.
    std::unique_ptr<wave::DecodedFile> decoded;
    std::string codecName;     // the decoder's name of the file's coding
    uint64_t decodedFrame = 0; // where the decoder reads next
    // The decoded From..Thru stretch kept for repeats, from data offset
    // decodedCacheStart; it grows as the first run reads on.
    std::vector<uint8_t> decodedCache;
    uint32_t decodedCacheStart = 0;
    uint32_t decodedCacheEnd = 0; // what it is to hold, exclusive
};

// Read anywhere in the engine; written only by wave_file.cpp (the open and
// the close, and the calls below).
extern WaveFile waveFile;

// The largest From..Thru stretch (bytes) the reader keeps in memory for
// repeats: the user's buffer size.
void setRepeatCacheLimit(uint32_t bytes);
// Gives the reader an I/O buffer of bytes; false (the old one kept) when it
// cannot be had.
[[nodiscard]] bool setWaveIoBuffer(uint32_t bytes);
// The data size another device (MCI waveform audio) reports for the open
// media: 0 for none.
void setMciDataSize(uint32_t bytes);
// The output device that took the file's format when it was last opened.
void setOutputDevice(int deviceId);

// What the chunk walk of a RIFF WAVE file finds.
struct WaveChunks {
    std::vector<uint8_t> formatBlock; // empty when no `fmt ` was found
    uint32_t formatSize = 0;
    uint32_t dataSize = 0;
    uint32_t dataOffset = 0;
    int outputDeviceId = WAVE_MAPPER;
    bool factSeen = false;
    bool formatRefused = false; // a sound format that no device accepted
};

// PCM or float samples, also in the extensible layout: formats whose byte
// rate follows from the sample rate and the block align.
bool waveFormatIsUncompressed(std::span<const uint8_t> format);
// The tag the samples are in: an extensible format's sub-format (the first
// two bytes of its SubFormat GUID), any other format's own tag.
uint16_t sampleFormatTag(std::span<const uint8_t> format);
// The bits of each sample of a PCM format, for the Information dialog: the
// valid bits an extensible one gives, else the byte rate divided by the
// sample rate and the channels; 0 for any other format.
uint16_t pcmBitsPerSample(std::span<const uint8_t> format);

// Picks the output device for a stored format; false when none accepts it.
using OutputDeviceChooser = bool (*)(std::span<const uint8_t> format, int *deviceId);
// Asks the wave mapper, then devices 0, 1, ... with WAVE_FORMAT_QUERY.
[[nodiscard]] bool chooseOutputDevice(std::span<const uint8_t> format, int *deviceId);
// Walks the file from its current position: the first `fmt ` (checked and
// handed to choose), the first non-empty `data`, the first `fact`. The byte
// rate of an uncompressed format is set to rate times block align, whatever
// the header says. False when the file is broken or no device accepts the
// format (formatRefused); records nothing and leaves io open.
[[nodiscard]] bool parseWaveChunks(HMMIO io, WaveChunks *out, OutputDeviceChooser choose);

// Opens currentFileName: a RIFF WAVE through the chunk walk, any other file
// that is not MIDI or a CD track through the decoder. On success the file is open and the output
// device open at speed 100; on failure nothing stays open and an error is recorded: a read error,
// or MMSYSERR_NODRIVER (wave audio) when there is no wave output device at all.
bool openWaveFile();
// Opens from an already opened reader (tests and the fuzzer feed memory).
// Takes io over: on failure it is closed.
bool openWaveFileFrom(HMMIO io);
// Reads count bytes of the decoded data from offset (whole frames); false
// when the file can no longer be read.
[[nodiscard]] bool readDecodedData(uint32_t offset, uint8_t *out, uint32_t count);
// Frees the format and closes the file; false when the close fails.
bool closeWaveFile();
// The format's published fields (zeros when no format is stored).
WAVEFORMAT storedFormat();

// Display name of a format tag, at most 28 characters; other tags as their
// decimal number.
std::string formatTagName(uint16_t tag);
