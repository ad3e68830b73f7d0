// The stored wave format fields, the frame size of backend formats and the
// texts of the wave output errors.
#include <cstdio>
#include <map>

#include "platform/core/bytes.h"
#include "platform/wave/src/waveout_backend.h"
#include "platform/wave/waveout.h"

// Converts the 14 stored format bytes to and from WAVEFORMAT, sizes backend frames, and turns
// result codes into text. The reader and writer use the same offsets, so a change to one must be
// matched in the other. Nothing is kept between calls except the text table, and each function
// reports bad input through its result.
bool readWaveFormat(std::span<const uint8_t> block, WAVEFORMAT *out)
{
    if (block.size() < WAVEFORMAT_SIZE || !out)
        return false;
    const uint8_t *p = block.data();
    out->wFormatTag = readLe16(p);
    out->nChannels = readLe16(p + 2);
    out->nSamplesPerSec = readLe32(p + 4);
    out->nAvgBytesPerSec = readLe32(p + 8);
    out->nBlockAlign = readLe16(p + 12);
    return true;
}

bool writeWaveFormat(std::span<uint8_t> block, const WAVEFORMAT &fmt)
{
    // Tested before the first store, so a block that is too short is left untouched.
    if (block.size() < WAVEFORMAT_SIZE)
        return false;
    auto put16 = [&](size_t at, uint16_t v) {
        block[at] = static_cast<uint8_t>(v);
        block[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(0, fmt.wFormatTag);
    put16(2, fmt.nChannels);
    put16(4, static_cast<uint16_t>(fmt.nSamplesPerSec));
    put16(6, static_cast<uint16_t>(fmt.nSamplesPerSec >> 16));
    // 32-bit fields go out low half first: 176400 is 0x0002B110, stored as 10 B1 02 00.
    put16(8, static_cast<uint16_t>(fmt.nAvgBytesPerSec));
    put16(10, static_cast<uint16_t>(fmt.nAvgBytesPerSec >> 16));
    put16(12, fmt.nBlockAlign);
    return true;
}

uint32_t wave::PcmFormat::bytesPerSample() const
{
    // Indexed by the enumerator's value, so the order must follow SampleFormat, and a new format
    // needs an entry here. 24-bit samples are packed in 3 bytes.
    static constexpr uint32_t WIDTH[] = {1, 2, 3, 4, 4};
    return WIDTH[static_cast<int>(sample)];
}

uint32_t wave::PcmFormat::bytesPerFrame() const
{
    return bytesPerSample() * channels;
}

MMRESULT waveOutGetErrorText(MMRESULT code, char *text, UINT size)
{
    if (!text || size == 0)
        return MMSYSERR_INVALPARAM;
    static const std::map<MMRESULT, const char *> TEXTS = {
        {MMSYSERR_NOERROR, "The operation completed successfully."},
        {MMSYSERR_ERROR, "The sound device reported an unspecified error."},
        {MMSYSERR_BADDEVICEID, "The sound device number is out of range."},
        {MMSYSERR_ALLOCATED, "The sound device is already in use."},
        {MMSYSERR_INVALHANDLE, "The sound device handle is not valid."},
        {MMSYSERR_NODRIVER,
         "No sound output is available: the sound server does not answer, or there is no "
         "sound device."},
        {MMSYSERR_NOMEM, "There is not enough memory for the sound device."},
        {MMSYSERR_NOTSUPPORTED, "The sound device does not support this function."},
        {MMSYSERR_BADERRNUM, "The error number is not known."},
        {MMSYSERR_INVALFLAG, "An invalid flag was passed to the sound device."},
        {MMSYSERR_INVALPARAM, "An invalid parameter was passed to the sound device."},
        {WAVERR_BADFORMAT, "The sound device cannot play this wave format or sample rate."},
        {WAVERR_STILLPLAYING, "The sound device is still playing; reset it or wait until the "
                              "buffers are finished."},
        {WAVERR_UNPREPARED, "The wave buffer was not prepared before it was written."},
    };
    auto it = TEXTS.find(code);
    const char *s = it == TEXTS.end() ? "The error number is not known." : it->second;
    // Cuts a long text to size - 1 characters and still terminates it.
    std::snprintf(text, size, "%s", s);
    // An unknown code still fills the buffer, but the result tells it apart from
    // MMSYSERR_BADERRNUM itself, which is found and succeeds.
    return it == TEXTS.end() ? MMSYSERR_BADERRNUM : MMSYSERR_NOERROR;
}
