// The codec module loaded ahead of the first compressed file: started for a
// file that needs it, not for the files that play without it, and an open
// that comes during the load waits for it rather than failing or loading a
// second time.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wave/decoded_file.h"
#include "tests/rig/encode_audio.h"
#include "tests/rig/sound.h"
#include "tests/rig/wav.h"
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

struct CodecPreloadTest : ::testing::Test {
    std::string dir = testenv::makeTempDir();
};

TEST_F(CodecPreloadTest, OnlyFilesThatNeedTheModuleStartItsLoad)
{
    const std::vector<rig::Frame> sine = rig::sineFrames(0.5, 440);
    const std::vector<uint8_t> wav = rig::wavOf(sine);
    ASSERT_TRUE(testenv::writeFile(dir + "/a.wav", std::string(wav.begin(), wav.end())));
    ASSERT_TRUE(testenv::writeFile(dir + "/a.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\140", 14)));
    ASSERT_TRUE(testenv::writeFile(dir + "/short", "ID3"));
    ASSERT_TRUE(testenv::writeFile(dir + "/empty", ""));
    const struct {
        std::string path;
        const char *what;
    } wontLoad[] = {{dir + "/a.wav", "a RIFF WAVE"},   {dir + "/a.mid", "a MIDI file"},
                    {dir + "/short", "a 3-byte file"}, {dir + "/empty", "an empty file"},
                    {dir + "/gone.mp3", "no file"},    {dir, "a folder"}};
    for (const auto &c : wontLoad)
        EXPECT_FALSE(wave::preloadCodecsFor(c.path.c_str())) << c.what;
    EXPECT_FALSE(wave::preloadCodecsFor(nullptr));
}

// Run alone (or first), the load is seen to happen with no open asked for.
TEST_F(CodecPreloadTest, TheModuleLoadsWithoutAnOpenAndAnOpenDuringTheLoadWaitsForIt)
{
    const std::string mp3 = dir + "/a.mp3";
    const std::vector<int16_t> pcm = rig::interleaved(rig::sineFrames(1.0, 440));
    ASSERT_EQ(rig::encodeAudio(mp3, "libmp3lame", 44100, 2, pcm), "");
    const bool mappedBefore = codecModuleMapped();
    ASSERT_TRUE(wave::preloadCodecsFor(mp3.c_str()));
    if (!mappedBefore) {
        const auto t0 = std::chrono::steady_clock::now();
        while (!codecModuleMapped() &&
               std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(codecModuleMapped()) << "no load in the background";
    }
    // Another start of the load, and an open at once, while the first
    // thread may still be relocating: the open waits and decodes.
    ASSERT_TRUE(wave::preloadCodecsFor(mp3.c_str()));
    wave::DecodeError why = wave::DecodeError::NoCodecs;
    auto file = wave::openDecodedFile(mp3.c_str(), &why);
    ASSERT_TRUE(file) << static_cast<int>(why);
    EXPECT_EQ(file->format().rate, 44100u);
    EXPECT_NEAR(static_cast<double>(file->lengthFrames()), 44100, 2);
}

} // namespace
