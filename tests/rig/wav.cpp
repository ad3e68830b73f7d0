/*
 * Builds WAV files in memory and writes them to a temporary directory. buildWav is the centre: it
 * fills in format fields left at zero and nests the chunks from putChunk in a RIFF container.
 * Numbers go out byte by byte, low byte first, whatever the host's byte order. wavOf feeds it
 * audio frames, and writeWav a pattern that reveals file offsets.
 */
#include "rig/wav.h"

#include <cstdlib>

#include "rig/files.h"

namespace rig {
namespace {

void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void putChunk(std::vector<uint8_t> &out, const char *id, const std::vector<uint8_t> &body)
{
    // Exactly four characters are copied, so a shorter name is padded by the caller, as in "fmt ".
    out.insert(out.end(), id, id + 4);
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets. The padding byte is not part of the size written above: a
    // body of 5 bytes says 5 and takes 6.
    if (body.size() & 1)
        out.push_back(0);
}

} // namespace

WavFormat cdQuality()
{
    return WavFormat{};
}

WavFormat pcm16(uint32_t samplesPerSec, uint16_t channels)
{
    WavFormat f;
    f.channels = channels;
    f.samplesPerSec = samplesPerSec;
    return f;
}

WavFormat imaAdpcm(uint32_t samplesPerSec, uint32_t avgBytesPerSec)
{
    WavFormat f;
    f.tag = 0x11;
    f.channels = 1;
    f.samplesPerSec = samplesPerSec;
    f.bitsPerSample = 4;
    f.avgBytesPerSec = avgBytesPerSec;
    // Has to be set here, because deriving it from one channel of 4 bits would give 4 / 8 = 0. The
    // 1017 samples per block are 0x03F9, stored low byte first in extra.
    f.blockAlign = 512;
    // cbSize 2, then samples per block: (512 - 4) * 2 + 1.
    f.extra = {2, 0, 0xF9, 0x03};
    return f;
}

std::vector<uint8_t> offsetPattern(uint32_t size)
{
    std::vector<uint8_t> out(size);
    // Every group of four bytes holds its own offset, low byte first: the group at 0x104 reads 04
    // 01 00 00. A reader can tell from any aligned group where in the data it came from.
    for (uint32_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((i & ~3u) >> (8 * (i & 3)));
    return out;
}

std::vector<uint8_t> buildWav(const WavFormat &format, const std::vector<uint8_t> &data)
{
    // Zero means derive: 2 channels of 16 bits give 4 bytes per frame, and at 44100 Hz a rate of
    // 176400 bytes per second.
    const uint16_t align = format.blockAlign
                               ? format.blockAlign
                               : static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
    const uint32_t avg =
        format.avgBytesPerSec ? format.avgBytesPerSec : format.samplesPerSec * align;
    std::vector<uint8_t> fmt;
    put16(fmt, format.tag);
    put16(fmt, format.channels);
    put32(fmt, format.samplesPerSec);
    put32(fmt, avg);
    put16(fmt, align);
    put16(fmt, format.bitsPerSample);
    fmt.insert(fmt.end(), format.extra.begin(), format.extra.end());

    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    putChunk(body, "fmt ", fmt);
    putChunk(body, "data", data);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WAVE" and the chunks but not the 8 bytes before them. With no data and
    // no extra format bytes it is 4 + 24 + 8 = 36.
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> wavOf(const std::vector<Frame> &frames)
{
    std::vector<uint8_t> data;
    data.reserve(frames.size() * RIG_FRAME_BYTES);
    for (const Frame &f : frames) {
        put16(data, static_cast<uint16_t>(f.left));
        put16(data, static_cast<uint16_t>(f.right));
    }
    return buildWav(pcm16(RIG_RATE, 2), data);
}

std::string writeWav(const WavFormat &format, uint32_t dataSize)
{
    const std::string dir = makeTempDir();
    // Without a directory no test file can exist, so the whole test process stops here.
    if (dir.empty())
        std::abort();
    const std::string path = dir + "/test.wav";
    writeFile(path, buildWav(format, offsetPattern(dataSize)));
    return path;
}

} // namespace rig
