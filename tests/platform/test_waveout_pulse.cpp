// Wave output through a private PulseAudio server, listened to at the sink's
// monitor: buffers are heard in order and without gaps, also across the
// reset that ends one run and the first buffer of the next.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/core/testing.h"
#include "platform/wave/src/waveout_backend.h"
#include "platform/wave/waveout.h"
#include "platform/win/win.h"
#include "rig/pulse.h"
#include "rig/sound.h"
#include "tests/support/wave_device_test.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE = 44100;
HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0x9191));

std::vector<uint8_t> stereo16()
{
    return wavetest::stereo16(RATE);
}

struct Buffer {
    std::vector<rig::Frame> samples;
    WAVEHDR hdr;
    Buffer(uint32_t firstIndex, uint32_t frames) : samples(rig::indexFrames(firstIndex, frames))
    {
        hdr.lpData = reinterpret_cast<uint8_t *>(samples.data());
        hdr.dwBufferLength = frames * 4;
    }
};

using wavetest::waitDone;

class PulseWave : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!rig::soundServerInstalled())
            GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(rig::startPulse(server));
        rig::exportToThisProcess(server);
        ASSERT_TRUE(wave::selectBackend("pulse"));
        ASSERT_STREQ(waveOutBackendName(), "pulse");
        recording = server.dir + "/monitor.raw";
        ASSERT_TRUE(rig::startRecorder(recorder, server, recording));
        // An idle null sink takes a moment before it reads a new stream.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void TearDown() override
    {
        if (handle) {
            waveOutReset(handle);
            waveOutClose(handle);
            while (waitDone(50)) {
            }
        }
        wave::selectBackend("sim");
        rig::stopRecorder(recorder);
        rig::stopPulse(server);
    }
    void write(Buffer &b)
    {
        ASSERT_EQ(waveOutPrepareHeader(handle, &b.hdr, 32), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &b.hdr, 32), MMSYSERR_NOERROR);
    }
    uint32_t position()
    {
        MMTIME t;
        EXPECT_EQ(waveOutGetPosition(handle, &t, 8), MMSYSERR_NOERROR);
        return t.cb;
    }
    // Opens the device and plays a short buffer until it is heard.
    void openAndPlay(Buffer &b)
    {
        ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, stereo16(), WINDOW, 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        write(b);
        ASSERT_EQ(waitDone(), &b.hdr);
        const auto t0 = Clock::now();
        while (position() == 0 && Clock::now() - t0 < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(position(), 0u) << "nothing was heard";
    }
    void closeDevice()
    {
        ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        handle = 0;
    }
    rig::PulseServer server;
    rig::Recorder recorder;
    std::string recording;
    HWAVEOUT handle = 0;
};

TEST_F(PulseWave, RunsFollowEachOtherWithoutAGap)
{
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, stereo16(), WINDOW, 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    // The idle null sink's monitor only starts with a stream: warm it up with
    // silence, which also ends a run the way a repeat does.
    Buffer warm(0, RATE / 4), a(1, RATE), b(1 + RATE, RATE), c(1000001, RATE / 2);
    std::fill(warm.samples.begin(), warm.samples.end(), rig::Frame{});
    write(warm);
    ASSERT_EQ(waitDone(), &warm.hdr);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    const auto written = Clock::now();
    write(a);
    write(b);
    ASSERT_EQ(waitDone(), &a.hdr);
    const double doneAfterMs =
        std::chrono::duration<double, std::milli>(Clock::now() - written).count();
    const uint32_t heardAtDone = position();
    ASSERT_EQ(waitDone(), &b.hdr);
    // The end of a run: nothing is queued, so the held sound plays out and
    // the next run, written at once, follows it.
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(position(), 0u);
    write(c);
    ASSERT_EQ(waitDone(), &c.hdr);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(position(), RATE / 2 * 4) << "the whole of the last run was heard";
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    handle = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig::stopRecorder(recorder);

    const std::vector<rig::Frame> rec = rig::loadRaw(recording);
    const std::vector<int64_t> idx = rig::decodeIndices(rec);
    size_t start = 0;
    while (start < idx.size() && idx[start] != 1)
        ++start;
    ASSERT_LT(start, idx.size()) << "the first frame was never heard";
    std::vector<int64_t> expected;
    for (uint32_t i = 0; i < 2 * RATE; ++i)
        expected.push_back(1 + i);
    for (uint32_t i = 0; i < RATE / 2; ++i)
        expected.push_back(1000001 + i);
    ASSERT_GE(idx.size() - start, expected.size()) << "the recording ends early";
    size_t wrong = 0, firstWrong = expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        if (idx[start + i] != expected[i]) {
            ++wrong;
            firstWrong = std::min(firstWrong, i);
        }
    }
    EXPECT_EQ(wrong, 0u) << "first difference at frame " << firstWrong;
    const std::vector<rig::Frame> heard(rec.begin() + start, rec.begin() + start + expected.size());
    const double gapMs = rig::longestSilence(heard, rig::soundSpan(heard, 0), 0) * 1000.0 / RATE;
    EXPECT_EQ(gapMs, 0.0);
    std::printf("[ figures  ] first buffer returned %.0f ms after its write, %.0f ms of it "
                "heard then; longest gap %.2f ms\n",
                doneAfterMs, heardAtDone / 4.0 * 1000 / RATE, gapMs);
}

TEST_F(PulseWave, PauseHoldsThePositionAndResetSilences)
{
    ASSERT_EQ(waveOutOpen(&handle, 0, stereo16(), WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffer a(1, RATE), b(1 + RATE, RATE);
    const auto written = Clock::now();
    write(a);
    write(b);
    while (position() == 0 && Clock::now() - written < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("[ figures  ] first sound counted %.0f ms after the first write\n",
                std::chrono::duration<double, std::milli>(Clock::now() - written).count());
    ASSERT_EQ(waitDone(), &a.hdr);
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    const uint32_t paused = position();
    EXPECT_GT(paused, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(position(), paused);
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(position(), paused);

    // Stop with a buffer still queued: it comes back at once, the count
    // starts again and the device is still usable.
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waitDone(0), &b.hdr);
    EXPECT_EQ(position(), 0u);
    DWORD volume = 0;
    ASSERT_EQ(waveOutSetVolume(0, 0x4000C000), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(0, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x4000C000u);
    waveOutSetVolume(0, 0xFFFFFFFF);
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    handle = 0;
}

// A position query answers from the timing the sound thread keeps: one made
// while the server does not answer (busy, stopped) must not wait for it.
TEST_F(PulseWave, APositionQueryDoesNotWaitForTheServer)
{
    ASSERT_EQ(waveOutOpen(&handle, 0, stereo16(), WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffer a(1, 2 * RATE);
    write(a);
    const auto written = Clock::now();
    while (position() == 0 && Clock::now() - written < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(position(), 0u) << "nothing was heard";

    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    double longestMs = 0;
    for (int i = 0; i < 3; ++i) {
        // Past the time a count is carried on before the server is asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto t0 = Clock::now();
        position();
        longestMs = std::max(longestMs,
                             std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    kill(server.pid, SIGCONT);
    EXPECT_LT(longestMs, 50.0) << "a query waited for the stopped server";
    // The buffer comes back before it goes out of scope.
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waitDone(1000), &a.hdr);
    closeDevice();
}

TEST_F(PulseWave, OpensAgainAfterTheServerRestarts)
{
    Buffer before(1, RATE / 4), after(1, RATE / 4);
    openAndPlay(before);
    closeDevice();
    // An update of the sound server restarts it on the same socket; the
    // first open afterwards must already play.
    ASSERT_TRUE(rig::restartPulse(server));
    openAndPlay(after);
    closeDevice();
}

TEST_F(PulseWave, AMissingServerIsADeviceError)
{
    Buffer first(1, RATE / 4);
    openAndPlay(first);
    closeDevice();
    rig::crashPulse(server);
    const MMRESULT rc = waveOutOpen(&handle, WAVE_MAPPER, stereo16(), WINDOW, 0, CALLBACK_WINDOW);
    if (rc == MMSYSERR_NOERROR)
        closeDevice();
    EXPECT_EQ(rc, MMSYSERR_NODRIVER);
    char text[256] = {};
    waveOutGetErrorText(rc, text, sizeof text);
    EXPECT_EQ(std::string(text).find("format"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("sound server"), std::string::npos) << text;
    // The format itself is still one the device plays.
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, stereo16(), nullptr, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
}

// The stream fails while buffers wait for room in it: every one of
// them comes back, in order, the next write is refused with a device error
// (and not also returned), and the device still resets and closes.
TEST_F(PulseWave, AStreamThatFailsGivesBackEveryBuffer)
{
    struct Case {
        const char *what;
        bool serverDies; // else only the stream is ended
        MMRESULT error;
    };
    const Case CASES[] = {
        {"the sink is removed", false, MMSYSERR_ERROR},
        {"the server dies", true, MMSYSERR_NODRIVER},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, stereo16(), WINDOW, 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        Buffer a(1, RATE / 2), b(1 + RATE / 2, RATE / 2), c2(1 + RATE, RATE / 2),
            d(1 + 3 * RATE / 2, RATE / 2), later(1 + 2 * RATE, RATE / 4);
        for (Buffer *buf : {&a, &b, &c2, &d})
            write(*buf);
        ASSERT_EQ(waitDone(), &a.hdr);
        if (c.serverDies) {
            rig::crashPulse(server);
        } else {
            ASSERT_TRUE(rig::removeSink(server));
        }
        for (Buffer *buf : {&b, &c2, &d}) {
            EXPECT_EQ(waitDone(), &buf->hdr);
            EXPECT_FALSE(buf->hdr.dwFlags & WHDR_INQUEUE);
        }
        ASSERT_EQ(waveOutPrepareHeader(handle, &later.hdr, 32), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(handle, &later.hdr, 32), c.error);
        EXPECT_FALSE(later.hdr.dwFlags & WHDR_INQUEUE);
        EXPECT_EQ(waitDone(300), nullptr) << "a refused buffer came back as well";
        MMTIME t;
        EXPECT_EQ(waveOutGetPosition(handle, &t, 8), MMSYSERR_NOERROR);
        closeDevice();
        ASSERT_TRUE(rig::restartPulse(server)); // a sink again for the next case
    }
}

} // namespace
