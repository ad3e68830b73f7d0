// The buffer ring on the simulated device: conversions, what each buffer
// holds, the repeat cache and the drain.
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/files/mmio.h"
#include "platform/wave/waveout_sim.h"
#include "res/strings.h"
#include "settings/settings.h"
#include "tests/engine/engine_fixture.h"
#include "ui/status.h"

namespace {
using enginetest::EngineTest;
using enginetest::openWave;

constexpr uint32_t CD_RATE = 176400; // bytes per second of 16-bit stereo 44100 Hz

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

TEST_F(EngineTest, ConversionsBetweenTimesAndDataOffsets)
{
    mediaInfo.avgBytesPerSec = CD_RATE;
    mediaInfo.blockAlign = 4;
    waveFile.dataSize = CD_RATE * 4000 + 6; // not whole blocks
    player.lengthMs = 4000000;

    EXPECT_EQ(msToStartByte(0), 0u);
    EXPECT_EQ(msToStartByte(1), 0u);
    EXPECT_EQ(msToStartByte(1001), CD_RATE);
    EXPECT_EQ(msToEndByte(500), 88200u);
    EXPECT_EQ(msToEndByte(501), 88376u); // 88376.4 rounded down to a block
    EXPECT_EQ(bytesToMs(88200), 500u);
    EXPECT_EQ(bytesToMs(88), 0u); // 0.499 ms
    EXPECT_EQ(bytesToMs(89), 1u); // 0.505 ms
    // The end of the media is the end of the data, cut to whole blocks.
    EXPECT_EQ(msToEndByte(player.lengthMs), CD_RATE * 4000 + 4);
    EXPECT_EQ(msToEndByte(player.lengthMs + 5), CD_RATE * 4000 + 4);
    // An hour into the file: the products need more than 32 bits.
    EXPECT_EQ(msToStartByte(3600001), CD_RATE * 3600);
    EXPECT_EQ(bytesToMs(CD_RATE * 3600), 3600000u);
}

TEST_F(EngineTest, StartAndEndInOneBlockPlayThatBlock)
{
    // 512-byte blocks at 11155 bytes per second: 975 ms and 990 ms both fall
    // into the block at 10752.
    ASSERT_TRUE(openWave(rig::writeWav(rig::imaAdpcm(22050, 11155), 512 * 40)));
    setPositions(true, player.lengthMs, 975, 0, 990);
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(stream.range.startByte, 10752u);
    EXPECT_EQ(stream.range.endByte, 11264u);
    enginetest::runIdle();
    EXPECT_EQ(writtenSizes(), std::vector<uint32_t>{512});
    EXPECT_EQ(writtenStarts(), std::vector<uint32_t>{10752});
}

TEST_F(EngineTest, LastWholeBlockIsPlayedWhenStartingAtTheEnd)
{
    // The data ends in a partial block, so the end of the media and a start
    // at the end both round down to the last whole block's end.
    ASSERT_TRUE(openWave(rig::writeWav(rig::imaAdpcm(22050, 11155), 512 * 40 + 100)));
    const uint32_t length = player.lengthMs;
    setPositions(true, length, length, 0, 5);
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(stream.range.startByte, 512u * 39);
    EXPECT_EQ(stream.range.endByte, 512u * 40);
}

TEST_F(EngineTest, RunIsCutIntoSecondsAndTheLastHoldsWhatIsLeft)
{
    const uint32_t size = CD_RATE * 2 + 1000;
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), size)));
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    EXPECT_EQ(writtenSizes(), (std::vector<uint32_t>{CD_RATE, CD_RATE, 1000}));
    EXPECT_EQ(writtenStarts(), (std::vector<uint32_t>{0, CD_RATE, 2 * CD_RATE}));
    // Only three seconds' worth exist; the fourth slot holds nothing.
    EXPECT_EQ(allocatedBufferCount(), 3);
    enginetest::playOut();
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(allocatedBufferCount(), 0);
}

TEST_F(EngineTest, BlocksLongerThanASecondStillStreamWholeBlocks)
{
    // A damaged or odd header: 512-byte blocks but a byte rate of 400. Each
    // buffer must still take a whole block, or the run never advances.
    ASSERT_TRUE(openWave(rig::writeWav(rig::imaAdpcm(22050, 400), 512 * 3)));
    ASSERT_TRUE(playMedia());
    enginetest::playOut(30000);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(writtenSizes(), (std::vector<uint32_t>{512, 512, 512}));
}

TEST_F(EngineTest, RefilledBuffersFollowOnInOrder)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 7)));
    ASSERT_TRUE(playMedia());
    enginetest::playOut();
    std::vector<uint32_t> expected;
    for (uint32_t s = 0; s < 7; ++s)
        expected.push_back(s * CD_RATE);
    EXPECT_EQ(writtenStarts(), expected);
}

TEST_F(EngineTest, RepeatCacheHoldsTheStretchAndIsGivenBackWithoutRepeat)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 3)));
    ASSERT_EQ(waveFile.ioBufferDefault, 8192u);
    waveFile.repeatCacheLimit = 128 * 1024;
    // 0..580 ms is 102312 bytes, 100 KB once rounded up to whole kilobytes.
    setPositions(true, player.lengthMs, 0, 0, 580);
    settings.repeat = 1;
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    MMIOINFO info;
    ASSERT_EQ(mmioGetInfo(waveFile.ioHandle, &info, 0), 0u);
    EXPECT_EQ(waveFile.ioBufferCurrent, 102400u);
    EXPECT_EQ(info.cchBuffer, 102400u);
    EXPECT_EQ(stream.cacheEndByte, 102312u);
    ASSERT_TRUE(stopMedia());

    settings.repeat = 0;
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    ASSERT_EQ(mmioGetInfo(waveFile.ioHandle, &info, 0), 0u);
    EXPECT_EQ(waveFile.ioBufferCurrent, 8192u);
    EXPECT_EQ(info.cchBuffer, 8192u);
}

TEST_F(EngineTest, StretchLargerThanTheLimitIsNotCached)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 3)));
    waveFile.repeatCacheLimit = 64 * 1024;
    setPositions(true, player.lengthMs, 0, 0, 580);
    settings.repeat = 1;
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    EXPECT_EQ(waveFile.ioBufferCurrent, 8192u);
}

TEST_F(EngineTest, BufferReturnedWhileNotPlayingIsOnlyReleased)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 6)));
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    ASSERT_EQ(allocatedBufferCount(), 4);
    const size_t writes = sim::writes().size();
    const uint32_t position = player.positionMs;

    setPlayState(PlayState::Paused); // as if the stop happened meanwhile
    enginetest::advance(1000);
    EXPECT_EQ(allocatedBufferCount(), 3);
    EXPECT_EQ(sim::writes().size(), writes);
    EXPECT_EQ(player.positionMs, position);
    setPlayState(PlayState::Playing);
}

struct DrainCase {
    uint32_t stepMs;    // how far the clock moves per reading
    uint32_t atLeastMs; // the limit that ends the wait
};

TEST_F(EngineTest, DeviceThatKeepsItsBuffersTimesOutAfterFiveSecondsAndTwentyPasses)
{
    const DrainCase cases[] = {{50, 5000}, {1000, 20000}};
    for (const DrainCase &c : cases) {
        SCOPED_TRACE(c.stepMs);
        enginetest::resetEngineState();
        sim::faults() = sim::Faults{};
        ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 6)));
        sim::faults().neverReturnBuffers = true;
        ASSERT_TRUE(playMedia());
        enginetest::runIdle();
        ASSERT_EQ(allocatedBufferCount(), 4);

        ASSERT_TRUE(testing_hooks::setTestClockStep(c.stepMs));
        uint32_t start = 0;
        uint32_t end = 0;
        testing_hooks::readTestClock(&start);
        EXPECT_FALSE(resetAndDrain());
        testing_hooks::readTestClock(&end);
        EXPECT_GE(end - start, c.atLeastMs);
        EXPECT_EQ(pendingError.severity, 3);
        EXPECT_EQ(pendingError.source, ERR_PROGRAM);
        EXPECT_EQ(pendingError.code, IDS_DEVICE_TIMEOUT);
        // The blocks the device still holds stay allocated.
        EXPECT_EQ(allocatedBufferCount(), 4);
        pendingError = PendingError{};
        testing_hooks::setTestClockStep(0);
        // Let this device go; its buffers never come back.
        for (BufferSlot &s : stream.bufferSlots)
            s.record = nullptr;
        player.state = PlayState::Closed;
        waveDevice = WaveDevice{};
        closeWaveFile();
    }
}

// The drain after a reset sleeps until the device posts a buffer back; it
// does not spin on the queue meanwhile.
TEST_F(EngineTest, DrainSleepsUntilTheDevicePostsABufferBack)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 6)));
    sim::faults().neverReturnBuffers = true;
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    ASSERT_EQ(allocatedBufferCount(), 4);
    ASSERT_TRUE(stream.bufferSlots[0].record);
    WAVEHDR *header = &stream.bufferSlots[0].record->header;
    const HWAVEOUT handle = waveDevice.deviceHandle;
    const HWND window = engineFrame.window;

    // On the real clock, with a device thread that answers late.
    testing_hooks::useTestClock(nullptr);
    std::thread device([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PostMessage(window, MM_WOM_DONE, handle, reinterpret_cast<LPARAM>(header));
    });
    timespec cpu0, cpu1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto t0 = std::chrono::steady_clock::now();
    // The device still holds that header, so its release is refused: the
    // drain ends there, once the notice has come.
    EXPECT_FALSE(resetAndDrain());
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    device.join();
    testing_hooks::useTestClock(&clock);
    const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_GE(wallMs, 250.0) << "the drain did not wait for the notice";
    EXPECT_LT(cpuMs, 50.0) << "the drain spun for " << cpuMs << " ms of CPU";

    pendingError = PendingError{};
    // Let this device go; its buffers never come back.
    for (BufferSlot &s : stream.bufferSlots)
        s.record = nullptr;
    player.state = PlayState::Closed;
    waveDevice = WaveDevice{};
    closeWaveFile();
}

TEST_F(EngineTest, IdleHookHasNoWorkOnceARunHasEnded)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 2)));
    EXPECT_FALSE(streamIdle());
    ASSERT_TRUE(playMedia());
    EXPECT_GT(enginetest::runIdle(), 0);
    enginetest::playOut();
    ASSERT_EQ(player.state, PlayState::Stopped);
    EXPECT_FALSE(streamIdle());
    for (int i = 0; i < engineFrame.waveBufferCount; ++i)
        EXPECT_EQ(stream.bufferSlots[i].state, SlotState::Queued) << i;
}

TEST_F(EngineTest, IdleHookRestsWhileTheLastBuffersPlay)
{
    // Two seconds of a six-second file: both are read at once, and the
    // other slots wait with nothing to read while the run plays out.
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), CD_RATE * 6)));
    setPositions(true, player.lengthMs, 0, 0, 2000);
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    ASSERT_EQ(allocatedBufferCount(), 2);
    EXPECT_FALSE(streamIdle());
    EXPECT_EQ(player.state, PlayState::Playing);

    // Moving Thru out gives the waiting slots work again.
    ASSERT_TRUE(setMarks(0, 4000));
    EXPECT_TRUE(streamIdle());
    enginetest::runIdle();
    EXPECT_EQ(allocatedBufferCount(), 4);
    enginetest::playOut();
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 4000u);
}
} // namespace
