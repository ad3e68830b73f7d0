// Files at the limits of what the wave engine takes: header numbers that
// would size huge buffers, and data beyond 2 GiB.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_file.h"
#include "platform/wave/waveout_sim.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/test_env.h"
#include "ui/status.h"

namespace {
using enginetest::EngineTest;
using enginetest::openWave;
using rig::WavFormat;

constexpr uint32_t CD_RATE = 176400;
constexpr uint32_t MIB = 1024 * 1024;

// A field of /proc/self/status in kB, or -1.
long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

// Lowers the peak resident size (VmHWM) to the present one, so that a later
// reading shows the peak of what ran since.
bool resetPeakMemory()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good();
}

std::vector<uint32_t> writtenSizes()
{
    std::vector<uint32_t> out;
    for (const sim::WriteRecord &w : sim::writes())
        out.push_back(w.bytes);
    return out;
}

std::vector<uint32_t> writtenStarts()
{
    std::vector<uint32_t> out;
    for (const sim::WriteRecord &w : sim::writes())
        out.push_back(w.firstBytes);
    return out;
}

struct HeaderCase {
    const char *name;
    WavFormat format;
    uint32_t dataSize;
    uint32_t avgBytesPerSec; // what the engine works with
    uint32_t firstWrite;     // size of the first buffer written
};

WavFormat withByteRate(WavFormat f, uint32_t avg)
{
    f.avgBytesPerSec = avg;
    return f;
}

WavFormat pcm(uint32_t rate, uint16_t channels, uint16_t bits)
{
    WavFormat f;
    f.samplesPerSec = rate;
    f.channels = channels;
    f.bitsPerSample = bits;
    return f;
}

TEST_F(EngineTest, HeaderNumbersCannotMakeTheBuffersHuge)
{
    const HeaderCase cases[] = {
        // The byte rate of PCM follows from rate and block align; a header
        // that says otherwise is wrong, and the audio itself is fine.
        {"PCM claiming 4 GB per second", withByteRate(rig::cdQuality(), 0xFFFFFFFF), 3 * MIB,
         CD_RATE, CD_RATE},
        {"PCM claiming too little", withByteRate(rig::cdQuality(), 1000), 3 * MIB, CD_RATE,
         CD_RATE},
        // A compressed byte rate is the encoder's word, kept for the times;
        // only the buffers are bounded.
        {"ADPCM claiming 4 GB per second", rig::imaAdpcm(22050, 0xFFFFFFFF), 3 * MIB, 0xFFFFFFFF,
         1 * MIB},
        // Real PCM faster than the buffer bound streams in shorter buffers.
        {"PCM of 12 MB per second", pcm(384000, 8, 32), 20 * MIB, 384000 * 32, 8 * MIB},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        enginetest::resetEngineState();
        sim::reset();
        const std::string path = rig::writeWav(c.format, c.dataSize);
        const bool measured = resetPeakMemory();
        const long before = statusKb("VmRSS");

        ASSERT_TRUE(openWave(path));
        EXPECT_EQ(mediaInfo.avgBytesPerSec, c.avgBytesPerSec);
        EXPECT_EQ(player.lengthMs, bytesToMs(c.dataSize));
        ASSERT_TRUE(playMedia());
        enginetest::advance(1500);
        EXPECT_EQ(pendingError.severity, 0);
        ASSERT_FALSE(sim::writes().empty());
        EXPECT_EQ(sim::writes().front().bytes, c.firstWrite);
        EXPECT_EQ(sim::writes().front().firstBytes, 0u);

        if (measured) {
            const long peak = statusKb("VmHWM");
            std::printf("[ %s ] peak resident %ld kB, %ld kB above the start\n", c.name, peak,
                        peak - before);
            EXPECT_LT(peak - before, 100 * 1024);
        }
        EXPECT_TRUE(closeMedia());
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }
}

// Writes a RIFF WAVE header for dataSize bytes and makes the file that long
// without writing the data (a sparse file). Returns the data offset.
uint32_t writeSparseWav(const std::string &path, const WavFormat &format, uint32_t dataSize)
{
    std::vector<uint8_t> header = rig::buildWav(format, {});
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(4, static_cast<uint32_t>(header.size() - 8) + dataSize);
    put32(header.size() - 4, dataSize);
    testenv::writeFile(path, header);
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + uint64_t{dataSize})), 0);
    return static_cast<uint32_t>(header.size());
}

// Puts words that hold their own data offset at offset..offset+size.
void writePattern(const std::string &path, uint64_t fileOffset, uint32_t dataOffset, uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; i += 4)
        for (int b = 0; b < 4; ++b)
            bytes[i + b] = static_cast<uint8_t>((dataOffset + i) >> (8 * b));
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), size, static_cast<off_t>(fileOffset)),
              static_cast<ssize_t>(size));
    close(fd);
}

TEST_F(EngineTest, WaveOfMoreThanTwoGibibytesOpensSeeksAndPlaysToItsEnd)
{
    constexpr uint32_t DATA = 2684354560u; // 2.5 GiB of CD audio, about 4 h 13 min
    constexpr uint32_t AT = 2416680000u;   // 13700 s in, past 2 GiB
    const std::string dir = testenv::makeTempDir();
    const std::string path = dir + "/long.wav";
    const uint32_t dataOffset = writeSparseWav(path, rig::cdQuality(), DATA);
    writePattern(path, uint64_t{dataOffset} + AT, AT, 4 * CD_RATE);

    ASSERT_TRUE(openWave(path));
    EXPECT_EQ(waveFile.dataSize, DATA);
    EXPECT_EQ(player.lengthMs, 15217429u);

    // Three seconds from 13700 s on come from beyond 2 GiB, in order.
    setPositions(true, player.lengthMs, 13700001, 13700001, 13703001);
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(stream.range.startByte, AT);
    enginetest::playOut();
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(pendingError.severity, 0);
    EXPECT_EQ(writtenStarts(),
              (std::vector<uint32_t>{AT, AT + CD_RATE, AT + 2 * CD_RATE, AT + 3 * CD_RATE}));
    EXPECT_EQ(player.positionMs, 13703001u);

    // And the last second and a half plays to the very end of the data.
    sim::reset();
    setPositions(true, player.lengthMs, player.lengthMs - 1500, player.lengthMs - 1500,
                 player.lengthMs);
    ASSERT_TRUE(playMedia());
    enginetest::playOut();
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(pendingError.severity, 0);
    EXPECT_EQ(player.positionMs, player.lengthMs);
    uint64_t played = 0;
    for (uint32_t size : writtenSizes())
        played += size;
    EXPECT_EQ(stream.range.startByte + played, DATA);

    EXPECT_TRUE(closeMedia());
    std::filesystem::remove_all(dir);
}

} // namespace
