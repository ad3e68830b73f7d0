// Wave output through ALSA, into ALSA's file plugin: the bytes written reach
// the device whole and in order, across a reset that ends a run, and the
// software volume scales them. A device that fails for good ends the run with
// its error, and no worker outlives its backend.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/core/testing.h"
#include "platform/wave/src/waveout_backend.h"
#include "platform/wave/waveout.h"
#include "platform/win/win.h"
#include "rig/pulse.h"
#include "rig/sound.h"
#include "tests/support/test_env.h"
#include "tests/support/wave_device_test.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE = 44100;
HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0xA15A));

std::vector<uint8_t> stereo16()
{
    return wavetest::stereo16(RATE);
}

using wavetest::waitDone;

bool pulsePluginUsable()
{
    return rig::soundServerInstalled() &&
           access("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so", F_OK) == 0;
}

struct Buffer {
    std::vector<rig::Frame> samples;
    WAVEHDR hdr;
    explicit Buffer(std::vector<rig::Frame> s) : samples(std::move(s))
    {
        hdr.lpData = reinterpret_cast<uint8_t *>(samples.data());
        hdr.dwBufferLength = static_cast<DWORD>(samples.size() * rig::RIG_FRAME_BYTES);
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
    std::vector<rig::Frame> closeAndRead()
    {
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        handle = 0;
        waveOutShutdown(5000);
        return rig::loadRaw(output);
    }
    std::string output;
    HWAVEOUT handle = 0;
};

TEST_F(AlsaWave, BuffersArriveWholeAndInOrderAcrossAReset)
{
    Buffer a(rig::indexFrames(1, RATE / 2)), b(rig::indexFrames(1 + RATE / 2, 1000)),
        c(rig::indexFrames(500001, RATE / 4));
    write(a);
    write(b);
    ASSERT_EQ(waitDone(), &a.hdr);
    ASSERT_EQ(waitDone(), &b.hdr);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    write(c);
    ASSERT_EQ(waitDone(), &c.hdr);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);

    std::vector<rig::Frame> expected = a.samples;
    expected.insert(expected.end(), b.samples.begin(), b.samples.end());
    expected.insert(expected.end(), c.samples.begin(), c.samples.end());
    const std::vector<rig::Frame> got = closeAndRead();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(AlsaWave, VolumeIsAppliedPerChannel)
{
    ASSERT_EQ(waveOutSetVolume(0, 0x4000FFFF), MMSYSERR_NOERROR);
    DWORD v = 0;
    ASSERT_EQ(waveOutGetVolume(0, &v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0x4000FFFFu);
    Buffer a(std::vector<rig::Frame>(4410, {20000, 20000}));
    write(a);
    ASSERT_EQ(waitDone(), &a.hdr);
    const std::vector<rig::Frame> got = closeAndRead();
    ASSERT_EQ(got.size(), a.samples.size());
    EXPECT_EQ(got[0].left, 20000);
    EXPECT_EQ(got[0].right, 20000 * 0x4000 / 0xFFFF);
}

TEST_F(AlsaWave, WriteMisuseIsRefused)
{
    Buffer a(rig::indexFrames(1, 4410));
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, 32), WAVERR_UNPREPARED);
    write(a);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, 32), WAVERR_STILLPLAYING);
    ASSERT_EQ(waitDone(), &a.hdr);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, 32), MMSYSERR_NOERROR);
}

} // namespace

namespace {

// ALSA's pulse plugin into a private server, for the tests that need the
// device's real timing; the backend and the device name go back to the
// simulated device however the test ends.
class AlsaWaveTimed : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!pulsePluginUsable())
            GTEST_SKIP() << "needs pulseaudio and ALSA's pulse plugin";
        ASSERT_TRUE(rig::startPulse(server));
        rig::exportToThisProcess(server);
        setenv("LUMETA_ALSA_DEVICE", "pulse", 1);
    }
    void TearDown() override
    {
        wave::selectBackend("sim");
        unsetenv("LUMETA_ALSA_DEVICE");
        rig::stopPulse(server);
    }
    rig::PulseServer server;
};

// The same device with real timing: ALSA's pulse plugin into a private
// server, listened to at the sink's monitor.
TEST_F(AlsaWaveTimed, RunsFollowEachOtherWithoutAGap)
{
    ASSERT_TRUE(wave::selectBackend("alsa"));
    const std::string recording = server.dir + "/monitor.raw";
    rig::Recorder recorder;
    ASSERT_TRUE(rig::startRecorder(recorder, server, recording));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, 0, stereo16(), WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffer warm(std::vector<rig::Frame>(RATE / 4)), a(rig::indexFrames(1, RATE)),
        b(rig::indexFrames(1000001, RATE / 2));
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
    rig::stopRecorder(recorder);

    std::vector<int64_t> expected;
    for (uint32_t i = 0; i < RATE; ++i)
        expected.push_back(1 + i);
    for (uint32_t i = 0; i < RATE / 2; ++i)
        expected.push_back(1000001 + i);
    const rig::Match m = rig::matchIndices(rig::decodeIndices(rig::loadRaw(recording)), expected);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.wrong, 0u) << "first difference at frame " << m.firstWrong;
}

} // namespace

namespace {

int64_t processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

size_t threadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Runs call on a thread of its own and gives its result. A call that has not
// returned after ten seconds is stuck on the device: the test program ends
// there, since nothing after it could run.
MMRESULT withoutBlocking(const char *what, std::function<MMRESULT()> call)
{
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool returned = false;
        MMRESULT rc = MMSYSERR_NOERROR;
    };
    auto o = std::make_shared<Outcome>();
    std::thread([o, call] {
        const MMRESULT rc = call();
        std::lock_guard lock(o->mutex);
        o->rc = rc;
        o->returned = true;
        o->done.notify_all();
    }).detach();
    std::unique_lock lock(o->mutex);
    if (!o->done.wait_for(lock, std::chrono::seconds(10), [&] { return o->returned; })) {
        std::fprintf(stderr, "%s blocked on a failed device\n", what);
        std::abort();
    }
    return o->rc;
}

struct FailingDevice {
    const char *what;
    bool pulse; // ALSA's pulse plugin into a private server that is ended
    const char *device;
};

// Four one-second buffers are queued, as the player queues them. The pipe's
// reader takes one second of sound and goes away; the server is ended after
// the first buffer has come back.
const FailingDevice FAILING_DEVICES[] = {
    {"a pipe whose reader goes away", false, "file:'|head -c 176400 >/dev/null',raw"},
    {"the pulse plugin whose server ends", true, "pulse"},
};

TEST(AlsaWaveLost, ADeviceThatFailsForGoodEndsTheRunWithItsError)
{
    for (const FailingDevice &c : FAILING_DEVICES) {
        SCOPED_TRACE(c.what);
        rig::PulseServer server;
        if (c.pulse) {
            if (!pulsePluginUsable()) {
                std::fprintf(stderr, "skipped %s: needs pulseaudio and ALSA's pulse plugin\n",
                             c.what);
                continue;
            }
            ASSERT_TRUE(rig::startPulse(server));
            rig::exportToThisProcess(server);
        }
        setenv("LUMETA_ALSA_DEVICE", c.device, 1);
        ASSERT_TRUE(wave::selectBackend("alsa"));
        HWAVEOUT h = 0;
        ASSERT_EQ(waveOutOpen(&h, 0, stereo16(), WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);

        testing::internal::CaptureStderr();
        // The untimed pipe may fail before the ring is full: a write is
        // then refused, and the buffers queued so far still come back.
        std::vector<std::unique_ptr<Buffer>> ring;
        for (int i = 0; i < 4; ++i) {
            auto b = std::make_unique<Buffer>(std::vector<rig::Frame>(RATE, {1000, 1000}));
            ASSERT_EQ(waveOutPrepareHeader(h, &b->hdr, 32), MMSYSERR_NOERROR);
            const MMRESULT rc = waveOutWrite(h, &b->hdr, 32);
            if (rc != MMSYSERR_NOERROR) {
                EXPECT_FALSE(b->hdr.dwFlags & WHDR_INQUEUE);
                break;
            }
            ring.push_back(std::move(b));
        }
        size_t back = 0;
        if (waitDone())
            ++back;
        if (c.pulse) {
            EXPECT_EQ(ring.size(), 4u);
            rig::stopPulse(server);
        }
        while (back < ring.size() && waitDone(10000))
            ++back;
        EXPECT_EQ(back, ring.size()) << "every queued buffer comes back";
        for (auto &b : ring)
            EXPECT_EQ(b->hdr.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_DONE);

        // The refill meets the error, and so does any later one; nothing is
        // left queued, so the front end can close.
        Buffer refill(std::vector<rig::Frame>(RATE, {1000, 1000}));
        ASSERT_EQ(waveOutPrepareHeader(h, &refill.hdr, 32), MMSYSERR_NOERROR);
        const MMRESULT lost =
            withoutBlocking("waveOutWrite", [&] { return waveOutWrite(h, &refill.hdr, 32); });
        EXPECT_NE(lost, MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(h, &refill.hdr, 32), lost);
        EXPECT_FALSE(refill.hdr.dwFlags & WHDR_INQUEUE);
        EXPECT_EQ(waitDone(200), nullptr);
        MMTIME t;
        t.wType = TIME_BYTES;
        EXPECT_EQ(
            withoutBlocking("waveOutGetPosition", [&] { return waveOutGetPosition(h, &t, 8); }),
            MMSYSERR_NOERROR);

        // The worker sleeps instead of retrying the device; a spinning one
        // would take all of this half second.
        const int64_t cpu = processCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(processCpuMs() - cpu, 250) << "the worker spins on the failed device";

        EXPECT_EQ(withoutBlocking("waveOutReset", [&] { return waveOutReset(h); }),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutUnprepareHeader(h, &refill.hdr, 32), MMSYSERR_NOERROR);
        EXPECT_EQ(withoutBlocking("waveOutClose", [&] { return waveOutClose(h); }),
                  MMSYSERR_NOERROR);
        const std::string log = testing::internal::GetCapturedStderr();
        size_t said = 0;
        for (size_t at = log.find("lumeta: the ALSA device"); at != std::string::npos;
             at = log.find("lumeta: the ALSA device", at + 1))
            ++said;
        EXPECT_EQ(said, 1u) << "the failure is reported once:\n" << log;

        waveOutShutdown(2000);
        while (waitDone(50)) {
        }
        wave::selectBackend("sim");
        unsetenv("LUMETA_ALSA_DEVICE");
        if (c.pulse && server.pid > 0)
            rig::stopPulse(server);
    }
}

// The position display asks some twenty times a second: a query must answer
// from what the worker last saw, not wait for it to come out of its wait on
// the device (up to a period each time).
TEST_F(AlsaWaveTimed, APositionQueryDoesNotWaitForTheWorker)
{

    auto backend = wave::makeAlsaBackend();
    ASSERT_TRUE(backend);
    auto held = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<wave::Stream> stream;
    const wave::PcmFormat fmt{wave::SampleFormat::S16, 2, RATE};
    ASSERT_EQ(backend->open(
                  0, fmt, [held](uint64_t) { ++*held; }, &stream),
              MMSYSERR_NOERROR);
    const std::vector<rig::Frame> sound = rig::indexFrames(1, 2 * RATE);
    stream->write(reinterpret_cast<const uint8_t *>(sound.data()),
                  sound.size() * rig::RIG_FRAME_BYTES, 1);
    for (int i = 0; i < 300 && stream->framesHeard() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t first = stream->framesHeard();
    ASSERT_GT(first, 0u) << "nothing was heard";

    using Clock = std::chrono::steady_clock;
    Clock::duration asking{};
    uint64_t last = first;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        const auto t0 = Clock::now();
        const uint64_t now = stream->framesHeard();
        asking += Clock::now() - t0;
        EXPECT_GE(now, last) << "the count went back";
        EXPECT_LE(now, sound.size());
        last = now;
    }
    // 280 ms of play: the count moved with the sound.
    EXPECT_GT(last, first + RATE / 10);
    const double askingMs = std::chrono::duration<double, std::milli>(asking).count();
    EXPECT_LT(askingMs, 40.0) << "40 queries waited " << askingMs << " ms";
    std::printf("[ figures  ] 40 position queries took %.3f ms\n", askingMs);

    stream->close(false);
    stream.reset();
    backend.reset();
}

// A closed stream's worker plays out what the device holds; the backend waits
// for it instead of leaving it running on freed state.
TEST_F(AlsaWaveTimed, DestroyingTheBackendJoinsAWorkerStillPlayingOut)
{
    const size_t threadsBefore = threadCount();

    auto backend = wave::makeAlsaBackend();
    ASSERT_TRUE(backend);
    auto held = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<wave::Stream> stream;
    const wave::PcmFormat fmt{wave::SampleFormat::S16, 2, RATE};
    ASSERT_EQ(backend->open(
                  0, fmt, [held](uint64_t) { ++*held; }, &stream),
              MMSYSERR_NOERROR);
    const std::vector<rig::Frame> sound = rig::indexFrames(1, RATE / 2);
    stream->write(reinterpret_cast<const uint8_t *>(sound.data()),
                  sound.size() * rig::RIG_FRAME_BYTES, 1);
    for (int i = 0; i < 500 && *held == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(*held, 1);
    stream->close(true);
    stream.reset();
    backend.reset();
    // The plugin's own client thread may take a moment to leave after the
    // device is closed; a worker of ours that was not joined never does.
    for (int i = 0; i < 100 && threadCount() > threadsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(threadCount(), threadsBefore) << "a worker outlived its backend";
}

} // namespace
