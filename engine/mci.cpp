// The MCI device layer: one command per wrapper with fixed flags, the end of
// a play, and the CD drive's readiness while it plays.
#include "engine/mci.h"

#include "engine/errors.h"
#include "engine/player.h"
#include "settings/settings.h"

MciDevice mciDevice;

void setMciOrigin(uint32_t origin)
{
    mciDevice.mciOrigin = origin;
}

void setCdTrackMode(bool on)
{
    mciDevice.cdTrackMode = on;
}

namespace {
// The device id MCI_OPEN is sent to: no device exists yet.
constexpr MCIDEVICEID NO_DEVICE = 0;

uint32_t sendToDevice(UINT command, DWORD flags, void *params)
{
    return mciSendCommand(mciDevice.deviceId, command, flags, params);
}

uint32_t seekTo(uint32_t position, bool wait)
{
    MCI_SEEK_PARMS seek{};
    seek.dwTo = position;
    return sendToDevice(MCI_SEEK, MCI_TO | (wait ? MCI_WAIT : 0), &seek);
}
} // namespace

uint32_t openMciElement(const char *name)
{
    MCI_OPEN_PARMS open{};
    open.lpstrElementName = name;
    const uint32_t err = mciSendCommand(NO_DEVICE, MCI_OPEN, MCI_OPEN_ELEMENT | MCI_WAIT, &open);
    if (err == 0)
        mciDevice.deviceId = open.wDeviceID;
    return err;
}

uint32_t openCdAudio()
{
    MCI_OPEN_PARMS open{};
    open.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO; // the type id, high word 0
    const uint32_t err =
        mciSendCommand(NO_DEVICE, MCI_OPEN,
                       MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_SHAREABLE | MCI_WAIT, &open);
    if (err == 0)
        mciDevice.deviceId = open.wDeviceID;
    return err;
}

uint32_t stopMciDevice()
{
    MCI_GENERIC_PARMS generic{};
    return sendToDevice(MCI_STOP, MCI_WAIT, &generic);
}

uint32_t closeMciDevice()
{
    MCI_GENERIC_PARMS generic{};
    return sendToDevice(MCI_CLOSE, MCI_WAIT, &generic);
}

bool isPositionalMciType(uint32_t type)
{
    // A type with anything in its high word is none of these.
    return type == MCI_DEVTYPE_OVERLAY || type == MCI_DEVTYPE_CD_AUDIO ||
           type == MCI_DEVTYPE_ANIMATION || type == MCI_DEVTYPE_DIGITAL_VIDEO;
}

uint32_t seekMciIfPositional(uint32_t position, bool wait)
{
    if (!isPositionalMciType(mciDevice.deviceType))
        return 0;
    return seekTo(position, wait);
}

uint32_t seekMciAfterMove(uint32_t position)
{
    if (mciDevice.deviceType == MCI_DEVTYPE_CD_AUDIO)
        return 0;
    return seekMciIfPositional(position, false);
}

uint32_t playMciRange(uint32_t from, uint32_t to)
{
    // From the very start of the media or track: seek there first, so that
    // the play below finds the device in place and needs no MCI_FROM.
    if (from == mciDevice.mciOrigin)
        (void)seekTo(from, true);
    uint32_t at = 0;
    const bool known = queryMciStatus(MCI_STATUS_POSITION, &at) == 0;

    MCI_PLAY_PARMS play{};
    play.dwCallback = engineFrame.window;
    play.dwTo = to;
    DWORD flags = MCI_NOTIFY | MCI_TO;
    // A device that already stands at `from` (after a pause, or the seek
    // above) continues without a new seek.
    if (!known || at != from) {
        play.dwFrom = from;
        flags |= MCI_FROM;
    }
    return sendToDevice(MCI_PLAY, flags, &play);
}

uint32_t playMciTo(uint32_t to)
{
    MCI_PLAY_PARMS play{};
    play.dwCallback = engineFrame.window;
    play.dwTo = to;
    return sendToDevice(MCI_PLAY, MCI_NOTIFY | MCI_TO, &play);
}

uint32_t queryMciStatus(uint32_t item, uint32_t *answer)
{
    MCI_STATUS_PARMS status{};
    status.dwItem = item;
    const uint32_t err = sendToDevice(MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, &status);
    if (err == 0)
        *answer = status.dwReturn;
    return err;
}

uint32_t queryMciTrackStatus(uint32_t item, uint32_t track, uint32_t *answer)
{
    MCI_STATUS_PARMS status{};
    status.dwItem = item;
    // Track numbers are 16 bits; a larger number must not alias a real track.
    status.dwTrack = track <= 0xFFFF ? track : 0;
    if (status.dwTrack == 0)
        return MCIERR_OUTOFRANGE;
    const uint32_t err = sendToDevice(MCI_STATUS, MCI_STATUS_ITEM | MCI_TRACK | MCI_WAIT, &status);
    if (err == 0)
        *answer = status.dwReturn;
    return err;
}

uint32_t queryMciStartPosition(uint32_t *answer)
{
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_STATUS_POSITION;
    const uint32_t err =
        sendToDevice(MCI_STATUS, MCI_STATUS_START | MCI_STATUS_ITEM | MCI_WAIT, &status);
    if (err == 0)
        *answer = status.dwReturn;
    return err;
}

uint32_t queryMciDevCaps(uint32_t item, uint32_t *answer)
{
    MCI_GETDEVCAPS_PARMS caps{};
    caps.dwItem = item;
    const uint32_t err = sendToDevice(MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM | MCI_WAIT, &caps);
    if (err == 0)
        *answer = caps.dwReturn;
    return err;
}

uint32_t setMciTimeFormatMs()
{
    MCI_SET_PARMS set{};
    set.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
    return sendToDevice(MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, &set);
}

LRESULT onMciNotify(WPARAM flags)
{
    // Superseded, aborted and failed plays were replaced or stopped by the
    // program itself; a pause or stop has already set the state.
    if (flags != MCI_NOTIFY_SUCCESSFUL || player.state != PlayState::Playing)
        return 0;
    if (settings.repeat) {
        // While the thumb is dragged the device rests; the drag's end
        // starts the play again.
        if (!engineFrame.seekTracking) {
            setPositions(true, player.lengthMs, player.fromMs, player.fromMs, player.thruMs);
            (void)playMedia();
        }
    } else {
        setPositionTimer(false);
        if (!engineFrame.seekTracking)
            setPositions(true, player.lengthMs, player.thruMs, player.fromMs, player.thruMs);
        setPlayState(PlayState::Stopped);
    }
    flushError(true);
    return 0;
}

void onMciTimer()
{
    if (mciDevice.deviceType == MCI_DEVTYPE_CD_AUDIO) {
        uint32_t ready = 0;
        if (queryMciStatus(MCI_STATUS_READY, &ready) != 0 || ready == 0) {
            // The disc was ejected or the drive gave up: nothing for the
            // user to acknowledge, the closed panel says it all.
            closeMedia();
            flushError(false);
            return;
        }
    }
    refreshPosition();
    flushError(true);
}
