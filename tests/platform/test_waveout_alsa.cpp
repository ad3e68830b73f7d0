// Wave output through ALSA, into ALSA's file plugin: the bytes written reach
// the device whole and in order, across a reset that ends a run, and the
// software volume scales them.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/waveout.h"
#include "platform/waveout_backend.h"
#include "platform/win.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wave_device_test.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE = 44100;
HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0xA15A));

std::vector<uint8_t> stereo16() { return wavetest::stereo16(RATE); }

using wavetest::waitDone;

struct Buffer {
    audiotest::Stereo samples;
    WAVEHDR hdr;
    explicit Buffer(audiotest::Stereo s) : samples(std::move(s))
    {
        hdr.lpData = reinterpret_cast<uint8_t *>(samples.data());
        hdr.dwBufferLength = static_cast<DWORD>(samples.size() * 2);
    }
};

class AlsaWave : public ::testing::Test {
  protected:
    void SetUp() override
    {
        output = testenv::makeTempDir() + "/out.raw";
        const std::string device = "file:'" + output + "',raw";
        setenv("LUMETA_ALSA_DEVICE", device.c_str(), 1);
        if (!wave::selectBackend("alsa"))
            GTEST_SKIP() << "ALSA's file plugin cannot be opened here";
        ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, stereo16(), WINDOW, 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override
    {
        if (handle) {
            waveOutReset(handle);
            waveOutClose(handle);
            while (waitDone(50)) {
            }
        }
        waveOutSetVolume(0, 0xFFFFFFFF);
        waveOutShutdown(2000);
        wave::selectBackend("sim");
        unsetenv("LUMETA_ALSA_DEVICE");
    }
    void write(Buffer &b)
    {
        ASSERT_EQ(waveOutPrepareHeader(handle, &b.hdr, 32), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &b.hdr, 32), MMSYSERR_NOERROR);
    }
    // Closes with play-out and waits until the device has let go of the file.
    audiotest::Stereo closeAndRead()
    {
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        handle = 0;
        waveOutShutdown(5000);
        return audiotest::loadS16Stereo(output);
    }
    std::string output;
    HWAVEOUT handle = 0;
};

TEST_F(AlsaWave, BuffersArriveWholeAndInOrderAcrossAReset)
{
    Buffer a(audiotest::indexSignal(1, RATE / 2)), b(audiotest::indexSignal(1 + RATE / 2, 1000)),
        c(audiotest::indexSignal(500001, RATE / 4));
    write(a);
    write(b);
    ASSERT_EQ(waitDone(), &a.hdr);
    ASSERT_EQ(waitDone(), &b.hdr);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    write(c);
    ASSERT_EQ(waitDone(), &c.hdr);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);

    audiotest::Stereo expected = a.samples;
    expected.insert(expected.end(), b.samples.begin(), b.samples.end());
    expected.insert(expected.end(), c.samples.begin(), c.samples.end());
    const audiotest::Stereo got = closeAndRead();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(AlsaWave, VolumeIsAppliedPerChannel)
{
    ASSERT_EQ(waveOutSetVolume(0, 0x4000FFFF), MMSYSERR_NOERROR);
    DWORD v = 0;
    ASSERT_EQ(waveOutGetVolume(0, &v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0x4000FFFFu);
    Buffer a(audiotest::Stereo(2 * 4410, 20000));
    write(a);
    ASSERT_EQ(waitDone(), &a.hdr);
    const audiotest::Stereo got = closeAndRead();
    ASSERT_EQ(got.size(), a.samples.size());
    EXPECT_EQ(got[0], 20000);
    EXPECT_EQ(got[1], 20000 * 0x4000 / 0xFFFF);
}

TEST_F(AlsaWave, WriteMisuseIsRefused)
{
    Buffer a(audiotest::indexSignal(1, 4410));
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, 32), WAVERR_UNPREPARED);
    write(a);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, 32), WAVERR_STILLPLAYING);
    ASSERT_EQ(waitDone(), &a.hdr);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, 32), MMSYSERR_NOERROR);
}

} // namespace

namespace {

// The same device with real timing: ALSA's pulse plugin into a private
// server, listened to at the sink's monitor.
TEST(AlsaWaveTimed, RunsFollowEachOtherWithoutAGap)
{
    if (!pulsetest::available() || access("/usr/lib/x86_64-linux-gnu/alsa-lib/"
                                          "libasound_module_pcm_pulse.so",
                                          F_OK) != 0)
        GTEST_SKIP() << "needs pulseaudio and ALSA's pulse plugin";
    pulsetest::PulseServer server;
    ASSERT_TRUE(pulsetest::start(RATE, &server));
    setenv("LUMETA_ALSA_DEVICE", "pulse", 1);
    ASSERT_TRUE(wave::selectBackend("alsa"));
    const std::string recording = server.dir + "/monitor.raw";
    ASSERT_TRUE(pulsetest::startRecording(server, recording));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, 0, stereo16(), WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffer warm(audiotest::Stereo(2 * RATE / 4, 0)), a(audiotest::indexSignal(1, RATE)),
        b(audiotest::indexSignal(1000001, RATE / 2));
    for (Buffer *buf : {&warm, &a, &b}) {
        // A buffer ends a run; the next one follows on the same device.
        if (buf != &warm) {
            ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveOutPrepareHeader(h, &buf->hdr, 32), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &buf->hdr, 32), MMSYSERR_NOERROR);
        ASSERT_EQ(waitDone(), &buf->hdr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    MMTIME t;
    ASSERT_EQ(waveOutGetPosition(h, &t, 8), MMSYSERR_NOERROR);
    EXPECT_EQ(t.cb, RATE / 2 * 4) << "the whole of the last run was heard";
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    waveOutShutdown(3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pulsetest::stopRecording(server);

    std::vector<int64_t> expected;
    for (uint32_t i = 0; i < RATE; ++i)
        expected.push_back(1 + i);
    for (uint32_t i = 0; i < RATE / 2; ++i)
        expected.push_back(1000001 + i);
    const audiotest::Match m = audiotest::matchIndices(
        audiotest::decodeIndices(audiotest::loadS16Stereo(recording)), expected);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.wrong, 0u) << "first difference at frame " << m.firstWrong;

    wave::selectBackend("sim");
    unsetenv("LUMETA_ALSA_DEVICE");
    pulsetest::stop(server);
}

} // namespace
