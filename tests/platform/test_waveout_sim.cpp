// The wave output calls on the simulated device and its virtual clock.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/wave/src/waveout_backend.h"
#include "platform/wave/waveout.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"

namespace {

// A made-up handle that no window is created for: the buffer tests pass it to waveOutOpen, and
// takeDone checks that each returned buffer's message is addressed to it.
HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0x5a5a));

// Builds the 18 byte format block that waveOutOpen takes. The values are stored as given, without
// checking that align and avg agree with the rest, so tests can also build blocks that contradict
// themselves.
std::vector<uint8_t> fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                              uint16_t align, uint32_t avg)
{
    std::vector<uint8_t> c(18, 0);
    WAVEFORMAT f{tag, channels, rate, avg, align};
    EXPECT_TRUE(writeWaveFormat(c, f));
    // The sample size follows the 14 bytes of the basic format, low byte first: 16 bits gives 16,
    // 0. The last two bytes stay zero.
    c[14] = static_cast<uint8_t>(bits);
    c[15] = static_cast<uint8_t>(bits >> 8);
    return c;
}

// Derives the block size and byte rate from the other two values: 44100 Hz stereo gives 4 and
// 176400. The defaults give 16000 bytes a second, so one millisecond is 16 bytes, the factor used
// in the position checks below.
std::vector<uint8_t> pcm16(uint32_t rate = 8000, uint16_t channels = 1)
{
    return fmtChunk(WAVE_FORMAT_PCM, channels, rate, 16, 2 * channels, rate * 2 * channels);
}

// Collects the MM_WOM_DONE messages that are waiting: the headers, in order.
std::vector<WAVEHDR *> takeDone(HWAVEOUT h)
{
    std::vector<WAVEHDR *> out;
    MSG m;
    // The same message as lower and upper bound takes buffer returns out of the queue and leaves
    // other messages waiting. The loop ends when none is left, so a second call right after the
    // first gives an empty list.
    while (PeekMessage(&m, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) {
        EXPECT_EQ(m.hwnd, WINDOW);
        EXPECT_EQ(m.wParam, h);
        out.push_back(reinterpret_cast<WAVEHDR *>(m.lParam));
    }
    return out;
}

// The header points into the vector beside it, and its address is what comes back in the message,
// so a buffer must stay in place until it is returned. A copy's header would still point at the
// data of the original.
struct Buffer {
    std::vector<uint8_t> data;
    WAVEHDR hdr;
    explicit Buffer(size_t bytes, uint8_t fill = 0) : data(bytes, fill)
    {
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(bytes);
    }
};

class SimWave : public ::testing::Test {
  protected:
    // Gives the test its own virtual clock, so time passes by sim::advance and not by waiting.
    // takeDone(0) empties the queue of earlier messages; one that carries a handle would fail its
    // wParam check and show up here.
    void SetUp() override
    {
        ASSERT_TRUE(wave::selectBackend("sim"));
        testing_hooks::useTestClock(&clock);
        sim::reset();
        takeDone(0);
    }
    // The reset comes before the close because a device with queued buffers refuses to close. The
    // messages this causes are then drained, so the next test starts with an empty queue, and the
    // clock is unhooked because it is a member that dies with the fixture.
    void TearDown() override
    {
        if (handle) {
            waveOutReset(handle);
            waveOutClose(handle);
        }
        takeDone(handle);
        testing_hooks::useTestClock(nullptr);
    }
    // Keeps the handle in the fixture so that TearDown closes it. The check is an EXPECT because a
    // fatal ASSERT can't be used in a function that returns a value.
    HWAVEOUT open(const std::vector<uint8_t> &fmt, int device = 0)
    {
        EXPECT_EQ(waveOutOpen(&handle, device, fmt, WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        return handle;
    }
    // Prepares the header each time, so a buffer that came back can be written again without
    // unpreparing it first. A failed ASSERT here leaves this helper but not the test that called
    // it.
    void write(Buffer &b)
    {
        ASSERT_EQ(waveOutPrepareHeader(handle, &b.hdr, 32), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &b.hdr, 32), MMSYSERR_NOERROR);
    }
    // The bytes counted since the device was opened or last reset, not milliseconds or samples.
    uint32_t position()
    {
        MMTIME t;
        t.wType = TIME_BYTES;
        EXPECT_EQ(waveOutGetPosition(handle, &t, 8), MMSYSERR_NOERROR);
        return t.cb;
    }
    testing_hooks::TestClock clock;
    HWAVEOUT handle = 0;
};

TEST_F(SimWave, QueryAcceptsPlayableFormatsAndRefusesOthers)
{
    // The refused entries are mostly consistent apart from one point: two channels of 16 bits need
    // a block of 4, not 3, and the 3 byte float has a matching block but a size that floats don't
    // come in. The last entry, 10 bytes, is shorter than the basic format itself.
    struct Case {
        const char *what;
        std::vector<uint8_t> fmt;
        MMRESULT expected;
    } cases[] = {
        {"8-bit", fmtChunk(1, 1, 11025, 8, 1, 11025), MMSYSERR_NOERROR},
        {"16-bit stereo", pcm16(44100, 2), MMSYSERR_NOERROR},
        {"24-bit", fmtChunk(1, 2, 48000, 24, 6, 288000), MMSYSERR_NOERROR},
        {"32-bit", fmtChunk(1, 2, 48000, 32, 8, 384000), MMSYSERR_NOERROR},
        {"float 32", fmtChunk(3, 2, 48000, 32, 8, 384000), MMSYSERR_NOERROR},
        {"float 64", fmtChunk(3, 1, 48000, 64, 8, 384000), MMSYSERR_NOERROR},
        {"no channels", fmtChunk(1, 0, 8000, 16, 2, 16000), WAVERR_BADFORMAT},
        {"block not whole samples", fmtChunk(1, 2, 8000, 16, 3, 24000), WAVERR_BADFORMAT},
        {"float of 3 bytes", fmtChunk(3, 1, 8000, 24, 3, 24000), WAVERR_BADFORMAT},
        {"unknown tag", fmtChunk(0x7777, 1, 8000, 8, 1, 8000), WAVERR_BADFORMAT},
        {"too short", std::vector<uint8_t>(10, 1), WAVERR_BADFORMAT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, c.fmt, nullptr, 0, WAVE_FORMAT_QUERY),
                  c.expected)
            << c.what;
    EXPECT_TRUE(sim::opens().empty()) << "a query opens nothing";
}

TEST_F(SimWave, BuffersComeBackInOrderAsTheClockPassesThem)
{
    // The second argument is how long before its end a buffer is returned, in milliseconds. Here a
    // ends at 1000 ms and comes back at 900, b ends at 1500 and comes back at 1400.
    sim::reset(2, 100);
    open(pcm16());
    Buffer a(16000, 1), b(8000, 2); // 1 s and 0.5 s
    write(a);
    write(b);
    ASSERT_EQ(sim::writes().size(), 2u);
    EXPECT_EQ(sim::writes()[1].bytes, 8000u);
    // Four bytes of b's fill value 2, which shows that the second write carried b's data and not
    // a's.
    EXPECT_EQ(sim::writes()[1].firstBytes, 0x02020202u);
    EXPECT_TRUE(a.hdr.dwFlags & WHDR_INQUEUE);

    sim::advance(850);
    EXPECT_TRUE(takeDone(handle).empty()) << "held only 100 ms before its end";
    sim::advance(50);
    EXPECT_EQ(takeDone(handle), std::vector<WAVEHDR *>{&a.hdr});
    // One comparison for both flags: the done flag must be set and the queued flag cleared by the
    // time the message is taken.
    EXPECT_EQ(a.hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(position(), 900u * 16);
    sim::advance(500);
    EXPECT_EQ(takeDone(handle), std::vector<WAVEHDR *>{&b.hdr});
    EXPECT_EQ(position(), 1400u * 16) << "returned 100 ms before it is heard";
    sim::advance(1000);
    // The clock is now at 2400 ms, but the count stops at the 16000 + 8000 bytes written.
    EXPECT_EQ(position(), 24000u) << "nothing more was written";
}

TEST_F(SimWave, PauseStopsTheClockOfTheDevice)
{
    open(pcm16());
    Buffer a(16000);
    write(a);
    sim::advance(250);
    ASSERT_EQ(waveOutPause(handle), MMSYSERR_NOERROR);
    // Far beyond the end of the one second buffer, so a pause that let the time run on would
    // return it here.
    sim::advance(5000);
    EXPECT_EQ(position(), 250u * 16);
    EXPECT_TRUE(takeDone(handle).empty());
    ASSERT_EQ(waveOutRestart(handle), MMSYSERR_NOERROR);
    // 250 ms before the pause and 750 ms after it make up the whole second.
    sim::advance(750);
    EXPECT_EQ(takeDone(handle).size(), 1u);
}

TEST_F(SimWave, ResetReturnsEveryQueuedBufferAtOnceAndRestartsTheCount)
{
    open(pcm16());
    Buffer a(16000), b(16000), c(16000);
    write(a);
    write(b);
    write(c);
    // a ended at 1000 ms and has come back, b is 200 ms into its second and c hasn't started.
    sim::advance(1200);
    EXPECT_EQ(takeDone(handle).size(), 1u);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    // The extra parentheses keep the comma in the braces from being read as a separator of macro
    // arguments.
    EXPECT_EQ(takeDone(handle), (std::vector<WAVEHDR *>{&b.hdr, &c.hdr}));
    EXPECT_EQ(position(), 0u);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &b.hdr, 32), MMSYSERR_NOERROR);

    // Written again at once: counted from zero, and nothing comes back late.
    write(a);
    sim::advance(500);
    EXPECT_EQ(position(), 8000u);
    EXPECT_TRUE(takeDone(handle).empty());
    // The buffer still queued goes back before it goes out of scope.
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
}

TEST_F(SimWave, ResetWithNothingQueuedLetsTheHeldSoundPlayOut)
{
    sim::reset(2, 300);
    open(pcm16());
    Buffer a(16000), b(16000);
    write(a);
    // With 300 ms held, the one second buffer is returned at 700 ms, although its sound lasts
    // until 1000.
    sim::advance(700);
    ASSERT_EQ(takeDone(handle).size(), 1u);
    ASSERT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(takeDone(handle).empty());
    // The restarted run follows the held 300 ms without a gap.
    write(b);
    // The clock reaches 1000 ms, where the held sound ends and b begins, so nothing of b is
    // counted yet.
    sim::advance(300);
    EXPECT_EQ(position(), 0u);
    sim::advance(400);
    EXPECT_EQ(position(), 400u * 16);
    EXPECT_TRUE(takeDone(handle).empty());
    sim::advance(300);
    EXPECT_EQ(takeDone(handle).size(), 1u) << "b ends at 2000 ms, held from 1700 ms";
}

TEST_F(SimWave, HeaderMisuseIsRefused)
{
    open(pcm16());
    Buffer a(1600);
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, 32), WAVERR_UNPREPARED);
    write(a);
    EXPECT_EQ(waveOutWrite(handle, &a.hdr, 32), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, 32), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);
    // 1600 bytes last 100 ms, so the buffer is back and the calls refused above now succeed.
    sim::advance(100);
    ASSERT_EQ(takeDone(handle).size(), 1u);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &a.hdr, 32), MMSYSERR_NOERROR);
    EXPECT_EQ(a.hdr.dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    const HWAVEOUT closed = handle;
    // The closed handle is kept in a local for the checks, and the fixture's is cleared so that
    // TearDown doesn't reset and close it again.
    handle = 0;
    EXPECT_EQ(waveOutReset(closed), MMSYSERR_INVALHANDLE);

    HWAVEOUT next = 0;
    ASSERT_EQ(waveOutOpen(&next, 0, pcm16(), WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_NE(next, closed) << "handles are never reused";
    handle = next;
}

TEST_F(SimWave, DeviceFaults)
{
    sim::faults().refuseMapper = true;
    sim::faults().onlyDevice = 1;
    HWAVEOUT h = 0;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, pcm16(), WINDOW, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&h, 0, pcm16(), WINDOW, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
    open(pcm16(), 1);
    int id = -5;
    EXPECT_EQ(waveOutGetID(handle, &id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 1);
    // The two refused opens above leave no record; the successful one on device 1 does.
    ASSERT_EQ(sim::opens().size(), 1u);
    EXPECT_EQ(sim::opens()[0].deviceId, 1);
    EXPECT_EQ(sim::opens()[0].format.nSamplesPerSec, 8000u);

    sim::faults().failGetId = true;
    sim::faults().failPause = true;
    sim::faults().failReset = true;
    sim::faults().refuseClose = true;
    EXPECT_NE(waveOutGetID(handle, &id), MMSYSERR_NOERROR);
    EXPECT_NE(waveOutPause(handle), MMSYSERR_NOERROR);
    EXPECT_NE(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_NE(waveOutClose(handle), MMSYSERR_NOERROR);
    // Clears the faults while the device is still open, or TearDown could neither reset nor close
    // it.
    sim::faults() = sim::Faults{};

    sim::faults().maxRate = 40000;
    HWAVEOUT fast = 0;
    EXPECT_EQ(waveOutOpen(&fast, 0, pcm16(44100), WINDOW, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
}

TEST_F(SimWave, BuffersThatNeverReturn)
{
    sim::faults().neverReturnBuffers = true;
    open(pcm16());
    Buffer a(1600);
    write(a);
    sim::advance(1000);
    EXPECT_TRUE(takeDone(handle).empty());
    // The reset reports success yet gives nothing back, so the buffer still counts as queued and
    // the close after it is refused.
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(takeDone(handle).empty());
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);
    handle = 0; // left open on purpose: its buffer is lost
}

TEST_F(SimWave, VolumePerDevice)
{
    DWORD v = 0;
    ASSERT_EQ(waveOutSetVolume(1, 0x8000FFFF), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(1, &v), MMSYSERR_NOERROR);
    // Device 1 keeps a different level in each half of the value, and setting it leaves device 0
    // at full volume.
    EXPECT_EQ(v, 0x8000FFFFu);
    EXPECT_EQ(sim::deviceVolume(0), 0xFFFFFFFFu);
    EXPECT_EQ(waveOutGetVolume(7, &v), MMSYSERR_BADDEVICEID);

    // The level reads as zero while the device is closed, but the stored one isn't lost: it shows
    // again once device 1 is open.
    sim::faults().zeroVolumeWhileClosed = true;
    ASSERT_EQ(waveOutGetVolume(1, &v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0u);
    open(pcm16(), 1);
    ASSERT_EQ(waveOutGetVolume(1, &v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0x8000FFFFu);

    WAVEOUTCAPS caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwSupport, WAVECAPS_VOLUME | WAVECAPS_LRVOLUME);
    sim::faults().noVolume = true;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwSupport, 0u);
    EXPECT_EQ(waveOutSetVolume(0, 0), MMSYSERR_NOTSUPPORTED);
}

TEST(WaveErrorText, EveryCodeHasATextAndUnknownCodesAreRefused)
{
    for (MMRESULT code : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 32u, 33u, 34u}) {
        char text[128] = {};
        EXPECT_EQ(waveOutGetErrorText(code, text, sizeof text), MMSYSERR_NOERROR) << code;
        EXPECT_GT(std::strlen(text), 10u) << code;
    }
    char small[8];
    EXPECT_EQ(waveOutGetErrorText(WAVERR_BADFORMAT, small, sizeof small), MMSYSERR_NOERROR);
    // Seven characters and the terminator fill the 8 bytes; a text cut short still counts as
    // success.
    EXPECT_EQ(std::strlen(small), 7u);
    char text[64];
    EXPECT_EQ(waveOutGetErrorText(999, text, sizeof text), MMSYSERR_BADERRNUM);
}

} // namespace

namespace {

// Without a test clock the device follows the wall clock, like a silent
// real device (LUMETA_AUDIO=sim outside the tests).
TEST(SimWaveWallClock, BuffersComeBackOnTheirOwn)
{
    ASSERT_TRUE(wave::selectBackend("sim"));
    testing_hooks::useTestClock(nullptr);
    sim::reset();
    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, 0, pcm16(), WINDOW, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffer a(1600); // 100 ms
    ASSERT_EQ(waveOutPrepareHeader(h, &a.hdr, 32), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &a.hdr, 32), MMSYSERR_NOERROR);
    std::vector<WAVEHDR *> done;
    // Polls in steps of 10 ms and stops at the first return. The limit of 500 rounds, about five
    // seconds, leaves a slow machine ample time for a 100 ms buffer.
    for (int i = 0; i < 500 && done.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done = takeDone(h);
    }
    EXPECT_EQ(done, std::vector<WAVEHDR *>{&a.hdr});
    MMTIME t;
    ASSERT_EQ(waveOutGetPosition(h, &t, 8), MMSYSERR_NOERROR);
    // The count has reached the end of the buffer when it is back, and stays there however late
    // the poll noticed.
    EXPECT_EQ(t.cb, 1600u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

} // namespace
