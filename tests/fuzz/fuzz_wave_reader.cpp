// Feeds arbitrary bytes to the RIFF WAVE chunk walk and then reads the data
// extent it found the way streaming does, through buffers of changing size.
// AddressSanitizer catches any read outside the input and any leak.
//
// The walk stops short of opening the output device: that needs the sound
// layer and the window system, and adds nothing a hostile file can reach.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/wave_file.h"
#include "platform/files/mmio.h"

namespace {

// The mapper accepts every format; which device is chosen is not the input's
// business here.
bool acceptAny(std::span<const uint8_t> format, int *deviceId)
{
    *deviceId = WAVE_MAPPER;
    return true;
}

// Reads the data chunk once in steps of one "second" of audio, as the
// streaming buffers do, with the buffer first small and then grown to the
// whole extent, as the repeat cache does.
void readData(HMMIO io, const WaveChunks &chunks, size_t inputSize)
{
    WAVEFORMAT format;
    if (!readWaveFormat(chunks.formatBlock, &format))
        std::abort(); // the walk promised a checked format
    const uint32_t step = format.nAvgBytesPerSec % 65536 + 1;
    const uint32_t span = chunks.dataSize % (1 << 20);
    if (mmioSetBuffer(io, nullptr, static_cast<int32_t>(inputSize % 97), 0) != 0)
        return;
    std::vector<uint8_t> piece(step);
    for (int pass = 0; pass < 2; ++pass) {
        if (mmioSeek(io, int64_t{chunks.dataOffset}, SEEK_SET) < 0)
            return;
        for (uint32_t done = 0; done < span; done += step) {
            const int32_t n = mmioRead(io, piece.data(), static_cast<int32_t>(step));
            if (n < 0 || static_cast<uint32_t>(n) > step)
                std::abort();
            if (static_cast<uint32_t>(n) < step)
                break;
        }
        if (mmioSetBuffer(io, nullptr, static_cast<int32_t>(span), 0) != 0)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("LUMETA_AUDIO", "sim", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's length, so a read one byte past it is
    // caught even when the fuzzer's own buffer is larger.
    std::vector<uint8_t> bytes(data, data + size);
    HMMIO io = mmioOpenMemory(bytes, MMIO_READ);
    if (!io)
        return 0;
    WaveChunks chunks;
    if (parseWaveChunks(io, &chunks, acceptAny)) {
        if (chunks.formatBlock.size() != chunks.formatSize || chunks.formatSize < 14)
            std::abort();
        readData(io, chunks, size);
    }
    mmioClose(io, 0);
    return 0;
}
