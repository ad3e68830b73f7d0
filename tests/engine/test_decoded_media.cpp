// Compressed audio files through the program's own engine: what opens them,
// what they publish, reads at any offset, and the ring and its repeat cache
// on the decoded PCM.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/wave/decoded_file.h"
#include "platform/wave/waveout_sim.h"
#include "rig/encode_audio.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/test_env.h"

namespace {
using enginetest::EngineTest;
using enginetest::openWave;

struct Codec {
    const char *ext;
    const char *encoder;
    uint32_t rate;
    // AAC's noise substitution draws from the decoder's own random state,
    // so after a seek its samples differ by a little noise: the position is
    // still exact, as a shifted read would differ by the signal itself.
    int tolerance;
    const char *shownAs; // part of the decoder's name
};

// A sweep never repeats, so a read from the wrong place never matches.
const Codec CODECS[] = {
    {"flac", "flac", 44100, 0, "FLAC"},       {"mp3", "libmp3lame", 44100, 0, "MP3"},
    {"ogg", "libvorbis", 44100, 0, "Vorbis"}, {"opus", "libopus", 48000, 0, "Opus"},
    {"m4a", "aac", 44100, 400, "AAC"},
};

constexpr double SECONDS = 3.0;

std::string encoded(const std::string &dir, const Codec &c)
{
    const std::string path = dir + "/sweep." + c.ext;
    const uint64_t frames = static_cast<uint64_t>(SECONDS * c.rate);
    const std::string error =
        rig::encodeAudio(path, c.encoder, c.rate, 2, rig::sweepFrames(c.rate, 2, frames, 220.0));
    EXPECT_EQ(error, "") << path;
    return path;
}

// The whole file decoded from the start and counted: what every read at an
// offset must give.
std::vector<uint8_t> decodedFromStart(const std::string &path)
{
    wave::DecodeError why = wave::DecodeError::None;
    auto file = wave::openDecodedFile(path.c_str(), &why);
    if (!file)
        return {};
    std::vector<int16_t> all(file->lengthFrames() * file->format().channels);
    size_t at = 0;
    while (at < file->lengthFrames()) {
        const int64_t got =
            file->read(all.data() + at * file->format().channels, file->lengthFrames() - at);
        if (got <= 0)
            break;
        at += static_cast<size_t>(got);
    }
    std::vector<uint8_t> bytes(all.size() * 2);
    std::memcpy(bytes.data(), all.data(), bytes.size());
    return bytes;
}

// The largest difference of a sample read against the same sample decoded
// from the start.
int largestDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &whole, size_t at)
{
    int largest = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
        const auto a = static_cast<int16_t>(got[i] | got[i + 1] << 8);
        const auto b = static_cast<int16_t>(whole[at + i] | whole[at + i + 1] << 8);
        largest = std::max(largest, std::abs(a - b));
    }
    return largest;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct DecodedTest : EngineTest {
    std::string dir;
    void SetUp() override
    {
        EngineTest::SetUp();
        dir = testenv::makeTempDir();
    }
};

// Every format opens as 16-bit PCM with speed control, its data exactly the
// file's frames (the encoder's delay and padding not counted), and a read
// at any offset, forwards or back, gives what decoding from the start does.
TEST_F(DecodedTest, CompressedFilesOpenAsPcmAndReadExactlyAtAnyOffset)
{
    for (const Codec &c : CODECS) {
        SCOPED_TRACE(c.ext);
        const std::string path = encoded(dir, c);
        const std::vector<uint8_t> whole = decodedFromStart(path);
        ASSERT_TRUE(openWave(path));
        ASSERT_TRUE(waveFile.decoded);
        EXPECT_EQ(mediaInfo.speedAvailable, 1);
        EXPECT_STREQ(mediaInfo.formatName, "PCM");
        EXPECT_NE(waveFile.codecName.find(c.shownAs), std::string::npos) << waveFile.codecName;
        EXPECT_EQ(mediaInfo.bitsPerSample, 16);
        EXPECT_EQ(mediaInfo.channels, 2);
        EXPECT_EQ(mediaInfo.blockAlign, 4);
        EXPECT_EQ(mediaInfo.samplesPerSec, c.rate);
        EXPECT_EQ(mediaInfo.avgBytesPerSec, c.rate * 4);
        const uint32_t frames = static_cast<uint32_t>(SECONDS * c.rate);
        EXPECT_EQ(waveFile.dataSize, frames * 4u);
        EXPECT_EQ(whole.size(), waveFile.dataSize);
        EXPECT_EQ(player.lengthMs, 3000u);

        struct Read {
            uint32_t frame, frames;
        };
        const Read reads[] = {{c.rate, 4410},       {0, 1},           {1, 3},
                              {frames / 2, c.rate}, {12345, 777},     {frames - 5, 5},
                              {c.rate - 1, 2},      {c.rate * 2, 100}};
        for (const Read &r : reads) {
            SCOPED_TRACE(r.frame);
            std::vector<uint8_t> got(r.frames * 4u);
            ASSERT_TRUE(readDecodedData(r.frame * 4u, got.data(), r.frames * 4u));
            ASSERT_LE((r.frame + r.frames) * 4u, whole.size());
            EXPECT_LE(largestDifference(got, whole, r.frame * 4u), c.tolerance);
        }
        EXPECT_TRUE(closeMedia());
        EXPECT_FALSE(waveFile.decoded);
        EXPECT_EQ(waveFile.ioHandle, nullptr);
    }
}

// Played through the ring: each buffer starts on the sample its offset
// names, at any speed; with Auto Repeat the stretch is decoded once and
// every repeat starts again on From's first sample, served from memory.
TEST_F(DecodedTest, TheRingPlaysTheDecodedPcmAndRepeatsFromMemory)
{
    const std::string path = encoded(dir, CODECS[1]); // MP3: no exact index
    const std::vector<uint8_t> whole = decodedFromStart(path);
    struct Case {
        uint16_t speed;
        bool repeat;
    };
    for (const Case c : {Case{100, false}, Case{50, false}, Case{100, true}, Case{50, true}}) {
        SCOPED_TRACE(c.speed * 10 + c.repeat);
        sim::reset();
        settings.repeat = c.repeat;
        ASSERT_TRUE(openWave(path));
        recentFiles[0].speed = c.speed;
        ASSERT_TRUE(setSpeed(c.speed));
        ASSERT_TRUE(setMarks(1000, 2000));
        // A new file starts at 0 and runs on to Thru; a reopened one at From.
        const uint32_t start = msToStartByte(player.positionMs);
        ASSERT_TRUE(playMedia());
        EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 44100u * c.speed / 100);
        enginetest::advance(c.repeat ? 5000 : 3000);
        if (c.repeat) {
            EXPECT_EQ(waveFile.decodedCacheStart, 44100u * 4 * 999 / 1000 / 4 * 4);
            EXPECT_EQ(waveFile.decodedCache.size(),
                      waveFile.decodedCacheEnd - waveFile.decodedCacheStart);
        }
        ASSERT_TRUE(stopMedia());
        const uint32_t from = msToStartByte(1000);
        const uint32_t thru = msToEndByte(2000);
        uint32_t expected = start;
        int runs = 0;
        ASSERT_FALSE(sim::writes().empty());
        for (const sim::WriteRecord &w : sim::writes()) {
            if (expected >= thru)
                expected = from;
            if (expected == start || expected == from)
                ++runs;
            ASSERT_LE(expected + 4, whole.size());
            EXPECT_EQ(w.firstBytes, le32(whole.data() + expected)) << expected;
            expected += w.bytes;
        }
        EXPECT_EQ(runs > 1, c.repeat);
        EXPECT_TRUE(closeMedia());
    }
}

// MP3s joined end to end as `cat a.mp3 b.mp3` joins them, stereo then mono:
// the file opens as stereo with the length of both, and plays to its end,
// each buffer starting on what decoding from the start gives there.
TEST_F(DecodedTest, JoinedMp3WhoseChannelsChangePlaysToItsEnd)
{
    const std::string path = dir + "/joined.mp3";
    ASSERT_EQ(rig::encodeJoined(path, "libmp3lame",
                                {{44100, 2, rig::sweepFrames(44100, 2, 88200, 220.0)},
                                 {44100, 1, rig::sweepFrames(44100, 1, 88200, 330.0)}}),
              "");
    const std::vector<uint8_t> whole = decodedFromStart(path);
    ASSERT_TRUE(openWave(path));
    EXPECT_EQ(mediaInfo.channels, 2);
    EXPECT_EQ(mediaInfo.samplesPerSec, 44100u);
    EXPECT_EQ(whole.size(), waveFile.dataSize);
    EXPECT_GE(player.lengthMs, 4000u);
    EXPECT_LE(player.lengthMs, 4200u);
    ASSERT_TRUE(playMedia());
    enginetest::playOut(10000);
    uint32_t expected = 0;
    ASSERT_FALSE(sim::writes().empty());
    for (const sim::WriteRecord &w : sim::writes()) {
        ASSERT_LE(expected + 4, whole.size());
        EXPECT_EQ(w.firstBytes, le32(whole.data() + expected)) << expected;
        expected += w.bytes;
    }
    EXPECT_EQ(expected, waveFile.dataSize) << "every frame played, once";
    EXPECT_TRUE(closeMedia());
}

// A file the decoder cannot read goes on to MCI, which cannot either: the
// open fails with a message and nothing stays open.
TEST_F(DecodedTest, FilesTheDecoderCannotReadEndInAMessage)
{
    const std::string ogg = encoded(dir, CODECS[2]);
    std::vector<uint8_t> head;
    {
        FILE *f = std::fopen(ogg.c_str(), "rb");
        ASSERT_TRUE(f);
        head.resize(200);
        head.resize(std::fread(head.data(), 1, head.size(), f));
        std::fclose(f);
    }
    std::vector<uint8_t> noise(4096);
    uint32_t x = 12345;
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"noise.mp3", noise}, {"empty.flac", {}}, {"cut.ogg", head}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(testenv::writeFile(path, c.bytes));
        ASSERT_TRUE(setCurrentFileName(path));
        EXPECT_FALSE(openMedia());
        EXPECT_NE(pendingError.severity, 0);
        discardError();
        EXPECT_FALSE(waveFile.decoded);
        EXPECT_EQ(waveFile.ioHandle, nullptr);
        EXPECT_FALSE(isMediaOpen());
    }
}

} // namespace
