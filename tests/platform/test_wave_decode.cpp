// Format routing and the decoding of compressed wave formats.
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/wave/src/wave_decode.h"
#include "platform/wave/waveout.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "tests/rig/encode_audio.h"
#include "tests/support/test_env.h"

namespace {

// Builds a wave format chunk by hand: 18 zeroed bytes, the common fields filled in by
// writeWaveFormat, then the bit depth at offset 14, the count of extra bytes at offset 16, and the
// extra bytes themselves after them. Only the low byte of the depth and of the count is stored, so
// both must stay below 256; the longest extra passed in this file is 32 bytes.
std::vector<uint8_t> fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                              uint16_t align, uint32_t avg, std::vector<uint8_t> extra = {})
{
    std::vector<uint8_t> c(18, 0);
    WAVEFORMAT f{tag, channels, rate, avg, align};
    EXPECT_TRUE(writeWaveFormat(c, f));
    c[14] = static_cast<uint8_t>(bits);
    c[16] = static_cast<uint8_t>(extra.size());
    c.insert(c.end(), extra.begin(), extra.end());
    return c;
}

// IMA ADPCM, mono 8 kHz: 256-byte blocks of 505 samples.
std::vector<uint8_t> imaFormat()
{
    // The extra bytes are the samples per block, low byte first: 0x01F9 is 505. A mono block has a
    // 4-byte header holding one sample, then 252 bytes of two samples each: 1 + 504 = 505. The
    // average rate follows from it: 8000 * 256 / 505 gives 4055 bytes a second.
    return fmtChunk(0x11, 1, 8000, 4, 256, 4055, {0xF9, 0x01});
}

// WAVE_FORMAT_EXTENSIBLE naming `sub` by its SubFormat GUID.
std::vector<uint8_t> extensible(uint16_t sub, uint16_t bits, uint16_t align)
{
    // These 22 bytes are the valid bits (2), the channel mask (4) and the SubFormat GUID (16). The
    // GUID starts with the plain format tag, low byte first, and its remaining bytes are the fixed
    // tail shared by wave format tags, so changing `sub` alone selects another format.
    std::vector<uint8_t> extra = {static_cast<uint8_t>(bits),
                                  0,
                                  4,
                                  0,
                                  0,
                                  0,
                                  static_cast<uint8_t>(sub),
                                  static_cast<uint8_t>(sub >> 8),
                                  0,
                                  0,
                                  0x00,
                                  0x00,
                                  0x10,
                                  0x00,
                                  0x80,
                                  0x00,
                                  0x00,
                                  0xAA,
                                  0x00,
                                  0x38,
                                  0x9B,
                                  0x71};
    return fmtChunk(WAVE_FORMAT_EXTENSIBLE, 1, 8000, bits, align, 8000u * align, extra);
}

// Plans each format chunk and compares the route and the sample type chosen. An extensible chunk
// must be routed by the tag inside its GUID: sub 6 takes the decoder as a plain A-law chunk would,
// sub 1 plays directly.
TEST(WaveDecode, FormatsAreRoutedByTag)
{
    // The bad GUID row has just 4 extra bytes, so its chunk ends before the SubFormat begins. The
    // GSM row states 0x0140 = 320 samples for each 65-byte block, hence 8000 / 320 * 65 = 1625
    // bytes a second.
    struct Case {
        const char *what;
        std::vector<uint8_t> fmt;
        bool playable;
        wave::Route route;
        wave::SampleFormat sample;
    } cases[] = {
        {"8-bit PCM", fmtChunk(1, 1, 8000, 8, 1, 8000), true, wave::Route::Direct,
         wave::SampleFormat::U8},
        {"24-bit PCM", fmtChunk(1, 2, 8000, 24, 6, 48000), true, wave::Route::Direct,
         wave::SampleFormat::S24},
        {"float 64", fmtChunk(3, 2, 8000, 64, 16, 128000), true, wave::Route::Float64,
         wave::SampleFormat::F32},
        {"mu-law", fmtChunk(7, 1, 8000, 8, 1, 8000), true, wave::Route::Decoded,
         wave::SampleFormat::S16},
        {"IMA ADPCM", imaFormat(), true, wave::Route::Decoded, wave::SampleFormat::S16},
        {"GSM 6.10", fmtChunk(0x31, 1, 8000, 0, 65, 1625, {0x40, 0x01}), true, wave::Route::Decoded,
         wave::SampleFormat::S16},
        {"extensible PCM", extensible(1, 16, 2), true, wave::Route::Direct,
         wave::SampleFormat::S16},
        {"extensible A-law", extensible(6, 8, 1), true, wave::Route::Decoded,
         wave::SampleFormat::S16},
        {"extensible of a bad GUID", fmtChunk(0xFFFE, 1, 8000, 16, 2, 16000, {16, 0, 4, 0}), false,
         wave::Route::Direct, wave::SampleFormat::S16},
        {"unknown tag", fmtChunk(0x7777, 1, 8000, 8, 1, 8000), false, wave::Route::Direct,
         wave::SampleFormat::S16},
        {"tag 0", fmtChunk(0, 1, 8000, 8, 1, 8000), false, wave::Route::Direct,
         wave::SampleFormat::S16},
    };
    for (const Case &c : cases) {
        wave::FormatPlan plan;
        ASSERT_EQ(wave::planFormat(c.fmt, &plan), c.playable) << c.what;
        // A refused format has no plan to compare, so the route and sample in its row are not
        // looked at.
        if (!c.playable)
            continue;
        EXPECT_EQ(plan.route, c.route) << c.what;
        EXPECT_EQ(plan.pcm.sample, c.sample) << c.what;
    }
}

// Decodes zeroed source data and checks just the amount of PCM that comes out, not its values.
TEST(WaveDecode, BlocksDecodeToTheirFrames)
{
    // Block formats give frames for whole blocks only: 612 bytes of IMA ADPCM are two blocks and
    // 100 bytes over, which add nothing, so 1010 frames are due. Stereo A-law takes two bytes a
    // frame, 1000 / 2 = 500. The MS ADPCM block holds 2 samples in its 7-byte header and 249 * 2
    // after it, 500 in all.
    struct Case {
        const char *what;
        std::vector<uint8_t> fmt;
        size_t sourceBytes;
        size_t frames;
    } cases[] = {
        {"IMA ADPCM, two blocks and a partial one", imaFormat(), 2 * 256 + 100, 2 * 505},
        {"mu-law", fmtChunk(7, 1, 8000, 8, 1, 8000), 20000, 20000},
        {"A-law stereo", fmtChunk(6, 2, 8000, 8, 2, 16000), 1000, 500},
        {"MS ADPCM",
         fmtChunk(2, 1, 8000, 4, 256, 4096,
                  {0xF4, 0x01, 7,    0, 0,    1, 0, 0, 0,    2, 0,    0xFF, 0,    0, 0,    0,
                   0xC0, 0,    0x40, 0, 0xF0, 0, 0, 0, 0xCC, 1, 0x30, 0xFF, 0x88, 1, 0x18, 0xFF}),
         256, 500},
    };
    for (const Case &c : cases) {
        wave::FormatPlan plan;
        ASSERT_TRUE(wave::planFormat(c.fmt, &plan)) << c.what;
        wave::DecoderPtr d = wave::openDecoder(c.fmt, plan);
        ASSERT_TRUE(d) << c.what;
        std::vector<uint8_t> src(c.sourceBytes, 0);
        std::vector<uint8_t> pcm;
        EXPECT_TRUE(wave::decode(*d, src.data(), src.size(), &pcm)) << c.what;
        // The size is counted in the planned output format: 1010 mono frames of 16 bits are 2020
        // bytes.
        EXPECT_EQ(pcm.size(), c.frames * plan.pcm.bytesPerFrame()) << c.what;
    }
}

TEST(WaveDecode, MuLawValuesComeOutRight)
{
    const auto fmt = fmtChunk(7, 1, 8000, 8, 1, 8000);
    wave::FormatPlan plan;
    ASSERT_TRUE(wave::planFormat(fmt, &plan));
    wave::DecoderPtr d = wave::openDecoder(fmt, plan);
    ASSERT_TRUE(d);
    // Mu-law has two codes for zero, 0xFF and 0x7F, while 0x80 and 0x00 are its positive and
    // negative extremes.
    const uint8_t src[] = {0xFF, 0x7F, 0x80, 0x00};
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(wave::decode(*d, src, sizeof src, &pcm));
    ASSERT_EQ(pcm.size(), 8u);
    // Joins two bytes, low one first; the cast to 16 bits brings back the sign. 0x7C, 0x7D gives
    // 32124 and 0x84, 0x82 gives -32124. The size check above keeps these reads inside the buffer.
    auto sample = [&](int i) { return int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)); };
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(1), 0);
    EXPECT_EQ(sample(2), 32124);
    EXPECT_EQ(sample(3), -32124);
}

// MPEG layer 3 in a wave file plays in the format its chunk states: where
// the stream changes (MP3s joined end to end) the frames in another rate or
// channel count are left out instead of playing at the wrong speed.
TEST(WaveDecode, MpegFramesInAnotherFormatThanTheStreamsAreLeftOut)
{
    // MPEGLAYER3WAVEFORMAT: ID, flags, a block of 417 bytes, one frame a
    // block, no codec delay.
    const auto fmt =
        fmtChunk(0x55, 2, 44100, 0, 1, 16000, {1, 0, 2, 0, 0, 0, 0xA1, 0x01, 1, 0, 0, 0});
    wave::FormatPlan plan;
    ASSERT_TRUE(wave::planFormat(fmt, &plan));
    const std::string dir = testenv::makeTempDir();
    struct Case {
        const char *what;
        uint32_t rate;
        uint16_t channels;
    } cases[] = {{"then 22.05 kHz", 22050, 2}, {"then mono", 44100, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/joined.mp3";
        ASSERT_EQ(rig::encodeJoined(
                      path, "libmp3lame",
                      {{44100, 2, rig::sweepFrames(44100, 2, 44100, 300)},
                       {c.rate, c.channels, rig::sweepFrames(c.rate, c.channels, c.rate, 300)}}),
                  "");
        const std::string mp3 = testenv::readFile(path);
        // A new decoder for each joined file, so nothing of the previous stream carries over into
        // this one.
        wave::DecoderPtr d = wave::openDecoder(fmt, plan);
        ASSERT_TRUE(d);
        std::vector<uint8_t> pcm;
        wave::decode(*d, reinterpret_cast<const uint8_t *>(mp3.data()), mp3.size(), &pcm);
        // The first file's second, with its encoder's delay and padding.
        const size_t frames = pcm.size() / plan.pcm.bytesPerFrame();
        EXPECT_GE(frames, 44100u);
        // Four MPEG frames of 1152 samples are allowed for delay and padding, 48708 in all. A
        // second part let through would exceed that: even the 22.05 kHz one adds some 22050
        // frames.
        EXPECT_LE(frames, 44100u + 4 * 1152);
    }
}

// A compressed device counts the source bytes heard, block by block.
TEST(WaveDecode, PositionOfACompressedDeviceIsInSourceBytes)
{
    // A clock moved by hand makes the expected positions exact: at 8 kHz, one millisecond is 8
    // frames.
    testing_hooks::TestClock clock;
    testing_hooks::useTestClock(&clock);
    sim::reset();
    HWAVEOUT h = 0;
    HWND const window = reinterpret_cast<HWND>(uintptr_t(0x77));
    ASSERT_EQ(waveOutOpen(&h, 0, imaFormat(), window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    // Two IMA blocks, 1010 frames or about 126 ms of sound. The header only points at these bytes,
    // so they must outlive the playing.
    std::vector<uint8_t> data(512, 0);
    WAVEHDR hdr;
    hdr.lpData = data.data();
    hdr.dwBufferLength = 512;
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, 32), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdr, 32), MMSYSERR_NOERROR);
    auto position = [&] {
        MMTIME t;
        EXPECT_EQ(waveOutGetPosition(h, &t, 8), MMSYSERR_NOERROR);
        return t.cb;
    };
    sim::advance(30); // 240 of 1010 frames: not yet a whole block
    EXPECT_EQ(position(), 0u);
    // 64 ms in total is 512 frames, just past the 505 of the first block, so its 256 bytes count
    // as heard.
    sim::advance(34); // 512 frames
    EXPECT_EQ(position(), 256u);
    // 164 ms would be 1312 frames, more than the 1010 written: the position stops at the 512 bytes
    // of the buffer.
    sim::advance(100);
    EXPECT_EQ(position(), 512u);
    MSG m;
    EXPECT_TRUE(PeekMessage(&m, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // The clock is a local of this test, so it is unhooked before it goes out of scope, and after
    // the close, which still runs under it.
    testing_hooks::useTestClock(nullptr);
}

} // namespace
