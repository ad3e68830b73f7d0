// The transport of a wave file on the simulated device: play spans, pause,
// stop, repeat, the end of a run, and failures while playing.
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/core/testing.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/engine/engine_fixture.h"
#include "ui/status.h"

namespace {
using enginetest::EngineTest;
using enginetest::openCount;
using enginetest::openWave;

constexpr uint32_t CD_RATE = 176400;

std::string cdFile(uint32_t seconds)
{
    return rig::writeWav(rig::cdQuality(), CD_RATE * seconds);
}

size_t writesStartingAt(uint32_t offset)
{
    size_t n = 0;
    for (const sim::WriteRecord &w : sim::writes())
        n += w.firstBytes == offset;
    return n;
}

TEST_F(EngineTest, PlaySpanEndsAtThruOnlyForARealStretchAheadOfThePosition)
{
    struct Case {
        uint32_t position, from, thru, end;
    };
    const Case cases[] = {
        {0, 0, 5, 3000},       // shorter than 10 ms: no stretch
        {0, 100, 109, 3000},   // still too short
        {0, 100, 110, 110},    // just long enough
        {1200, 0, 1000, 3000}, // beyond Thru: to the end
        {1000, 0, 1000, 1000}, {200, 100, 2000, 2000},
    };
    for (const Case &c : cases) {
        player.lengthMs = 3000;
        player.positionMs = c.position;
        player.fromMs = c.from;
        player.thruMs = c.thru;
        EXPECT_EQ(playSpanEnd(), c.end) << c.position << " " << c.from << ".." << c.thru;
    }
}

TEST_F(EngineTest, TooShortStretchPlaysToTheEndOfTheFile)
{
    ASSERT_TRUE(openWave(cdFile(3)));
    setPositions(true, player.lengthMs, 0, 0, 5);
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(stream.range.startByte, 0u);
    EXPECT_EQ(stream.range.endByte, waveFile.dataSize);
}

TEST_F(EngineTest, PlayAtThruStartsAtFrom)
{
    ASSERT_TRUE(openWave(cdFile(3)));
    setPositions(true, player.lengthMs, 2000, 1001, 2000);
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(player.positionMs, 1001u);
    EXPECT_EQ(stream.range.startByte, CD_RATE);
    EXPECT_EQ(stream.range.endByte, 2 * CD_RATE);
}

TEST_F(EngineTest, PlayOfAnEmptyOrClosedMediaDoesNothing)
{
    EXPECT_TRUE(playMedia()); // closed
    player.kind = MediaKind::Wave;
    player.state = PlayState::Stopped;
    EXPECT_TRUE(playMedia()); // length 0
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_TRUE(sim::opens().empty());
    player.state = PlayState::Closed;
    EXPECT_TRUE(setMarks(10, 20));
    EXPECT_EQ(player.fromMs, 0u);
}

struct PauseCase {
    const char *name;
    uint16_t speed;
    uint32_t fromMs;   // where the run starts
    uint32_t playMs;   // device time heard before the pause
    uint32_t shownMs;  // the position shown while paused
    bool moveBetween;  // a seek to the shown ms while paused
    uint32_t resumeAt; // the data byte the resumed run starts at; after a seek, 0
};

// A pause keeps the exact block heard, the run's start plus the device's
// count, in the file's bytes at any speed, and the next Play writes from
// there; a seek in between starts from the ms as any play does.
TEST_F(EngineTest, PauseClosesTheDeviceAndPlayGoesOnAtTheBlockHeard)
{
    const PauseCase cases[] = {
        {"whole ms", 100, 0, 1500, 1500, false, 1500 * CD_RATE / 1000},
        // 1507 ms are 66458.7 frames: the resume starts on frame 66458.
        {"inside a ms", 100, 0, 1507, 1507, false, 66458 * 4},
        // The run started 1 ms before 500 ms, on frame 22005.
        {"from a mark", 100, 500, 1007, 1506, false, (22005 + 44408) * 4},
        // Half speed hears 33229.35 frames in 1507 ms: the bytes are the file's.
        {"half speed", 50, 0, 1507, 753, false, 33229 * 4},
        {"seek between", 100, 0, 1507, 1507, true, 0},
    };
    for (const PauseCase &c : cases) {
        SCOPED_TRACE(c.name);
        enginetest::resetEngineState();
        ASSERT_TRUE(openWave(cdFile(5)));
        recentFiles[0].speed = c.speed;
        setPositions(true, player.lengthMs, c.fromMs, c.fromMs, player.lengthMs);
        ASSERT_TRUE(playMedia());
        enginetest::advance(c.playMs, 1);
        ASSERT_TRUE(pauseMedia());
        EXPECT_EQ(player.state, PlayState::Paused);
        EXPECT_FALSE(waveDevice.isOpen);
        EXPECT_EQ(allocatedBufferCount(), 0);
        EXPECT_EQ(player.positionMs, c.shownMs);
        // Nothing on the device: the shown position stays.
        EXPECT_TRUE(refreshPosition());
        EXPECT_EQ(player.positionMs, c.shownMs);
        if (c.moveBetween)
            setPositions(true, player.lengthMs, c.shownMs, player.fromMs, player.thruMs);

        const uint32_t resumeAt = c.moveBetween ? msToStartByte(c.shownMs) : c.resumeAt;

        const size_t opens = openCount();
        ASSERT_TRUE(playMedia());
        EXPECT_EQ(openCount(), opens + 1);
        EXPECT_EQ(stream.range.startByte, resumeAt);
        EXPECT_EQ(sim::writes().back().firstBytes, resumeAt);
        // Paused again before anything more is heard, it stays at that byte.
        ASSERT_TRUE(pauseMedia());
        ASSERT_TRUE(playMedia());
        EXPECT_EQ(stream.range.startByte, resumeAt);
        ASSERT_TRUE(stopMedia());
    }
}

TEST_F(EngineTest, StopReturnsToFromAndClosesTheDevice)
{
    ASSERT_TRUE(openWave(cdFile(5)));
    setPositions(true, player.lengthMs, 500, 500, 4000);
    ASSERT_TRUE(playMedia());
    enginetest::advance(1200);
    EXPECT_GT(player.positionMs, 500u);
    ASSERT_TRUE(stopMedia());
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 500u);
    EXPECT_FALSE(waveDevice.isOpen);
    EXPECT_EQ(allocatedBufferCount(), 0);
    EXPECT_FALSE(streamIdle());
}

TEST_F(EngineTest, RunWithoutRepeatStopsAtThruAndLeavesNothingToDo)
{
    ASSERT_TRUE(openWave(cdFile(3)));
    setPositions(true, player.lengthMs, 0, 0, 1500);
    ASSERT_TRUE(playMedia());
    enginetest::playOut();
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 1500u);
    EXPECT_FALSE(waveDevice.isOpen);
    EXPECT_EQ(allocatedBufferCount(), 0);
    EXPECT_EQ(pendingError.severity, 0);
    // The loop may wait now: the idle hook finds no work.
    EXPECT_FALSE(streamIdle());
}

TEST_F(EngineTest, AutoRepeatRestartsAtFromOnTheSameDevice)
{
    ASSERT_TRUE(openWave(cdFile(4)));
    settings.repeat = 1;
    setPositions(true, player.lengthMs, 1001, 1001, 2500);
    ASSERT_TRUE(playMedia());
    const size_t opens = openCount();
    const HWAVEOUT device = waveDevice.deviceHandle;

    enginetest::advance(5000);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(openCount(), opens);
    EXPECT_EQ(waveDevice.deviceHandle, device);
    // 1.5 s per run: at least three runs have started at From.
    EXPECT_GE(writesStartingAt(CD_RATE), 3u);
    EXPECT_GE(player.positionMs, 1001u);
    EXPECT_LE(player.positionMs, 2500u);
    for (const sim::WriteRecord &w : sim::writes())
        EXPECT_EQ(w.handle, device);
}

TEST_F(EngineTest, ThruMovedBehindWhatWasReadEndsTheRunEarly)
{
    ASSERT_TRUE(openWave(cdFile(6)));
    ASSERT_TRUE(playMedia());
    enginetest::runIdle();
    ASSERT_EQ(stream.range.readByte, 4 * CD_RATE);
    ASSERT_TRUE(setMarks(0, 1500));
    EXPECT_EQ(stream.range.endByte, msToEndByte(1500));
    EXPECT_EQ(player.thruMs, 1500u);

    enginetest::advance(2500);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 1500u);
    EXPECT_EQ(sim::writes().size(), 4u);
}

TEST_F(EngineTest, FileShorterThanOneBlockEndsAtOnce)
{
    // 300 bytes of 512-byte blocks: a length to show, but no whole block.
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "with Auto Repeat" : "without Auto Repeat");
        enginetest::resetEngineState();
        ASSERT_TRUE(openWave(rig::writeWav(rig::imaAdpcm(22050, 11155), 300)));
        ASSERT_GT(player.lengthMs, 0u);
        settings.repeat = repeat;
        ASSERT_TRUE(playMedia());
        enginetest::advance(200);
        EXPECT_EQ(player.state, PlayState::Stopped);
        EXPECT_EQ(player.positionMs, player.thruMs);
        EXPECT_FALSE(waveDevice.isOpen);
        EXPECT_EQ(allocatedBufferCount(), 0);
        EXPECT_FALSE(streamIdle());
        EXPECT_TRUE(sim::writes().empty());
        EXPECT_EQ(pendingError.severity, 0);
        // Play again: the same, at once.
        ASSERT_TRUE(playMedia());
        EXPECT_EQ(player.state, PlayState::Stopped);
        EXPECT_TRUE(closeMedia());
    }
}

TEST_F(EngineTest, CloseWhilePlayingDrainsFirst)
{
    ASSERT_TRUE(openWave(cdFile(5)));
    ASSERT_TRUE(playMedia());
    enginetest::advance(500);
    ASSERT_EQ(allocatedBufferCount(), 4);
    EXPECT_TRUE(closeMedia());
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_EQ(allocatedBufferCount(), 0);
    EXPECT_FALSE(waveDevice.isOpen);
    EXPECT_EQ(waveFile.ioHandle, nullptr);
    EXPECT_EQ(pendingError.severity, 0);
}

TEST_F(EngineTest, FileCutShortOrDeletedWhilePlayingEndsInAnOutputErrorAndCloses)
{
    enum class Fault { Truncate, Delete };
    for (Fault fault : {Fault::Truncate, Fault::Delete}) {
        SCOPED_TRACE(fault == Fault::Truncate ? "truncated" : "deleted");
        const std::string path = cdFile(6);
        ASSERT_TRUE(openWave(path));
        std::vector<testing_hooks::ShownBox> boxes;
        testing_hooks::catchMessageBoxes(&boxes);
        allowMessageBoxes(true);

        ASSERT_TRUE(playMedia());
        enginetest::runIdle();
        ASSERT_EQ(allocatedBufferCount(), 4);
        // Truncation keeps the header and two seconds, so the refill of the
        // fifth second fails; a deleted file fails at the first refill.
        if (fault == Fault::Truncate)
            std::filesystem::resize_file(path, 44 + 2 * CD_RATE);
        else
            std::filesystem::remove(path);
        enginetest::playOut(10000);

        EXPECT_EQ(player.state, PlayState::Closed);
        EXPECT_FALSE(waveDevice.isOpen);
        EXPECT_EQ(allocatedBufferCount(), 0);
        EXPECT_EQ(waveFile.ioHandle, nullptr);
        EXPECT_FALSE(streamIdle());
        ASSERT_EQ(boxes.size(), 1u);
        char expected[256] = {};
        LoadString(IDS_WAVE_OUTPUT_ERROR, expected, sizeof expected);
        EXPECT_EQ(boxes[0].text, expected);
        EXPECT_EQ(pendingError.severity, 0);
        testing_hooks::catchMessageBoxes(nullptr);
    }
}

// The sound server going away is not the file's fault: the run pauses where
// its sound stopped, the file stays open, the message (once) says why, and
// Play goes on from there on a device opened again once the server is back.
TEST_F(EngineTest, SoundServerLostWhilePlayingPausesAndKeepsTheFile)
{
    const std::string path = cdFile(6);
    ASSERT_TRUE(openWave(path));
    std::vector<testing_hooks::ShownBox> boxes;
    testing_hooks::catchMessageBoxes(&boxes);
    allowMessageBoxes(true);
    ASSERT_TRUE(playMedia());
    enginetest::advance(1500);
    sim::faults().serverLost = true;
    enginetest::playOut(3000);

    EXPECT_EQ(player.state, PlayState::Paused);
    EXPECT_NE(waveFile.ioHandle, nullptr) << "the file was closed";
    EXPECT_FALSE(waveDevice.isOpen);
    EXPECT_EQ(allocatedBufferCount(), 0);
    EXPECT_GE(player.positionMs, 1000u);
    EXPECT_LE(player.positionMs, 5000u);
    ASSERT_EQ(boxes.size(), 1u);
    char expected[256] = {};
    waveOutGetErrorText(MMSYSERR_NODRIVER, expected, sizeof expected);
    EXPECT_NE(boxes[0].text.find(expected), std::string::npos) << boxes[0].text;

    sim::faults().serverLost = false;
    const uint32_t pausedAt = player.positionMs;
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(player.state, PlayState::Playing);
    enginetest::advance(500);
    EXPECT_GE(player.positionMs, pausedAt);
    EXPECT_EQ(boxes.size(), 1u);
    testing_hooks::catchMessageBoxes(nullptr);
}

TEST_F(EngineTest, PositionFollowsTheReturnedBuffers)
{
    ASSERT_TRUE(openWave(cdFile(6)));
    ASSERT_TRUE(playMedia());
    enginetest::advance(1000);
    EXPECT_EQ(player.positionMs, 1000u);
    enginetest::advance(1000);
    EXPECT_EQ(player.positionMs, 2000u);
    // A dragged thumb is not moved under the user's hand.
    setSeekTracking(true);
    enginetest::advance(1000);
    EXPECT_EQ(player.positionMs, 2000u);
    setSeekTracking(false);
}
} // namespace
