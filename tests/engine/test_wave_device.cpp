// The output device at a speed, speed changes and the volume controls, on the
// simulated device.
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/core/testing.h"
#include "platform/wave/waveout_sim.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/engine/engine_fixture.h"
#include "ui/status.h"

namespace {
using enginetest::EngineTest;
using enginetest::openCount;
using enginetest::openWave;
using rig::WavFormat;

// One row per open: the speed is in percent, rate is the sample rate in Hz and bytes the byte rate
// that the device has to be opened with.
struct ScaleCase {
    const char *name;
    WavFormat format;
    uint16_t speed;
    uint32_t rate;
    uint32_t bytes;
};

TEST_F(EngineTest, DeviceOpensAtTheScaledRateAndByteRate)
{
    // The compressed row is where a fraction is dropped: 22050 * 50 / 100 is 11025, but 11155 * 50
    // / 100 is 5577.5 and has to arrive as 5577.
    const ScaleCase cases[] = {
        {"normal", rig::cdQuality(), 100, 44100, 176400},
        {"half", rig::cdQuality(), 50, 22050, 88200},
        {"third, truncated", rig::cdQuality(), 33, 14553, 58212},
        // No whole frame per sample: both numbers scale on their own.
        {"compressed", rig::imaAdpcm(22050, 11155), 50, 11025, 5577},
    };
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.name);
        enginetest::resetEngineState();
        ASSERT_TRUE(openWave(rig::writeWav(c.format, 8192)));
        // The device has to be closed at this point. openWaveDevice() leaves an open one at its
        // old rate, so a row would be compared with the format of the row before it.
        ASSERT_FALSE(waveDevice.isOpen);
        ASSERT_TRUE(openWaveDevice(c.speed));
        const WAVEFORMAT opened = sim::opens().back().format;
        EXPECT_EQ(opened.nSamplesPerSec, c.rate);
        EXPECT_EQ(opened.nAvgBytesPerSec, c.bytes);
        EXPECT_EQ(opened.wFormatTag, c.format.tag);
        EXPECT_EQ(opened.nChannels, c.format.channels);
        ASSERT_TRUE(closeWaveDevice());
    }
}

TEST(ScaledFormat, LargeByteRatesScaleWithoutWrapping)
{
    // Products of a header's byte rate and the speed need more than 32 bits;
    // what does not fit is cut at the largest byte rate there is.
    const WAVEFORMAT ima{0x11, 1, 22050, 0xFFFFFFFF, 512};
    // The quotient is cut, not rounded: half of 4294967295 is 2147483647.5 and gives 0x7FFFFFFF,
    // and one percent is 42949672.95. At 200 percent the result itself exceeds 32 bits and stops
    // at 0xFFFFFFFF.
    const std::pair<uint16_t, uint32_t> cases[] = {
        {100, 0xFFFFFFFF}, {50, 0x7FFFFFFF}, {200, 0xFFFFFFFF}, {1, 42949672}};
    for (auto [speed, bytes] : cases) {
        SCOPED_TRACE(speed);
        const WAVEFORMAT scaled = scaledFormat(ima, speed);
        EXPECT_EQ(scaled.nSamplesPerSec, 22050u * speed / 100);
        EXPECT_EQ(scaled.nAvgBytesPerSec, bytes);
    }
}

TEST_F(EngineTest, LargestSpeedKeepsTheRateWithin65535Hz)
{
    // Each percentage is the last whole one that stays in range. For 44100 Hz, 148 percent is
    // 65268 Hz and 149 would be 65709; for 8000 Hz, 819 percent is 65520 Hz and 820 would be
    // 65600.
    const std::pair<uint32_t, uint16_t> cases[] = {
        {44100, 148}, {22050, 297}, {11025, 594}, {8000, 819}};
    for (auto [rate, percent] : cases)
        EXPECT_EQ(maxSpeedPercentFor(rate), percent) << rate;

    // Opening a file has to leave the limit for that file's own rate in waveDevice, with no call
    // to openWaveDevice() here.
    WavFormat f = rig::cdQuality();
    f.samplesPerSec = 8000;
    f.channels = 1;
    f.bitsPerSample = 8;
    ASSERT_TRUE(openWave(rig::writeWav(f, 8000)));
    EXPECT_EQ(waveDevice.maxSpeedPercent, 819);
}

TEST_F(EngineTest, OpenDeviceIsNotReopenedForAnotherSpeed)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), 8192)));
    ASSERT_TRUE(openWaveDevice(100));
    // Counted after the open at 100 percent, so any further open shows. A true result from
    // openWaveDevice() does not mean that the requested speed is in effect: the device stays at
    // 44100 Hz until it is closed.
    const size_t opens = openCount();
    EXPECT_TRUE(openWaveDevice(50));
    EXPECT_EQ(openCount(), opens);
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 44100u);
}

TEST_F(EngineTest, FailedDeviceIdClosesTheOpenedHandle)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), 8192)));
    sim::faults().failGetId = true;
    // The fault strikes after the handle was opened, so the count goes up by one even though
    // openWaveDevice() fails. The handle must then be closed on the way out.
    const size_t opens = openCount();
    EXPECT_FALSE(openWaveDevice(100));
    EXPECT_FALSE(waveDevice.isOpen);
    EXPECT_EQ(pendingError.severity, 3);
    EXPECT_EQ(pendingError.source, ERR_WAVE);
    ASSERT_EQ(openCount(), opens + 1);
    // Already closed: the platform no longer knows the handle.
    EXPECT_EQ(waveOutClose(sim::opens().back().handle), MMSYSERR_INVALHANDLE);
}

TEST_F(EngineTest, RefusedSpeedKeepsTheOldSpeedAndReportsIt)
{
    // Five seconds of CD audio, so the run is still going when the speed is changed one second in.
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), 176400 * 5)));
    // 200 percent would need 88200 Hz and 150 percent 66150 Hz, both above this limit, while the
    // old speed needs 44100 Hz and can still be opened.
    sim::faults().maxRate = 48000;

    // setSpeed() returns true for a refused speed too. The refusal shows in pendingError and in
    // the speed kept in the recent entry.
    EXPECT_TRUE(setSpeed(200));
    EXPECT_EQ(currentRecentFile().speed, 100);
    EXPECT_EQ(pendingError.severity, 2);
    EXPECT_EQ(pendingError.source, ERR_WAVE);
    EXPECT_EQ(pendingError.code, WAVERR_BADFORMAT);
    EXPECT_TRUE(waveDevice.isOpen);
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 44100u);
    // Gets the first refusal out of the way, as exactly one box is expected further down.
    flushError(false);

    // While playing, the refusal restarts the run at the old speed, and the
    // idle hook shows the refusal at once.
    std::vector<testing_hooks::ShownBox> boxes;
    testing_hooks::catchMessageBoxes(&boxes);
    allowMessageBoxes(true);
    ASSERT_TRUE(playMedia());
    enginetest::advance(1000);
    EXPECT_TRUE(setSpeed(150));
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(currentRecentFile().speed, 100);
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 44100u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Lumeta (Wave Audio)");
}

TEST_F(EngineTest, RememberedSpeedTheDeviceRefusesFallsBackToNormal)
{
    const std::string path = rig::writeWav(rig::cdQuality(), 176400 * 5);
    // The entry is filled in before setCurrentFileName(), so that the open finds this path with a
    // speed of 200 already stored.
    recentFiles[0].path = path;
    recentFiles[0].speed = 200;
    sim::faults().maxRate = 48000;

    ASSERT_TRUE(setCurrentFileName(path));
    // The open succeeds with an error pending: severity 2 goes with a file that is usable at 100
    // percent, and that speed replaces the 200 in the entry.
    EXPECT_TRUE(openMedia());
    EXPECT_EQ(player.kind, MediaKind::Wave);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(currentRecentFile().path, path);
    EXPECT_EQ(currentRecentFile().speed, 100);
    EXPECT_TRUE(mediaInfo.speedAvailable);
    EXPECT_FALSE(waveDevice.isOpen);
    // The refusal is what the user is told.
    EXPECT_EQ(pendingError.severity, 2);
    EXPECT_EQ(pendingError.source, ERR_WAVE);
    EXPECT_EQ(pendingError.code, WAVERR_BADFORMAT);
    std::vector<testing_hooks::ShownBox> boxes;
    testing_hooks::catchMessageBoxes(&boxes);
    allowMessageBoxes(true);
    flushError(true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Lumeta (Wave Audio)");
    EXPECT_EQ(player.state, PlayState::Stopped);

    ASSERT_TRUE(playMedia());
    enginetest::advance(1000);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 44100u);
    EXPECT_FALSE(sim::writes().empty());
    EXPECT_GT(player.positionMs, 0u);
}

TEST_F(EngineTest, AcceptedSpeedWhilePlayingReopensAndGoesOn)
{
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), 176400 * 5)));
    ASSERT_TRUE(playMedia());
    enginetest::advance(1000);
    const uint32_t before = player.positionMs;
    ASSERT_TRUE(setSpeed(50));
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(currentRecentFile().speed, 50);
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 22050u);
    // The position must not fall back when the device is closed and opened again at the new rate.
    EXPECT_GE(player.positionMs, before);
    // The new run starts where the device had got to.
    EXPECT_EQ(sim::writes().back().handle, sim::opens().back().handle);
}

TEST_F(EngineTest, BalanceStepsTurnTheOtherChannelDown)
{
    // Full volume step 15 of the table is 0xF800.
    ASSERT_EQ(waveOutSetVolume(0, 0xF800F800), MMSYSERR_NOERROR);
    // The volume is set before the open because the steps are taken from the device's levels then.
    // Equal levels on both sides give balance step 4, the centre.
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), 8192)));
    ASSERT_TRUE(mediaInfo.volumeAvailable);
    ASSERT_EQ(volumeState.volumeStep, 15);
    ASSERT_EQ(volumeState.balanceStep, 4);

    struct Case {
        uint16_t volume, balance, left, right;
    };
    // Each balance step away from 4 takes 0x2000 off the other channel: step 6 gives 0xF800 -
    // 0x4000 = 0xB800 on the left, step 1 gives 0xF800 - 0x6000 = 0x9800 on the right. The end
    // steps 0 and 8 silence it. Volume step 1 is 0x4000, less than 0x6000, so the result stops at
    // 0.
    const Case cases[] = {
        {15, 1, 0xF800, 0x9800}, {15, 0, 0xF800, 0x0000}, {15, 8, 0x0000, 0xF800},
        {15, 6, 0xB800, 0xF800}, {1, 1, 0x4000, 0x0000}, // never below silence
        {15, 4, 0xF800, 0xF800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " balance " << c.balance);
        setVolumeAndBalance(c.volume, c.balance);
        // The left level is the low word and the right one the high word, so volume 15 with
        // balance 1 reads 0x9800F800.
        const DWORD expected = c.left | (DWORD(c.right) << 16);
        EXPECT_EQ(sim::deviceVolume(mediaInfo.volumeDeviceId), expected);
        EXPECT_EQ(currentRecentFile().volumeLeft, c.left);
        EXPECT_EQ(currentRecentFile().volumeRight, c.right);
        EXPECT_EQ(volumeState.volumeStep, c.volume);
        EXPECT_EQ(volumeState.balanceStep, c.balance);
    }

    // Each call has one step past its range, 16 for the volume or 9 for the balance, and must
    // change nothing. The checks below rely on {15, 4} being the last row above.
    setVolumeAndBalance(16, 4);
    setVolumeAndBalance(15, 9);
    EXPECT_EQ(volumeState.volumeStep, 15);
    EXPECT_EQ(volumeState.balanceStep, 4);
}

TEST_F(EngineTest, VolumeReadAsZeroWhileClosedIsAskedAgainWithTheDeviceOpen)
{
    // Device 1: no stream an earlier test left open can answer for it.
    sim::faults().onlyDevice = 1;
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), 8192)));
    ASSERT_EQ(waveFile.outputDeviceId, 1);
    ASSERT_EQ(waveOutSetVolume(1, 0x80004000), MMSYSERR_NOERROR);
    sim::faults().zeroVolumeWhileClosed = true;
    ASSERT_FALSE(waveDevice.isOpen);
    const size_t opens = openCount();

    DWORD volume = 0;
    // A level of 0 from a closed device is not taken for silence. The device is opened briefly,
    // asked again and closed, hence one more open and isOpen false afterwards.
    EXPECT_EQ(getWaveVolume(1, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x80004000u);
    EXPECT_EQ(openCount(), opens + 1);
    EXPECT_FALSE(waveDevice.isOpen);
}

TEST_F(EngineTest, ResumeVolumePutsTheLevelsAtOpenBackOnClose)
{
    ASSERT_EQ(waveOutSetVolume(0, 0xF800F800), MMSYSERR_NOERROR);
    ASSERT_TRUE(openWave(rig::writeWav(rig::cdQuality(), 8192)));
    setVolumeAndBalance(10, 4);
    // Without a changed level the last check would pass even if closeMedia() restored nothing.
    ASSERT_NE(sim::deviceVolume(0), 0xF800F800u);

    settings.resumeVol = 1;
    EXPECT_TRUE(closeMedia());
    EXPECT_EQ(sim::deviceVolume(0), 0xF800F800u);
}
} // namespace
