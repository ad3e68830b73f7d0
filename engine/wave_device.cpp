// The wave output device at a playback speed, speed changes, and the device
// volume and balance behind the panel's volume controls.
#include "engine/wave_device.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/volume.h"
#include "engine/wave_file.h"
#include "platform/mci/mci.h"
#include "platform/win/win.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"

WaveDevice waveDevice;

namespace {
constexpr uint16_t NORMAL_SPEED = 100;

// How far each balance step away from the centre turns the other channel down.
constexpr uint16_t BALANCE_REDUCTION[] = {0, 0x6000, 0x4000, 0x2000, 0, 0x2000, 0x4000, 0x6000, 0};

uint16_t reduced(uint16_t level, uint16_t by)
{
    return level > by ? level - by : 0;
}

uint16_t currentSpeed()
{
    return currentRecentFile().speed;
}

// Some drivers answer volume requests only while a device is open, others
// only while one plays: ask again in those conditions until one answers.
// request returns the platform's error code; answered tells whether an
// error-free answer is final (a read of volume 0 is not).
template <typename Request, typename Answered>
MMRESULT askWithFallbacks(Request request, Answered answered)
{
    MMRESULT result = request();
    if (answered(result))
        return result;
    if (allocatedBufferCount() != 0)
        return result;

    if (waveDevice.isOpen) {
        closeWaveDevice();
        result = request();
        openWaveDevice(currentSpeed());
    } else {
        const bool opened = openWaveDevice(currentSpeed());
        result = request();
        if (opened)
            closeWaveDevice();
    }
    if (answered(result))
        return result;

    const bool wasOpen = waveDevice.isOpen;
    if (!wasOpen && !openWaveDevice(currentSpeed()))
        return result;
    stream.bufferSlots[0].state = SlotState::NeedsFill;
    fillBuffer(nullptr, 0);
    result = request();
    if (resetAndDrain() && !wasOpen)
        closeWaveDevice();
    return result;
}
} // namespace

WAVEFORMAT scaledFormat(const WAVEFORMAT &format, uint16_t speedPercent)
{
    WAVEFORMAT scaled = format;
    const uint32_t rate = format.nSamplesPerSec;
    const uint32_t bytes = format.nAvgBytesPerSec;
    // In 64 bits: a header's byte rate times a speed passes 32 bits; what
    // does not fit is cut at the largest value the field holds.
    const auto fit = [](uint64_t v) {
        return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    };
    scaled.nSamplesPerSec = fit(uint64_t{rate} * speedPercent / 100u);
    if (rate != 0 && bytes % rate == 0) {
        // Whole frames per sample: keep the byte rate an exact multiple.
        const uint16_t frame = static_cast<uint16_t>(bytes / rate);
        scaled.nAvgBytesPerSec = fit(uint64_t{scaled.nSamplesPerSec} * frame);
    } else {
        // Compressed formats have no whole frame per sample; scale both.
        scaled.nAvgBytesPerSec = fit(uint64_t{bytes} * speedPercent / 100u);
    }
    return scaled;
}

uint16_t maxSpeedPercentFor(uint32_t samplesPerSec)
{
    if (samplesPerSec == 0)
        return 0;
    return static_cast<uint16_t>(6553500u / samplesPerSec);
}

bool keepPitchOffered()
{
    if (!waveOutStretchInstalled())
        return false;
    if (player.state == PlayState::Closed || player.kind != MediaKind::Wave ||
        !mediaInfo.speedAvailable)
        return true;
    return waveOutCanStretch(waveFile.formatBlock);
}

bool speedRange(uint16_t *lowest, uint16_t *highest)
{
    if (waveDevice.maxSpeedPercent == 0)
        return false;
    if (settings.keepPitch && waveOutCanStretch(waveFile.formatBlock)) {
        *lowest = static_cast<uint16_t>(WAVE_STRETCH_MIN_PERCENT);
        *highest = static_cast<uint16_t>(WAVE_STRETCH_MAX_PERCENT);
    } else {
        *lowest = 1;
        *highest = maxSpeedPercentFor(mediaInfo.samplesPerSec);
    }
    return true;
}

namespace {
// A device for the stored format at speedPercent, in the mode KeepPitch asks
// for; waveDevice is not touched. Records its own error on failure.
bool openDeviceAt(uint16_t speedPercent, HWAVEOUT *opened, bool *pitchKept, uint16_t *maxSpeed)
{
    std::vector<uint8_t> copy;
    WAVEFORMAT format;
    try {
        copy.assign(waveFile.formatBlock.begin(), waveFile.formatBlock.end());
    } catch (const std::bad_alloc &) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_OPEN_ERROR);
        return false;
    }
    if (!readWaveFormat(copy, &format)) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_OPEN_ERROR);
        return false;
    }
    // With the pitch kept the device plays at the file's own rate and
    // stretches in time; a speed beyond the stretcher's range is refused as
    // a rate the device cannot play would be.
    const bool keepPitch = settings.keepPitch && waveOutCanStretch(copy);
    if (keepPitch &&
        (speedPercent < WAVE_STRETCH_MIN_PERCENT || speedPercent > WAVE_STRETCH_MAX_PERCENT)) {
        recordError(SEVERITY_ERROR, ERR_WAVE, WAVERR_BADFORMAT);
        return false;
    }
    writeWaveFormat(copy, scaledFormat(format, keepPitch ? NORMAL_SPEED : speedPercent));

    HWAVEOUT handle = 0;
    MMRESULT err =
        waveOutOpen(&handle, waveFile.outputDeviceId, copy, engineFrame.window, 0, CALLBACK_WINDOW);
    if (err != MMSYSERR_NOERROR) {
        recordError(SEVERITY_ERROR, ERR_WAVE, err);
        return false;
    }
    int deviceId = waveFile.outputDeviceId;
    err = waveOutGetID(handle, &deviceId);
    if (err != MMSYSERR_NOERROR) {
        // The device is open but will never be marked so; close it now or
        // the handle is lost and the device stays busy.
        waveOutClose(handle);
        recordError(SEVERITY_CLOSES_MEDIA, ERR_WAVE, err);
        return false;
    }
    if (keepPitch) {
        err = waveOutSetStretch(handle, speedPercent);
        if (err != MMSYSERR_NOERROR) {
            waveOutClose(handle);
            recordError(SEVERITY_ERROR, ERR_WAVE, err);
            return false;
        }
    }
    setOutputDevice(deviceId);
    *opened = handle;
    *pitchKept = keepPitch;
    *maxSpeed = keepPitch ? static_cast<uint16_t>(WAVE_STRETCH_MAX_PERCENT)
                          : maxSpeedPercentFor(format.nSamplesPerSec);
    return true;
}
} // namespace

bool openWaveDevice(uint16_t speedPercent)
{
    if (waveDevice.isOpen)
        return true;
    HWAVEOUT handle = 0;
    bool pitchKept = false;
    uint16_t maxSpeed = 0;
    if (!openDeviceAt(speedPercent, &handle, &pitchKept, &maxSpeed))
        return false;
    waveDevice.deviceHandle = handle;
    waveDevice.maxSpeedPercent = maxSpeed;
    waveDevice.pitchKept = pitchKept;
    waveDevice.isOpen = true;
    return true;
}

namespace {
// Playback goes on, from the position heard, on a device opened at `speed` in
// the mode KeepPitch asks for; the old device gives its buffers back but
// sounds on until the new one's first sound, so the two overlap for a moment
// instead of leaving a gap. nullopt when the new device could not be opened
// (its error is pending and nothing changed), else whether the run went on.
std::optional<bool> handOverPlayback(uint16_t speed)
{
    HWAVEOUT fresh = 0;
    bool pitchKept = false;
    uint16_t maxSpeed = 0;
    if (!openDeviceAt(speed, &fresh, &pitchKept, &maxSpeed))
        return std::nullopt;
    if (!refreshPosition()) {
        waveOutClose(fresh);
        return false;
    }
    const DWORD heardAt = GetTickCount();
    if (waveOutHandOver(waveDevice.deviceHandle, fresh) != MMSYSERR_NOERROR || !resetAndDrain()) {
        waveOutClose(fresh);
        return false;
    }
    // The old device sounded on while its buffers came back, which takes a
    // round trip to the sound server and now and then tens of milliseconds:
    // the new run starts where that sound has got to, not where it was when
    // asked, or the listener would hear that stretch twice and the position
    // would fall back by it.
    const uint32_t passedMs = (GetTickCount() - heardAt) * currentSpeed() / NORMAL_SPEED;
    if (passedMs > 0)
        setPositions(true, player.lengthMs, std::min(player.positionMs + passedMs, playSpanEnd()),
                     player.fromMs, player.thruMs);
    const HWAVEOUT old = waveDevice.deviceHandle;
    waveDevice.deviceHandle = fresh;
    waveDevice.maxSpeedPercent = maxSpeed;
    waveDevice.pitchKept = pitchKept;
    const bool ok = playMedia();
    if (waveOutClose(old) != MMSYSERR_NOERROR) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_ERROR);
        return false;
    }
    return ok;
}
} // namespace

bool switchKeepPitch()
{
    toggleOption(&Settings::keepPitch);
    if (player.state == PlayState::Closed || player.kind != MediaKind::Wave ||
        !mediaInfo.speedAvailable) {
        menusChanged();
        return true;
    }
    if (player.state != PlayState::Playing) {
        // A device left open by a speed change reopens in the new mode; a
        // closed one opens in it at the next play.
        bool ok = true;
        if (waveDevice.isOpen && closeWaveDevice() && !openWaveDevice(currentSpeed())) {
            toggleOption(&Settings::keepPitch);
            openWaveDevice(currentSpeed());
            ok = false;
        } else if (!waveDevice.isOpen && settings.keepPitch &&
                   waveOutCanStretch(waveFile.formatBlock) &&
                   (currentSpeed() < WAVE_STRETCH_MIN_PERCENT ||
                    currentSpeed() > WAVE_STRETCH_MAX_PERCENT)) {
            recordError(SEVERITY_ERROR, ERR_WAVE, WAVERR_BADFORMAT);
            setOption(&Settings::keepPitch, false);
            ok = false;
        }
        menusChanged();
        return ok;
    }
    const std::optional<bool> handed = handOverPlayback(currentSpeed());
    if (!handed) {
        // The speed is beyond what the new mode plays: stay as it was, and
        // the pending error says why.
        toggleOption(&Settings::keepPitch);
        menusChanged();
        return false;
    }
    menusChanged();
    return *handed;
}

bool closeWaveDevice()
{
    if (!waveDevice.isOpen)
        return true;
    if (waveOutClose(waveDevice.deviceHandle) != MMSYSERR_NOERROR)
        return false;
    waveDevice.isOpen = false;
    waveDevice.pitchKept = false;
    return true;
}

bool setSpeed(uint16_t newSpeed)
{
    if (newSpeed == 0) {
        speedChanged(0);
        return true;
    }

    const bool playing = player.state == PlayState::Playing;
    const uint16_t oldSpeed = currentSpeed();
    if (playing && waveDevice.pitchKept && settings.keepPitch &&
        newSpeed >= WAVE_STRETCH_MIN_PERCENT && newSpeed <= WAVE_STRETCH_MAX_PERCENT) {
        // With the pitch kept the device's rate stays the file's: the new
        // speed takes over from the old on a second stretcher without the
        // pause a reopened device leaves.
        const std::optional<bool> handed = handOverPlayback(newSpeed);
        if (!handed)
            return true; // refused: the pending error says why, the old speed plays on
        if (!*handed)
            return false;
        setCurrentSpeed(newSpeed);
        speedChanged(oldSpeed);
        return true;
    }
    if (playing) {
        if (MMRESULT err = waveOutPause(waveDevice.deviceHandle)) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_WAVE, err);
            return false;
        }
        if (!refreshPosition() || !resetAndDrain())
            return false;
    }
    if (!closeWaveDevice()) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_ERROR);
        return false;
    }

    uint16_t inForce = newSpeed;
    if (!openWaveDevice(newSpeed)) {
        // The refusal stays pending for the user; play on at the old speed.
        // At open the old speed is the file's remembered one, the very speed
        // just refused (or one the device no longer takes): then normal
        // speed, which is what the file was tried at when it was opened.
        inForce = oldSpeed;
        if (oldSpeed == newSpeed || !openWaveDevice(oldSpeed)) {
            inForce = NORMAL_SPEED;
            if (oldSpeed == NORMAL_SPEED || newSpeed == NORMAL_SPEED ||
                !openWaveDevice(NORMAL_SPEED))
                return false;
        }
    }
    if (playing && !playMedia())
        return false;

    setCurrentSpeed(inForce);
    speedChanged(oldSpeed);
    return true;
}

MMRESULT getWaveVolume(int deviceId, DWORD *volume)
{
    return askWithFallbacks([&] { return waveOutGetVolume(deviceId, volume); },
                            [&](MMRESULT r) { return r == MMSYSERR_NOERROR && *volume != 0; });
}

MMRESULT setWaveVolume(int deviceId, DWORD volume)
{
    return askWithFallbacks([&] { return waveOutSetVolume(deviceId, volume); },
                            [](MMRESULT r) { return r == MMSYSERR_NOERROR; });
}

void setWaveVolumeIfChanged(int deviceId, DWORD volume)
{
    if (!mediaInfo.volumeAvailable)
        return;
    DWORD current = 0;
    if (waveOutGetVolume(deviceId, &current) == MMSYSERR_NOERROR && current != volume)
        waveOutSetVolume(deviceId, volume);
}

void applyFileVolume()
{
    if (!mediaInfo.volumeAvailable)
        return;
    const RecentFile &file = currentRecentFile();
    const DWORD own = packLevels(file.volumeLeft, file.volumeRight);
    if (mediaInfo.volumeDeviceClass == 1) {
        setWaveVolumeIfChanged(mediaInfo.volumeDeviceId, own);
    } else if (mediaInfo.volumeDeviceClass == 2) {
        DWORD current = 0;
        if (midiOutGetVolume(mediaInfo.volumeDeviceId, &current) == MMSYSERR_NOERROR &&
            current != own)
            midiOutSetVolume(mediaInfo.volumeDeviceId, own);
    }
}

void restoreDeviceVolume()
{
    const RecentFile &file = currentRecentFile();
    if (!settings.resumeVol || !mediaInfo.volumeAvailable)
        return;
    if (file.volumeLeft == volumeState.levelsAtOpenLeft &&
        file.volumeRight == volumeState.levelsAtOpenRight)
        return;
    const DWORD atOpen = packLevels(volumeState.levelsAtOpenLeft, volumeState.levelsAtOpenRight);
    if (mediaInfo.volumeDeviceClass == 1)
        setWaveVolume(mediaInfo.volumeDeviceId, atOpen);
    else if (mediaInfo.volumeDeviceClass == 2)
        midiOutSetVolume(mediaInfo.volumeDeviceId, atOpen);
}

void rereadDeviceVolume()
{
    if (!mediaInfo.volumeAvailable)
        return;
    DWORD levels = 0;
    UINT err = MMSYSERR_NOTSUPPORTED;
    if (mediaInfo.volumeDeviceClass == 1)
        err = waveOutGetVolume(mediaInfo.volumeDeviceId, &levels);
    else if (mediaInfo.volumeDeviceClass == 2)
        err = midiOutGetVolume(mediaInfo.volumeDeviceId, &levels);
    if (err != MMSYSERR_NOERROR)
        return;
    const RecentFile &file = currentRecentFile();
    if (levels == packLevels(file.volumeLeft, file.volumeRight))
        return;
    setCurrentVolume(static_cast<uint16_t>(levels & 0xFFFF), static_cast<uint16_t>(levels >> 16));
    syncVolume(true, false);
}

void setVolumeAndBalance(uint16_t volumeStep, uint16_t balanceStep)
{
    if (!mediaInfo.volumeAvailable || volumeStep > 15 || balanceStep > 8)
        return;
    const uint16_t oldVolume = volumeState.volumeStep;
    const uint16_t oldBalance = volumeState.balanceStep;
    if (volumeStep == oldVolume && balanceStep == oldBalance)
        return;

    uint16_t left = volumeState.volumeTable[volumeStep];
    uint16_t right = left;
    if (balanceStep == 0)
        right = 0;
    else if (balanceStep < 4)
        right = reduced(right, BALANCE_REDUCTION[balanceStep]);
    else if (balanceStep == 8)
        left = 0;
    else if (balanceStep > 4)
        left = reduced(left, BALANCE_REDUCTION[balanceStep]);

    if (mediaInfo.volumeDeviceClass == 1) {
        setWaveVolumeIfChanged(mediaInfo.volumeDeviceId, packLevels(left, right));
    } else if (mediaInfo.volumeDeviceClass == 2) {
        if (midiOutSetVolume(mediaInfo.volumeDeviceId, packLevels(left, right)) != 0)
            return;
    }

    setVolumeSteps(volumeStep, balanceStep);
    setCurrentVolume(left, right);
    volumeChanged(false, oldVolume, oldBalance);
}
