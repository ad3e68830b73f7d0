// The transport for both kinds of media: an MCI device, or a wave file that
// the program streams itself.
#include "engine/player.h"

#include <algorithm>

#include "engine/errors.h"
#include "engine/mci.h"
#include "engine/media.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "engine/waveform.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"

PlayerState player;
PlayerDisplay playerDisplay;
EngineFrame engineFrame;

void volumeChanged(bool whole, uint16_t volumeBefore, uint16_t balanceBefore)
{
    if (playerDisplay.showVolume)
        playerDisplay.showVolume(whole, volumeBefore, balanceBefore);
}

void speedChanged(uint16_t before)
{
    if (playerDisplay.showSpeed)
        playerDisplay.showSpeed(before);
}

void menusChanged()
{
    if (playerDisplay.showMenus)
        playerDisplay.showMenus();
}

void recentFilesChanged()
{
    if (playerDisplay.showRecentFiles)
        playerDisplay.showRecentFiles();
}

void controlsChanged()
{
    if (playerDisplay.showControls)
        playerDisplay.showControls();
}

void loopsChanged()
{
    if (playerDisplay.showLoops)
        playerDisplay.showLoops();
}

void attachEngine(HWND window, uint16_t waveBufferCount)
{
    engineFrame.window = window;
    engineFrame.waveBufferCount = waveBufferCount;
}

void allowMessageBoxes(bool allowed)
{
    engineFrame.messageBoxesAllowed = allowed;
}

void setSeekTracking(bool tracking)
{
    engineFrame.seekTracking = tracking;
}

void setInMenuLoop(bool inLoop)
{
    engineFrame.inMenuLoop = inLoop;
}

void setIdleOutOfReach(bool (*outOfReach)())
{
    engineFrame.idleOutOfReach = outOfReach;
}

void setPositions(bool remember, uint32_t length, uint32_t position, uint32_t from, uint32_t thru)
{
    const PlayerState before = player;
    player.lengthMs = length;
    player.positionMs = position;
    player.fromMs = from;
    player.thruMs = thru;
    player.hasPausedByte = false;
    if (remember) {
        setCurrentMarks(from, thru);
    }
    if (playerDisplay.showPositions)
        playerDisplay.showPositions(before);
}

void setMediaKind(MediaKind kind)
{
    player.kind = kind;
}

void setPlayState(PlayState state)
{
    if (state == player.state)
        return;
    const PlayState before = player.state;
    player.state = state;
    if (playerDisplay.showPlayState)
        playerDisplay.showPlayState(before);
}

namespace {
// A From..Thru stretch shorter than this counts as no stretch at all.
constexpr uint32_t MIN_SPAN_MS = 10;
constexpr UINT POSITION_TIMER_ID = 1;
constexpr UINT POSITION_TIMER_MS = 1000;

void moveToFrom()
{
    setPositions(true, player.lengthMs, player.fromMs, player.fromMs, player.thruMs);
}

// The device's answer as a time of the media: the origin removed, no later
// than the end.
uint32_t mediaTime(uint32_t answer)
{
    const uint32_t origin = mciDevice.mciOrigin;
    return std::min(answer < origin ? 0 : answer - origin, player.lengthMs);
}

// While a popup or menu runs, or the window is minimized, the idle hook may
// not run soon enough for the first buffers.
bool mustFillAtOnce()
{
    return engineFrame.inMenuLoop || (engineFrame.idleOutOfReach && engineFrame.idleOutOfReach());
}

bool playMci()
{
    if (player.state == PlayState::Playing) {
        setPositionTimer(false);
        if (uint32_t err = stopMciDevice()) {
            recordError(SEVERITY_ERROR, ERR_MCI, err);
            return false;
        }
    }
    if (player.positionMs == player.thruMs)
        moveToFrom();
    const uint32_t origin = mciDevice.mciOrigin;
    if (uint32_t err = playMciRange(player.positionMs + origin, playSpanEnd() + origin)) {
        recordError(SEVERITY_ERROR, ERR_MCI, err);
        return false;
    }
    setPositionTimer(true);
    setPlayState(PlayState::Playing);
    ++player.runsStarted;
    return true;
}

bool playWave()
{
    if (player.state == PlayState::Playing && !resetAndDrain())
        return false;
    if (player.positionMs == player.thruMs)
        moveToFrom();

    // A resume after a pause goes on at the block that was heard last; any
    // other play starts from the shown ms.
    const bool resume = player.state == PlayState::Paused && player.hasPausedByte;
    StreamRange &r = stream.range;
    r.startByte = r.readByte = resume ? player.pausedByte : msToStartByte(player.positionMs);
    r.endByte = msToEndByte(playSpanEnd());
    if (r.endByte == r.startByte) {
        // Start and end inside one block: play that block at least.
        const uint32_t last = msToEndByte(player.lengthMs);
        r.endByte += mediaInfo.blockAlign;
        if (r.endByte > last) {
            r.endByte = last;
            r.startByte = r.readByte = last - std::min<uint32_t>(mediaInfo.blockAlign, last);
        }
    }

    if (r.endByte == r.startByte) {
        // Less than one whole block in the file: no buffer would ever be
        // written or come back to end the run, so it ends here as a run
        // that reached Thru does. Even with Auto Repeat: a repeat of nothing
        // would only start again at once.
        if (!closeWaveDevice())
            return false;
        if (!engineFrame.seekTracking)
            setPositions(true, player.lengthMs, player.thruMs, player.fromMs, player.thruMs);
        setPlayState(PlayState::Stopped);
        return true;
    }
    if (!openWaveDevice(currentRecentFile().speed))
        return false;
    setPlayState(PlayState::Playing);
    ++player.runsStarted;
    const bool atOnce = mustFillAtOnce();
    for (int i = 0; i < engineFrame.waveBufferCount && i < MAX_WAVE_BUFFERS; ++i) {
        stream.bufferSlots[i].state = SlotState::NeedsFill;
        if (atOnce && !fillBuffer(waveFile.ioHandle, i)) {
            pauseIfDeviceLost();
            return false;
        }
    }
    streamIdle();
    PostMessage(engineFrame.window, UM_WAKE, 0, 0);
    return true;
}
} // namespace

uint32_t playSpanEnd()
{
    if (player.positionMs > player.thruMs || player.thruMs - player.fromMs < MIN_SPAN_MS)
        return player.lengthMs;
    return player.thruMs;
}

bool playMedia()
{
    if (!isMediaOpen() || player.lengthMs == 0)
        return true;
    return player.kind == MediaKind::Mci ? playMci() : playWave();
}

bool pauseMedia()
{
    if (!isMediaOpen() || player.state != PlayState::Playing)
        return true;
    if (player.kind == MediaKind::Mci) {
        // For MCI media a pause is a stop that keeps the position.
        setPositionTimer(false);
        if (uint32_t err = stopMciDevice()) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_MCI, err);
            return false;
        }
        refreshPosition();
        setPlayState(PlayState::Paused);
        seekMciIfPositional(player.positionMs + mciDevice.mciOrigin, true);
        return true;
    }
    // A paused wave file holds no device and no buffers; Play starts afresh
    // at the byte read here. The pause silences at once and the reset then
    // drops what the server still holds, so nothing is heard twice.
    if (MMRESULT err = waveOutPause(waveDevice.deviceHandle)) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_WAVE, err);
        return false;
    }
    uint64_t offset = 0;
    const bool exact = allocatedBufferCount() != 0 && heardOffset(&offset);
    // Never past what the run was to play, and on a block: the resume must
    // start on a frame.
    const uint32_t align = mediaInfo.blockAlign;
    uint32_t heard = static_cast<uint32_t>(std::min<uint64_t>(offset, stream.range.endByte));
    heard -= align ? heard % align : 0;
    if (exact)
        setPositions(true, player.lengthMs, bytesToMs(heard), player.fromMs, player.thruMs);
    if (!resetAndDrain() || !closeWaveDevice())
        return false;
    setPlayState(PlayState::Paused);
    // After setPositions, which clears it.
    player.pausedByte = heard;
    player.hasPausedByte = exact;
    return true;
}

bool stopMedia()
{
    if (!isMediaOpen())
        return true;
    if (player.kind == MediaKind::Mci) {
        if (player.state == PlayState::Stopped) {
            if (player.positionMs != player.fromMs)
                moveToFrom();
        } else {
            if (player.state == PlayState::Playing) {
                setPositionTimer(false);
                stopMciDevice();
            }
            moveToFrom();
            setPlayState(PlayState::Stopped);
        }
        seekMciIfPositional(player.positionMs + mciDevice.mciOrigin, true);
        return true;
    }
    if (player.state == PlayState::Stopped) {
        if (player.positionMs != player.fromMs)
            moveToFrom();
        return true;
    }
    if (player.state == PlayState::Playing && (!resetAndDrain() || !closeWaveDevice()))
        return false;
    moveToFrom();
    setPlayState(PlayState::Stopped);
    return true;
}

bool setMarks(uint32_t from, uint32_t thru)
{
    if (!isMediaOpen())
        return true;
    if (player.state == PlayState::Playing && player.kind == MediaKind::Mci) {
        uint32_t answer = 0;
        if (queryMciStatus(MCI_STATUS_POSITION, &answer) == 0) {
            const uint32_t origin = mciDevice.mciOrigin;
            if (mediaTime(answer) < thru && playMciTo(thru + origin) == 0) {
                setPositions(true, player.lengthMs, player.positionMs, from, thru);
                return true;
            }
        }
        // The device is already at or past the new Thru, or it refused.
        stopMciDevice();
        if (settings.repeat) {
            setPositions(true, player.lengthMs, from, from, thru);
            (void)playMedia();
        } else {
            setPositionTimer(false);
            setPlayState(PlayState::Stopped);
            setPositions(true, player.lengthMs, player.positionMs, from, thru);
        }
        return true;
    }
    if (player.state == PlayState::Playing && player.kind == MediaKind::Wave)
        endRunAt(msToEndByte(thru));
    setPositions(true, player.lengthMs, player.positionMs, from, thru);
    return true;
}

namespace {
bool refreshing = false;

void setRefreshedPosition(uint32_t ms)
{
    refreshing = true;
    setPositions(true, player.lengthMs, ms, player.fromMs, player.thruMs);
    refreshing = false;
}
} // namespace

bool positionBeingRefreshed()
{
    return refreshing;
}

bool refreshPosition()
{
    if (!isMediaOpen())
        return true;
    if (player.kind == MediaKind::Mci) {
        uint32_t answer = 0;
        if (queryMciStatus(MCI_STATUS_POSITION, &answer) == 0)
            setRefreshedPosition(mediaTime(answer));
        return true;
    }
    if (allocatedBufferCount() == 0)
        return true;
    uint32_t heard = 0;
    if (heardPositionMs(&heard))
        setRefreshedPosition(heard);
    return true;
}

bool closeMedia()
{
    cancelWaveformScan();
    if (!isMediaOpen())
        return true;
    bool ok = true;
    if (player.kind == MediaKind::Mci) {
        if (player.state == PlayState::Playing) {
            setPositionTimer(false);
            if (uint32_t err = stopMciDevice()) {
                recordError(SEVERITY_CLOSES_MEDIA, ERR_MCI, err);
                ok = false;
            }
        }
        if (ok) {
            restoreDeviceVolume();
            discardError();
        }
        if (closeMciDevice() != 0) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_ERROR);
            ok = false;
        }
    } else {
        if (player.state == PlayState::Playing && !resetAndDrain())
            ok = false;
        if (ok) {
            restoreDeviceVolume();
            discardError();
        }
        if (!closeWaveDevice()) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_ERROR);
            ok = false;
        }
        if (!closeWaveFile()) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_ERROR);
            ok = false;
        }
    }
    if (!identifyMedia(nullptr))
        ok = false;
    return ok;
}

void setPositionTimer(bool on)
{
    if (on) {
        if (player.positionTimerId != 0)
            return;
        player.positionTimerId =
            SetTimer(engineFrame.window, POSITION_TIMER_ID, POSITION_TIMER_MS, nullptr);
        if (player.positionTimerId == 0)
            recordError(SEVERITY_ERROR, ERR_PROGRAM, IDS_NO_RESOURCES);
        return;
    }
    if (KillTimer(engineFrame.window, player.positionTimerId))
        player.positionTimerId = 0;
}
