// Plain FLAC and MP3 files read without the codec module: the module stays
// unloaded, FLAC's samples come out exactly as encoded (it is lossless),
// from the start and after a seek to any frame, and the files these readers
// leave alone (more than two channels, junk between MP3 frames) still open
// through the module. How MP3 frames line up with the source, and damaged
// and joined files, are the decoder tests' (test_mci_waveaudio.cpp,
// test_decoded_file.cpp), which both readers pass.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/wave/decoded_file.h"
#include "tests/rig/encode_audio.h"
#include "tests/support/test_env.h"

namespace {

bool codecModuleMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("lumeta-codecs.so") != std::string::npos)
            return true;
    return false;
}

// Every sample differs from its neighbours and from the other channel, so
// a frame read from the wrong place or channel never matches.
std::vector<int16_t> rampOf(uint64_t frames, uint16_t channels)
{
    std::vector<int16_t> pcm(frames * channels);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < pcm.size(); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        pcm[i] = static_cast<int16_t>(x >> 16);
    }
    return pcm;
}

std::vector<int16_t> readFrom(wave::DecodedFile &file, size_t frames)
{
    const uint16_t ch = file.format().channels;
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(1000 * ch);
    while (out.size() < frames * ch) {
        const int64_t n = file.read(buffer.data(), 1000);
        if (n <= 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * ch);
    }
    return out;
}

struct DecodedPlainTest : ::testing::Test {
    std::string dir = testenv::makeTempDir();
};

// Lengths about the encoder's block of 4608 frames, and seeks to the first,
// a middle and the last frame of blocks and past the end.
TEST_F(DecodedPlainTest, SamplesComeOutExactlyFromTheStartAndAfterSeeks)
{
    for (const uint16_t channels : {1, 2}) {
        for (const uint64_t frames : {1ull, 4607ull, 4608ull, 4609ull, 2 * 44100ull + 17}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames));
            const std::vector<int16_t> pcm = rampOf(frames, channels);
            const std::string path = dir + "/ramp.flac";
            ASSERT_EQ(rig::encodeAudio(path, "flac", 44100, channels, pcm), "");
            wave::DecodeError why = wave::DecodeError::None;
            auto file = wave::openDecodedFile(path.c_str(), &why);
            ASSERT_TRUE(file) << static_cast<int>(why);
            EXPECT_EQ(file->format().rate, 44100u);
            EXPECT_EQ(file->format().channels, channels);
            EXPECT_EQ(file->lengthFrames(), frames);
            EXPECT_STREQ(file->codecName(), "FLAC (Free Lossless Audio Codec)");
            EXPECT_EQ(readFrom(*file, frames + 10), pcm);
            for (const uint64_t at : {frames / 2, frames - 1, uint64_t{4608}, uint64_t{4607},
                                      uint64_t{0}, frames, frames + 5}) {
                ASSERT_TRUE(file->seekFrame(at)) << at;
                const uint64_t from = std::min(at, frames);
                const std::vector<int16_t> want(pcm.begin() + static_cast<long>(from * channels),
                                                pcm.end());
                EXPECT_EQ(readFrom(*file, frames), want) << "after a seek to " << at;
            }
        }
    }
}

// In a process of its own, so that no other test has loaded the module.
TEST_F(DecodedPlainTest, PlainFilesNeedNoCodecModule)
{
    constexpr uint64_t FRAMES = 300000;
    const std::vector<int16_t> pcm = rampOf(FRAMES, 2);
    const struct {
        const char *name;
        const char *encoder;
    } cases[] = {{"plain.flac", "flac"}, {"plain.mp3", "libmp3lame"}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_EQ(rig::encodeAudio(path, c.encoder, 44100, 2, pcm), "");
        EXPECT_EXIT(
            {
                wave::DecodeError why = wave::DecodeError::None;
                auto file = wave::openDecodedFile(path.c_str(), &why);
                bool whole = file && readFrom(*file, FRAMES + 10).size() == pcm.size();
                // Seeks into the middle: a reader that handed over on them
                // would load the module after all.
                for (const uint64_t at : {FRAMES / 2, FRAMES / 3, FRAMES - 100, uint64_t{10}})
                    whole = whole && file->seekFrame(at) &&
                            readFrom(*file, 100).size() >= 100 * pcm.size() / FRAMES;
                std::_Exit(!whole ? 2 : codecModuleMapped() ? 3 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// More than two FLAC channels are mixed down by the module; an MP3 with
// junk between its frames is resynchronised by it. Both open, in the
// module's format and length.
TEST_F(DecodedPlainTest, FilesTheseReadersLeaveAloneOpenThroughTheModule)
{
    const std::string six = dir + "/six.flac";
    ASSERT_EQ(rig::encodeAudio(six, "flac", 44100, 6, rampOf(10000, 6)), "");
    wave::DecodeError why = wave::DecodeError::None;
    auto file = wave::openDecodedFile(six.c_str(), &why);
    ASSERT_TRUE(file) << static_cast<int>(why);
    EXPECT_EQ(file->format().channels, 2);
    EXPECT_EQ(file->lengthFrames(), 10000u);

    const std::string mp3 = dir + "/junk.mp3";
    ASSERT_EQ(rig::encodeAudio(mp3, "libmp3lame", 44100, 2, rampOf(44100, 2)), "");
    std::string bytes = testenv::readFile(mp3);
    bytes.insert(bytes.size() / 2, std::string(300, 'x'));
    ASSERT_TRUE(testenv::writeFile(mp3, bytes));
    file = wave::openDecodedFile(mp3.c_str(), &why);
    ASSERT_TRUE(file) << static_cast<int>(why);
    EXPECT_EQ(file->format().channels, 2);
    EXPECT_NEAR(static_cast<double>(file->lengthFrames()), 44100, 1152);
}

} // namespace
