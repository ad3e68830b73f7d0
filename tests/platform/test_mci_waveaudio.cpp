// The whole-file decoder on files encoded by the test, and the
// waveform-audio device playing them on the simulated wave device.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/mci/mci.h"
#include "platform/wave/decoded_file.h"
#include "platform/wave/src/waveout_backend.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "tests/rig/encode_audio.h"
#include "tests/support/mci_device_test.h"
#include "tests/support/test_env.h"

namespace {

HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0x7c7c));
// A sweep from 500 Hz: a sample off moves the wave by a tenth of its
// amplitude and more, far more than these codecs' error at 128 kbit/s.
constexpr double SWEEP_HZ = 500.0;

struct Codec {
    const char *ext;
    const char *encoder;
    uint32_t rate;
    bool lossless;
    // MP4 states its length in the movie's milliseconds: the end is exact
    // to within one of them.
    uint32_t endTolerance;
};

const Codec CODECS[] = {
    {"mp3", "libmp3lame", 44100, false, 0}, {"flac", "flac", 44100, true, 0},
    {"ogg", "libvorbis", 44100, false, 0},  {"opus", "libopus", 48000, false, 0},
    {"m4a", "aac", 44100, false, 44},
};

// An odd length, so no codec's frame size divides it.
constexpr uint64_t FRAMES = 70001;

std::vector<int16_t> decodeAll(wave::DecodedFile &f, uint16_t channels)
{
    std::vector<int16_t> all;
    std::vector<int16_t> buf(4096 * channels);
    for (;;) {
        const int64_t n = f.read(buf.data(), 4096);
        EXPECT_GE(n, 0);
        if (n <= 0)
            break;
        all.insert(all.end(), buf.begin(), buf.begin() + n * channels);
    }
    return all;
}

// Mean absolute difference of the left channel of a and b over `count`
// frames, b taken `lag` frames later.
double meanDiff(const int16_t *a, const int16_t *b, size_t count, int lag)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += std::abs(int(a[i * 2]) - int(b[(i + lag) * 2]));
    return sum / double(count);
}

class Decoder : public ::testing::TestWithParam<Codec> {};

TEST_P(Decoder, ExactLengthFirstFrameAndSeekTargets)
{
    const Codec c = GetParam();
    const std::string path = testenv::makeTempDir() + "/tone." + c.ext;
    const std::vector<int16_t> source = rig::sweepFrames(c.rate, 2, FRAMES, SWEEP_HZ);
    const std::string made = rig::encodeAudio(path, c.encoder, c.rate, 2, source);
    if (!made.empty())
        GTEST_SKIP() << made;

    wave::DecodeError why = wave::DecodeError::Invalid;
    auto file = wave::openDecodedFile(path.c_str(), &why);
    ASSERT_TRUE(file) << int(why);
    EXPECT_EQ(why, wave::DecodeError::None);
    EXPECT_EQ(file->format().rate, c.rate);
    EXPECT_EQ(file->format().channels, 2);
    const uint64_t length = file->lengthFrames();
    EXPECT_LE(length, FRAMES + c.endTolerance) << "delay and padding are not part of the length";
    EXPECT_GE(length + c.endTolerance, FRAMES) << "delay and padding are not part of the length";

    const std::vector<int16_t> all = decodeAll(*file, 2);
    ASSERT_EQ(all.size(), file->lengthFrames() * 2) << "a read to the end gives the length";

    // Frame 0 is the first sample encoded: the decoded tone lines up with
    // the source at lag 0, not at a lag of the encoder's delay.
    const size_t window = 4000;
    const size_t at = 10000;
    const double aligned = meanDiff(source.data() + at * 2, all.data() + at * 2, window, 0);
    if (c.lossless) {
        EXPECT_EQ(aligned, 0.0);
    }
    // A perfect copy one sample off differs by about 850 on this sweep; MP3
    // at 128 kbit/s already differs by about 500 where it is aligned.
    for (int lag : {-2, -1, 1, 2})
        EXPECT_LT(aligned * 1.5, meanDiff(source.data() + at * 2, all.data() + at * 2, window, lag))
            << "lag " << lag;

    // A seek lands on the frame asked for: what follows is what a read from
    // the start gave there.
    for (uint64_t target :
         {uint64_t(0), uint64_t(1), uint64_t(12345), uint64_t(33333), length - 3000, length - 1}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(file->seekFrame(target));
        std::vector<int16_t> got(2048 * 2);
        const int64_t n = file->read(got.data(), 2048);
        ASSERT_EQ(uint64_t(n), std::min<uint64_t>(2048, length - target));
        const double diff = meanDiff(all.data() + target * 2, got.data(), size_t(n), 0);
        if (c.lossless) {
            EXPECT_EQ(diff, 0.0);
        } else {
            EXPECT_LT(diff, 200.0);
        }
    }
    ASSERT_TRUE(file->seekFrame(length + 10));
    int16_t none[4];
    EXPECT_EQ(file->read(none, 2), 0);
}

// Lengths about the codecs' packet sizes: one FLAC block (4608) and one
// frame more, a frame over a whole number of MP3 packets (4609, 1153), and
// files short enough for Ogg to hold them on one page.
TEST_P(Decoder, EveryLengthDecodesToExactlyItsFrames)
{
    const Codec c = GetParam();
    const std::string dir = testenv::makeTempDir();
    for (uint64_t frames : {1000, 1153, 4608, 4609, 8000, 12000, 22050, 44100, 70001}) {
        SCOPED_TRACE(frames);
        const std::string path = dir + "/tone" + std::to_string(frames) + "." + c.ext;
        const std::vector<int16_t> source = rig::sweepFrames(c.rate, 2, frames, SWEEP_HZ);
        const std::string made = rig::encodeAudio(path, c.encoder, c.rate, 2, source);
        if (!made.empty())
            GTEST_SKIP() << made;
        wave::DecodeError why = wave::DecodeError::Invalid;
        auto file = wave::openDecodedFile(path.c_str(), &why);
        ASSERT_TRUE(file) << int(why);
        const uint64_t length = file->lengthFrames();
        EXPECT_LE(length, frames + c.endTolerance);
        EXPECT_GE(length + c.endTolerance, frames);
        const std::vector<int16_t> all = decodeAll(*file, 2);
        ASSERT_EQ(all.size(), length * 2) << "a read to the end gives the length";
        if (c.lossless) {
            EXPECT_TRUE(all == source) << "every frame is the one encoded";
        } else if (frames >= 12000) {
            // Frame 0 is still the first sample encoded.
            const size_t at = frames / 2 - 2000;
            const double aligned = meanDiff(source.data() + at * 2, all.data() + at * 2, 4000, 0);
            for (int lag : {-1, 1})
                EXPECT_LT(aligned * 1.5,
                          meanDiff(source.data() + at * 2, all.data() + at * 2, 4000, lag))
                    << "lag " << lag;
        }
        ASSERT_TRUE(file->seekFrame(length - 1));
        int16_t last[4];
        EXPECT_EQ(file->read(last, 2), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Decoder, ::testing::ValuesIn(CODECS),
                         [](const auto &info) { return std::string(info.param.ext); });

class WaveAudio : public mcitest::MciDeviceTest {
  protected:
    std::string makeFlac(uint64_t frames, uint16_t channels = 2)
    {
        const std::string path = dir + "/tone.flac";
        const std::string made = rig::encodeAudio(
            path, "flac", 44100, channels, rig::sweepFrames(44100, channels, frames, SWEEP_HZ));
        EXPECT_EQ(made, "");
        return path;
    }
};

TEST_F(WaveAudio, AnswersWithTheDecodedFormatAndPlaysToItsEnd)
{
    const uint64_t frames = 22050; // 500 ms
    MCIDEVICEID id = 0;
    ASSERT_EQ(open(makeFlac(frames), &id), 0u);
    const std::pair<DWORD, DWORD> answers[] = {
        {MCI_WAVE_STATUS_FORMATTAG, 1},
        {MCI_WAVE_STATUS_CHANNELS, 2},
        {MCI_WAVE_STATUS_SAMPLESPERSEC, 44100},
        {MCI_WAVE_STATUS_AVGBYTESPERSEC, 176400},
        {MCI_WAVE_STATUS_BLOCKALIGN, 4},
        {MCI_WAVE_STATUS_BITSPERSAMPLE, 16},
        {MCI_STATUS_LENGTH, 500},
        {MCI_STATUS_POSITION, 0},
        {MCI_STATUS_MODE, MCI_MODE_STOP},
        {MCI_STATUS_READY, TRUE},
        {MCI_WAVE_OUTPUT, 0},
    };
    for (const auto &[item, want] : answers)
        EXPECT_EQ(status(id, item), want) << std::hex << item;
    MCI_GETDEVCAPS_PARMS caps;
    caps.dwItem = MCI_GETDEVCAPS_DEVICE_TYPE;
    ASSERT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, &caps), 0u);
    EXPECT_EQ(caps.dwReturn, MCI_DEVTYPE_WAVEFORM_AUDIO);
    ASSERT_EQ(sim::opens().size(), 1u);
    EXPECT_EQ(sim::opens()[0].format.nSamplesPerSec, 44100u);
    EXPECT_EQ(sim::opens()[0].format.nChannels, 2);

    MCI_PLAY_PARMS p;
    p.dwCallback = WINDOW;
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, &p), 0u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
    EXPECT_EQ(runUntilNotice(5000), std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    uint64_t bytes = 0;
    for (const sim::WriteRecord &w : sim::writes())
        bytes += w.bytes;
    EXPECT_EQ(bytes, frames * 4) << "every frame was played, once";
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    EXPECT_EQ(status(id, MCI_STATUS_POSITION), 500u);

    // A part of it, then a stop in the middle of another.
    p.dwFrom = 100;
    p.dwTo = 200;
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, &p), 0u);
    EXPECT_EQ(runUntilNotice(5000), std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    p.dwFrom = 0;
    const size_t writesBefore = sim::writes().size();
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, &p), 0u);
    // The feeder fills every buffer before the clock moves.
    for (int i = 0; i < 2000 && sim::writes().size() < writesBefore + 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim::advance(120);
    ASSERT_EQ(mciSendCommand(id, MCI_STOP, MCI_WAIT, nullptr), 0u);
    EXPECT_EQ(takeNotices(), std::vector<WPARAM>{MCI_NOTIFY_ABORTED});
    const DWORD stoppedAt = status(id, MCI_STATUS_POSITION);
    EXPECT_GE(stoppedAt, 100u);
    EXPECT_LT(stoppedAt, 500u);
    EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    ASSERT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
    EXPECT_TRUE(takeNotices().empty());
}

// The program turns the volume on the wave device the MCI names: that must
// be the device the file's own stream went to, not the first one.
TEST_F(WaveAudio, NamesTheWaveDeviceItsStreamPlaysOnForTheVolume)
{
    sim::faults().onlyDevice = 1; // the mapper passes device 0 over
    MCIDEVICEID id = 0;
    ASSERT_EQ(open(makeFlac(22050), &id), 0u);
    ASSERT_EQ(sim::opens().size(), 1u);
    ASSERT_EQ(sim::opens()[0].deviceId, 1);
    const DWORD output = status(id, MCI_WAVE_OUTPUT);
    EXPECT_EQ(output, 1u);
    constexpr DWORD QUARTER = 0x40004000;
    ASSERT_EQ(waveOutSetVolume(static_cast<int>(output), QUARTER), MMSYSERR_NOERROR);
    EXPECT_EQ(sim::deviceVolume(1), QUARTER);
    EXPECT_EQ(sim::deviceVolume(0), 0xFFFFFFFFu) << "another device was turned";
}

TEST_F(WaveAudio, APlayToALaterEndWhilePlayingKeepsTheQueuedSound)
{
    MCIDEVICEID id = 0;
    ASSERT_EQ(open(makeFlac(44100), &id), 0u);
    MCI_PLAY_PARMS p;
    p.dwCallback = WINDOW;
    p.dwFrom = 0;
    p.dwTo = 400;
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, &p), 0u);
    sim::advance(50);
    p.dwTo = 900;
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_TO, &p), 0u);
    EXPECT_EQ(takeNotices(), std::vector<WPARAM>{MCI_NOTIFY_SUPERSEDED});
    EXPECT_EQ(runUntilNotice(5000), std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    uint64_t bytes = 0;
    for (const sim::WriteRecord &w : sim::writes())
        bytes += w.bytes;
    EXPECT_EQ(bytes, 900u * 441 / 10 * 4) << "nothing was written twice";
}

TEST_F(WaveAudio, FilesThatCannotPlayAreRefusedAtOnce)
{
    std::vector<uint8_t> noise(20000);
    srand(7);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(rand());
    testenv::writeFile(dir + "/empty.mp3", std::string());
    testenv::writeFile(dir + "/noise.mp3", noise);
    testenv::writeFile(dir + "/noise.flac", noise);
    testenv::writeFile(dir + "/text.ogg", std::string("not a sound file at all\n"));
    std::filesystem::create_directory(dir + "/folder.wav");
    const std::pair<const char *, MCIERROR> cases[] = {
        {"empty.mp3", MCIERR_INVALID_FILE},        {"noise.mp3", MCIERR_INVALID_FILE},
        {"noise.flac", MCIERR_INVALID_FILE},       {"text.ogg", MCIERR_INVALID_FILE},
        {"folder.wav", MCIERR_INVALID_FILE},       {"missing.mp3", MCIERR_FILE_NOT_FOUND},
        {"noise.xyz", MCIERR_EXTENSION_NOT_FOUND},
    };
    for (const auto &[name, want] : cases) {
        MCIDEVICEID id = 0;
        EXPECT_EQ(open(dir + "/" + name, &id), want) << name;
    }
    EXPECT_TRUE(sim::opens().empty()) << "no wave device is opened for a file that cannot play";
}

} // namespace
