// The RIFF WAVE reader: a private copy of the `fmt ` chunk, the extent of the
// `data` chunk, and a device that accepts the format.
#include "engine/wave_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/errors.h"
#include "engine/wave_device.h"
#include "platform/core/bytes.h"
#include "platform/win/win.h"
#include "res/strings.h"
#include "settings/recent.h"

WaveFile waveFile;

namespace {

constexpr FOURCC FOURCC_WAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC FOURCC_FMT = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC FOURCC_DATA = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC FOURCC_FACT = mmioFOURCC('f', 'a', 'c', 't');

// The format block is sized by a 16-bit count; a larger chunk is no format.
constexpr uint32_t WAVE_FORMAT_BLOCK_MAX = 0xFFFF;
constexpr int32_t WAVE_FACT_SIZE = 4;
// Where an extensible format names its real tag: the first two bytes of the
// SubFormat GUID, after cbSize, the valid bits and the channel mask.
constexpr size_t WAVE_VALID_BITS_AT = 18;
constexpr size_t WAVE_SUBFORMAT_AT = 24;
constexpr size_t WAVE_EXTENSIBLE_SIZE = 40;
// The format a decoded file plays in: 16-bit PCM at its own rate.
constexpr uint16_t DECODED_BITS = 16;
constexpr uint32_t DECODED_FORMAT_SIZE = 16;
// The decoded From..Thru stretch is kept in memory for repeats up to this
// size (three minutes of CD-quality stereo): a repeat then starts from
// memory, not from a seek that decodes its way up to From.
constexpr uint32_t DECODED_REPEAT_CACHE_MAX = 32 * 1024 * 1024;

// Tags whose display names are in the string table; any other tag is shown
// as its number, even if the table happens to hold a string at its id.
constexpr uint16_t WAVE_NAMED_TAGS[] = {
    0x0000, 0x0001, 0x0002, 0x0005, 0x0006, 0x0007, 0x0010, 0x0011, 0x0012, 0x0013,
    0x0014, 0x0015, 0x0016, 0x0017, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025,
    0x0026, 0x0030, 0x0031, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0040,
    0x0050, 0x0200, 0x0202, 0x0203, 0x0300, 0x1000, 0x1001, 0x1002, 0x1003, 0x1004,
};

void recordReadError()
{
    recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_WAV_READ_ERROR);
}

bool queryDevice(std::span<const uint8_t> format, int deviceId)
{
    return waveOutOpen(nullptr, deviceId, format, nullptr, 0, WAVE_FORMAT_QUERY) ==
           MMSYSERR_NOERROR;
}

// Reads the first `fmt ` chunk. Later Parts divide by the channel count,
// rates and block align, so a format with any of them 0 is no format.
bool readFormatChunk(HMMIO io, const MMCKINFO &chunk, WaveChunks *out, OutputDeviceChooser choose)
{
    if (chunk.cksize > WAVE_FORMAT_BLOCK_MAX || chunk.cksize < WAVEFORMAT_SIZE)
        return false;
    out->formatSize = chunk.cksize;
    out->formatBlock.assign(chunk.cksize, 0);
    const auto size = static_cast<int32_t>(chunk.cksize);
    WAVEFORMAT format;
    if (mmioRead(io, out->formatBlock.data(), size) != size ||
        !readWaveFormat(out->formatBlock, &format) || format.nChannels == 0 ||
        format.nSamplesPerSec == 0 || format.nAvgBytesPerSec == 0 || format.nBlockAlign == 0)
        return false;
    if (waveFormatIsUncompressed(out->formatBlock)) {
        // Every time and buffer size is reckoned from the byte rate, which
        // for these formats is rate times block align by definition. A header
        // that says otherwise would make the times wrong and could size
        // buffers of gigabytes; the samples themselves are fine.
        const uint64_t exact = uint64_t{format.nSamplesPerSec} * format.nBlockAlign;
        if (exact > UINT32_MAX)
            return false;
        format.nAvgBytesPerSec = static_cast<uint32_t>(exact);
        writeWaveFormat(out->formatBlock, format);
    }
    if (!choose(out->formatBlock, &out->outputDeviceId)) {
        out->formatRefused = true;
        return false;
    }
    return true;
}

bool readFactChunk(HMMIO io, const MMCKINFO &chunk)
{
    // Only the sample count is read, and never from beyond the chunk.
    uint8_t count[WAVE_FACT_SIZE];
    const int32_t wanted = static_cast<int32_t>(std::min<DWORD>(chunk.cksize, WAVE_FACT_SIZE));
    return mmioRead(io, count, wanted) == WAVE_FACT_SIZE;
}

// MIDI files and CD tracks are MCI's: the sequencer and the CD player play
// them, and a decoder would at best mistake them for something else.
bool belongsToMci(HMMIO io, const char *name)
{
    std::string ext = fileExtension(name);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "mid" || ext == "midi" || ext == "rmi" || ext == "kar" || ext.starts_with("cd"))
        return true;
    char head[4] = {};
    const bool midi = mmioRead(io, head, sizeof head) == sizeof head &&
                      std::memcmp(head, "MThd", sizeof head) == 0;
    mmioSeek(io, 0, SEEK_SET);
    return midi;
}

bool startsAsRiff(HMMIO io)
{
    char head[4] = {};
    const bool riff = mmioRead(io, head, sizeof head) == sizeof head &&
                      std::memcmp(head, "RIFF", sizeof head) == 0;
    mmioSeek(io, 0, SEEK_SET);
    return riff;
}

// Opens the file through the decoder; io is the file's reader, kept open
// while it plays. On failure io is closed and the error recorded.
bool openDecodedWaveFile(HMMIO io, const MMIOINFO &info)
{
    wave::DecodeError why = wave::DecodeError::None;
    std::unique_ptr<wave::DecodedFile> decoded = wave::openDecodedFile(currentFileName, &why);
    const wave::DecodedFormat f = decoded ? decoded->format() : wave::DecodedFormat{};
    const uint32_t blockAlign = f.channels * (DECODED_BITS / 8u);
    const uint64_t dataSize = decoded ? decoded->lengthFrames() * blockAlign : 0;
    // The data size is 32 bits, as a RIFF WAVE's is: a longer file (over six
    // hours of CD-quality stereo) is left to MCI, which counts in ms.
    if (!decoded || f.rate == 0 || f.channels == 0 || dataSize > UINT32_MAX ||
        uint64_t{f.rate} * blockAlign > UINT32_MAX) {
        mmioClose(io, 0);
        recordReadError();
        return false;
    }
    std::vector<uint8_t> format(DECODED_FORMAT_SIZE, 0);
    WAVEFORMAT published;
    published.wFormatTag = WAVE_FORMAT_PCM;
    published.nChannels = f.channels;
    published.nSamplesPerSec = f.rate;
    published.nAvgBytesPerSec = f.rate * blockAlign;
    published.nBlockAlign = static_cast<uint16_t>(blockAlign);
    writeWaveFormat(format, published);
    format[WAVEFORMAT_SIZE] = DECODED_BITS & 0xFF;
    format[WAVEFORMAT_SIZE + 1] = DECODED_BITS >> 8;
    int deviceId = WAVE_MAPPER;
    if (!chooseOutputDevice(format, &deviceId)) {
        mmioClose(io, 0);
        if (waveOutGetNumDevs() == 0)
            recordError(SEVERITY_CLOSES_MEDIA, ERR_WAVE, MMSYSERR_NODRIVER);
        else
            recordReadError();
        return false;
    }
    waveFile = WaveFile{};
    waveFile.ioHandle = io;
    waveFile.formatBlock = std::move(format);
    waveFile.formatSize = DECODED_FORMAT_SIZE;
    waveFile.dataSize = static_cast<uint32_t>(dataSize);
    waveFile.outputDeviceId = deviceId;
    waveFile.ioBufferDefault = info.cchBuffer;
    waveFile.ioBufferCurrent = info.cchBuffer;
    waveFile.repeatCacheLimit = DECODED_REPEAT_CACHE_MAX;
    waveFile.codecName = decoded->codecName();
    waveFile.decoded = std::move(decoded);
    if (!openWaveDevice(100)) {
        waveFile = WaveFile{};
        mmioClose(io, 0);
        return false;
    }
    return true;
}

} // namespace

uint16_t sampleFormatTag(std::span<const uint8_t> format)
{
    WAVEFORMAT f;
    if (!readWaveFormat(format, &f))
        return 0;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.size() >= WAVE_EXTENSIBLE_SIZE)
        return readLe16(format.data() + WAVE_SUBFORMAT_AT);
    return f.wFormatTag;
}

bool waveFormatIsUncompressed(std::span<const uint8_t> format)
{
    const uint16_t tag = sampleFormatTag(format);
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
}

uint16_t pcmBitsPerSample(std::span<const uint8_t> format)
{
    WAVEFORMAT f;
    if (!readWaveFormat(format, &f) || sampleFormatTag(format) != WAVE_FORMAT_PCM)
        return 0;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (const uint16_t valid = readLe16(format.data() + WAVE_VALID_BITS_AT))
            return valid;
    }
    if (f.nSamplesPerSec == 0 || f.nChannels == 0)
        return 0;
    return static_cast<uint16_t>(f.nAvgBytesPerSec / f.nSamplesPerSec / f.nChannels * 8);
}

bool chooseOutputDevice(std::span<const uint8_t> format, int *deviceId)
{
    if (queryDevice(format, WAVE_MAPPER)) {
        *deviceId = WAVE_MAPPER;
        return true;
    }
    for (UINT id = 0;; ++id) {
        if (queryDevice(format, static_cast<int>(id))) {
            *deviceId = static_cast<int>(id);
            return true;
        }
        // The index one past the last device has been asked too; a count
        // that drops meanwhile must not make this loop endless.
        if (id >= waveOutGetNumDevs())
            return false;
    }
}

bool parseWaveChunks(HMMIO io, WaveChunks *out, OutputDeviceChooser choose)
{
    *out = WaveChunks{};
    MMCKINFO riff;
    riff.fccType = FOURCC_WAVE;
    if (mmioDescend(io, &riff, nullptr, MMIO_FINDRIFF) != 0)
        return false;
    // Compared in 64 bits: a size near 4 GiB must not wrap past the check.
    const uint64_t riffEnd = uint64_t{riff.dwDataOffset} + riff.cksize;
    bool haveFormat = false;
    for (;;) {
        MMCKINFO chunk;
        if (mmioDescend(io, &chunk, &riff, 0) != 0)
            break;
        if (uint64_t{chunk.dwDataOffset} + chunk.cksize > riffEnd)
            return false;
        if (chunk.ckid == FOURCC_FMT && !haveFormat) {
            haveFormat = true;
            if (!readFormatChunk(io, chunk, out, choose))
                return false;
        } else if (chunk.ckid == FOURCC_DATA && out->dataSize == 0) {
            out->dataSize = chunk.cksize;
            out->dataOffset = chunk.dwDataOffset;
        } else if (chunk.ckid == FOURCC_FACT && !out->factSeen) {
            out->factSeen = true;
            if (!readFactChunk(io, chunk))
                return false;
        }
        if (mmioAscend(io, &chunk, 0) != 0)
            return false;
    }
    return haveFormat;
}

void setRepeatCacheLimit(uint32_t bytes)
{
    waveFile.repeatCacheLimit = bytes;
}

bool setWaveIoBuffer(uint32_t bytes)
{
    if (mmioSetBuffer(waveFile.ioHandle, nullptr, static_cast<int32_t>(bytes), 0) != 0)
        return false;
    waveFile.ioBufferCurrent = bytes;
    return true;
}

void setMciDataSize(uint32_t bytes)
{
    waveFile.dataSize = bytes;
}

void setOutputDevice(int deviceId)
{
    waveFile.outputDeviceId = deviceId;
}

bool openWaveFile()
{
    HMMIO io = mmioOpen(currentFileName, nullptr, MMIO_READ | MMIO_DENYWRITE | MMIO_ALLOCBUF);
    if (!io) {
        recordReadError();
        return false;
    }
    if (!startsAsRiff(io) && !belongsToMci(io, currentFileName)) {
        MMIOINFO info;
        if (mmioGetInfo(io, &info, 0) != 0) {
            mmioClose(io, 0);
            recordReadError();
            return false;
        }
        return openDecodedWaveFile(io, info);
    }
    return openWaveFileFrom(io);
}

bool openWaveFileFrom(HMMIO io)
{
    if (!io) {
        recordReadError();
        return false;
    }
    MMIOINFO info;
    WaveChunks chunks;
    if (mmioGetInfo(io, &info, 0) != 0 || !parseWaveChunks(io, &chunks, chooseOutputDevice)) {
        mmioClose(io, 0);
        // With no output device at all, that is what the user must hear
        // about: the file itself may be fine.
        if (chunks.formatRefused && waveOutGetNumDevs() == 0)
            recordError(SEVERITY_CLOSES_MEDIA, ERR_WAVE, MMSYSERR_NODRIVER);
        else
            recordReadError();
        return false;
    }
    waveFile = WaveFile{};
    waveFile.ioHandle = io;
    waveFile.formatBlock = std::move(chunks.formatBlock);
    waveFile.formatSize = chunks.formatSize;
    waveFile.dataSize = chunks.dataSize;
    waveFile.dataOffset = chunks.dataOffset;
    waveFile.outputDeviceId = chunks.outputDeviceId;
    waveFile.ioBufferDefault = info.cchBuffer;
    waveFile.ioBufferCurrent = info.cchBuffer;
    waveFile.repeatCacheLimit = info.cchBuffer;
    if (!openWaveDevice(100)) {
        // The device layer has recorded why.
        waveFile = WaveFile{};
        mmioClose(io, 0);
        return false;
    }
    return true;
}

bool readDecodedData(uint32_t offset, uint8_t *out, uint32_t count)
{
    WaveFile &w = waveFile;
    const uint32_t align = storedFormat().nBlockAlign;
    if (!w.decoded || align == 0 || offset % align != 0 || count % align != 0)
        return false;
    // What the repeat cache already holds.
    const uint32_t cachedEnd = w.decodedCacheStart + static_cast<uint32_t>(w.decodedCache.size());
    if (offset >= w.decodedCacheStart && offset < cachedEnd) {
        const uint32_t n = std::min(count, cachedEnd - offset);
        std::memcpy(out, w.decodedCache.data() + (offset - w.decodedCacheStart), n);
        offset += n;
        out += n;
        count -= n;
    }
    if (count == 0)
        return true;
    const uint64_t frame = offset / align;
    if (frame != w.decodedFrame) {
        if (!w.decoded->seekFrame(frame))
            return false;
        w.decodedFrame = frame;
    }
    const uint32_t start = offset;
    uint8_t *const first = out;
    const uint32_t frames = count / align;
    // 16-bit samples: the buffer is aligned for them, as every allocation is.
    auto *samples = reinterpret_cast<int16_t *>(out);
    uint32_t done = 0;
    while (done < frames) {
        const int64_t got = w.decoded->read(samples + size_t{done} * (align / 2), frames - done);
        if (got < 0)
            return false;
        if (got == 0) {
            // The decoder ran out a little before its own length: the rest
            // is silence, so that every position stays where it was.
            std::memset(out + size_t{done} * align, 0, size_t{frames - done} * align);
            break;
        }
        done += static_cast<uint32_t>(got);
        w.decodedFrame += static_cast<uint64_t>(got);
    }
    // The cache grows with the reads that continue it.
    if (start == cachedEnd && start < w.decodedCacheEnd && w.decodedCacheStart <= start) {
        const uint32_t keep = std::min(count, w.decodedCacheEnd - start);
        w.decodedCache.insert(w.decodedCache.end(), first, first + keep);
    }
    return true;
}

bool closeWaveFile()
{
    HMMIO io = waveFile.ioHandle;
    waveFile = WaveFile{};
    return !io || mmioClose(io, 0) == 0;
}

WAVEFORMAT storedFormat()
{
    WAVEFORMAT format;
    if (!readWaveFormat(waveFile.formatBlock, &format))
        return WAVEFORMAT{};
    return format;
}

std::string formatTagName(uint16_t tag)
{
    if (std::find(std::begin(WAVE_NAMED_TAGS), std::end(WAVE_NAMED_TAGS), tag) !=
        std::end(WAVE_NAMED_TAGS)) {
        // Room for 28 characters even when each takes several bytes.
        char name[4 * 28 + 1] = {};
        if (LoadString(IDS_FORMAT_TAG_BASE + tag, name, sizeof name) > 0)
            return name;
    }
    char number[8];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(tag));
    return number;
}
