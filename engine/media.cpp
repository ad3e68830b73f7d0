// Opening a file name as playable media: the program's own wave engine
// first (when speed control is on), MCI otherwise or as the fallback.
#include "engine/media.h"

#include <cstring>
#include <string>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/mci.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/menus.h"
#include "ui/status.h"

MediaInfo mediaInfo;

namespace {
// MCI status items of the waveform-audio device.
constexpr uint32_t MCI_GETDEVCAPS_CAN_PLAY = 0x00000008;
constexpr uint32_t MCI_GETDEVCAPS_DEVICE_TYPE = 0x00000004;

void setFormatName(uint16_t tag)
{
    const std::string name = formatTagName(tag);
    std::snprintf(mediaInfo.formatName, sizeof mediaInfo.formatName, "%s", name.c_str());
}

bool identifyWave(uint32_t *length)
{
    mediaInfo.speedAvailable = 1;
    mediaInfo.volumeDeviceClass = 1;
    mediaInfo.volumeDeviceId = static_cast<int16_t>(waveFile.outputDeviceId);
    WAVEFORMAT fmt;
    if (!readWaveFormat(waveFile.formatBlock, &fmt)) {
        recordError(3, ERR_PROGRAM, IDS_DEVICE_OPEN_ERROR);
        return false;
    }
    if (mediaInfo.volumeDeviceId == WAVE_MAPPER) {
        DWORD v = 0;
        if (waveOutGetVolume(WAVE_MAPPER, &v) == MMSYSERR_NOTSUPPORTED) {
            const UINT count = waveOutGetNumDevs();
            for (UINT id = 0; id < count; ++id) {
                if (waveOutOpen(nullptr, static_cast<int>(id), waveFile.formatBlock, nullptr, 0,
                                WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR) {
                    mediaInfo.volumeDeviceId = static_cast<int16_t>(id);
                    break;
                }
            }
        }
    }
    mediaInfo.blockAlign = fmt.nBlockAlign;
    mediaInfo.bitsPerSample =
        fmt.wFormatTag == WAVE_FORMAT_PCM && fmt.nSamplesPerSec && fmt.nChannels
            ? static_cast<uint16_t>(fmt.nAvgBytesPerSec / fmt.nSamplesPerSec / fmt.nChannels * 8)
            : 0;
    mediaInfo.avgBytesPerSec = fmt.nAvgBytesPerSec;
    mediaInfo.channels = fmt.nChannels;
    setFormatName(fmt.wFormatTag);
    mediaInfo.samplesPerSec = fmt.nSamplesPerSec;
    *length = bytesToMs(waveFile.dataSize);
    mciDevice.mciOrigin = 0;
    return true;
}

bool identifyMci(uint32_t *length)
{
    uint32_t answer = 0;
    if (uint32_t err = queryMciDevCaps(MCI_GETDEVCAPS_CAN_PLAY, &answer)) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    if (answer == 0) {
        recordError(3, ERR_PROGRAM, IDS_CANNOT_PLAY);
        return false;
    }
    if (uint32_t err = queryMciDevCaps(MCI_GETDEVCAPS_DEVICE_TYPE, &mciDevice.deviceType)) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    currentRecentFile().speed = 100;
    mediaInfo.speedAvailable = 0;
    mediaInfo.volumeDeviceClass = 0;
    if (mciDevice.deviceType == MCI_DEVTYPE_SEQUENCER) {
        mediaInfo.volumeDeviceClass = 2;
        mediaInfo.volumeDeviceId = -1;
    }
    if (uint32_t err = setMciTimeFormatMs()) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    if (queryMciStatus(MCI_STATUS_LENGTH, length) != 0)
        *length = 0;
    mciDevice.mciOrigin = 0;
    return true;
}
} // namespace

bool openMedia()
{
    if (player.state != PlayState::Closed && !closeMedia())
        return false;
    player.kind = settings.speedCtrl ? MediaKind::Wave : MediaKind::Mci;
    if (player.kind == MediaKind::Wave) {
        if (!openWaveFile()) {
            // A wave file that found no output device at all cannot play
            // through MCI either; its error names the missing device, which
            // the MCI's "no device for this kind of file" would hide.
            if (pendingError.source == ERR_WAVE && pendingError.code == MMSYSERR_NODRIVER)
                return false;
            discardError();
            player.kind = MediaKind::Mci;
        }
    }
    if (player.kind == MediaKind::Mci && !openMciMedia())
        return false;
    if (!identifyMedia(app.currentFileName))
        return false;
    if (player.kind == MediaKind::Mci) {
        seekMciIfPositional(player.positionMs + mciDevice.mciOrigin, true);
        return true;
    }
    return closeWaveDevice();
}

bool openMciMedia()
{
    mciDevice.cdTrackMode = false;
    uint32_t r = openMciElement(app.currentFileName);
    if (r == MCIERR_EXTENSION_NOT_FOUND) {
        const std::string ext = fileExtension(app.currentFileName);
        if (ext.size() >= 2 && (ext[0] == 'C' || ext[0] == 'c') && (ext[1] == 'D' || ext[1] == 'd')) {
            mciDevice.cdTrackMode = true;
            discardError();
            r = openCdAudio();
        } else if (isShortcut(app.currentFileName)) {
            recordError(3, ERR_PROGRAM, IDS_NO_SHORTCUTS);
            return false;
        }
    }
    if (r != 0) {
        recordError(3, ERR_MCI, r);
        return false;
    }
    return true;
}

bool identifyMedia(const char *name)
{
    if (!name) {
        setPlayState(PlayState::Closed);
        rebuildRecentFilesMenu();
        setPositions(false, 0, 0, 0, 0);
        syncVolume(false, true);
        setSpeed(0);
        updateSpeedControls();
        return true;
    }
    mediaInfo = MediaInfo{};
    mciDevice.mciOrigin = 0;
    setPlayState(PlayState::Stopped);
    enterRecentFile(name);
    rebuildRecentFilesMenu();

    uint32_t length = 0;
    if (player.kind == MediaKind::Wave ? !identifyWave(&length) : !identifyMci(&length))
        return false;
    if (length == 0) {
        recordError(3, ERR_PROGRAM, IDS_CANNOT_PLAY);
        return false;
    }

    RecentFile &file = currentRecentFile();
    if (length < file.thruMark)
        file.fromMark = file.thruMark = 0;
    if (file.fromMark == 0 && file.thruMark == 0)
        setPositions(true, length, 0, 0, length);
    else
        setPositions(true, length, file.fromMark, file.fromMark, file.thruMark);

    if (player.kind == MediaKind::Wave && mediaInfo.volumeDeviceClass == 1) {
        WAVEOUTCAPS caps;
        if (waveOutGetDevCaps(mediaInfo.volumeDeviceId, &caps) == MMSYSERR_NOERROR) {
            mediaInfo.volumeAvailable = (caps.dwSupport & WAVECAPS_VOLUME) ? 1 : 0;
            mediaInfo.balanceAvailable = (caps.dwSupport & WAVECAPS_LRVOLUME) ? 1 : 0;
        }
    }
    if (!mediaInfo.volumeAvailable)
        file.volumeLeft = file.volumeRight = 0;
    if (!syncVolume(true, true)) {
        mediaInfo.volumeAvailable = 0;
        mediaInfo.balanceAvailable = 0;
    }
    if (file.speed == 100 ? !setSpeed(0) : !setSpeed(file.speed))
        return false;
    updateSpeedControls();
    return true;
}
