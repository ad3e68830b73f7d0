// Opening a file name as playable media: the program's own wave engine
// first (when speed control is on), MCI otherwise or as the fallback.
#include "engine/media.h"

#include <cstring>
#include <string>

#include "engine/errors.h"
#include "engine/mci.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/volume.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "engine/waveform.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"

MediaInfo mediaInfo;

namespace {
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
    // An extensible format is shown as the format its samples are in.
    mediaInfo.bitsPerSample = pcmBitsPerSample(waveFile.formatBlock);
    mediaInfo.avgBytesPerSec = fmt.nAvgBytesPerSec;
    mediaInfo.channels = fmt.nChannels;
    setFormatName(sampleFormatTag(waveFile.formatBlock));
    mediaInfo.samplesPerSec = fmt.nSamplesPerSec;
    *length = bytesToMs(waveFile.dataSize);
    setMciOrigin(0);
    return true;
}

// The format of a waveform-audio device, as MCI reports it. Block align and
// bits per sample may be missing (0); without the rest the media cannot be
// described.
bool identifyMciWaveFormat()
{
    uint32_t answer = 0;
    if (queryMciStatus(MCI_WAVE_OUTPUT, &answer) == 0) {
        mediaInfo.volumeDeviceId = static_cast<int16_t>(answer);
        mediaInfo.volumeDeviceClass = 1;
    }
    mediaInfo.blockAlign = queryMciStatus(MCI_WAVE_STATUS_BLOCKALIGN, &answer) == 0
                               ? static_cast<uint16_t>(answer)
                               : 0;
    mediaInfo.bitsPerSample = queryMciStatus(MCI_WAVE_STATUS_BITSPERSAMPLE, &answer) == 0
                                  ? static_cast<uint16_t>(answer)
                                  : 0;
    if (uint32_t err = queryMciStatus(MCI_WAVE_STATUS_AVGBYTESPERSEC, &answer)) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    mediaInfo.avgBytesPerSec = answer;
    if (uint32_t err = queryMciStatus(MCI_WAVE_STATUS_CHANNELS, &answer)) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    mediaInfo.channels = static_cast<uint16_t>(answer);
    if (uint32_t err = queryMciStatus(MCI_WAVE_STATUS_FORMATTAG, &answer)) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    setFormatName(static_cast<uint16_t>(answer));
    if (uint32_t err = queryMciStatus(MCI_WAVE_STATUS_SAMPLESPERSEC, &answer)) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    mediaInfo.samplesPerSec = answer;
    return true;
}

// A track of the audio CD, or the whole disc when the name has no track
// number. Position 0 of the program is the track's start on the disc.
uint32_t identifyCdTrack()
{
    const uint32_t track = trackNumberFromName(currentFileName);
    uint32_t total = 0;
    if (queryMciStatus(MCI_STATUS_LENGTH, &total) != 0)
        total = 0;
    uint32_t length = 0;
    if ((track != 0 ? queryMciTrackStatus(MCI_STATUS_LENGTH, track, &length)
                    : queryMciStatus(MCI_STATUS_LENGTH, &length)) != 0)
        length = 0;
    uint32_t start = 0;
    if (queryMciStartPosition(&start) != 0)
        start = 0;
    uint32_t origin = start;
    if (track != 0 && queryMciTrackStatus(MCI_STATUS_POSITION, track, &origin) != 0)
        origin = 0;
    setMciOrigin(origin);
    // The played stretch never runs past the end of the disc. In 64 bits: a
    // drive's answers are not to be trusted not to wrap.
    const uint64_t discEnd = uint64_t{total} + start;
    if (uint64_t{length} + origin > discEnd)
        length = discEnd > origin ? static_cast<uint32_t>(discEnd - origin) : 0;
    return length;
}

// Other MCI media: the length, in whole sample frames for waveform audio.
uint32_t identifyMciLength()
{
    // Only waveform audio has a data size; another medium shows none rather
    // than the last wave file's.
    setMciDataSize(0);
    uint32_t length = 0;
    if (queryMciStatus(MCI_STATUS_LENGTH, &length) == 0) {
        if (mciDevice.deviceType == MCI_DEVTYPE_WAVEFORM_AUDIO && mediaInfo.blockAlign != 0 &&
            mediaInfo.avgBytesPerSec != 0) {
            const double exact = length * 0.001 * mediaInfo.avgBytesPerSec;
            // Longer than the 32-bit data size can say: keep the device's
            // length rather than a wrapped one.
            if (exact < 4294967296.0) {
                uint32_t bytes = static_cast<uint32_t>(exact);
                bytes -= bytes % mediaInfo.blockAlign;
                setMciDataSize(bytes);
                length = static_cast<uint32_t>(static_cast<double>(bytes) /
                                               mediaInfo.avgBytesPerSec * 1000.0);
            }
        }
    } else {
        length = 0;
    }
    uint32_t start = 0;
    setMciOrigin(queryMciStartPosition(&start) == 0 ? start : 0);
    return length;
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
    setCurrentSpeed(100);
    mediaInfo.speedAvailable = 0;
    mediaInfo.volumeDeviceClass = 0;
    if (mciDevice.deviceType == MCI_DEVTYPE_SEQUENCER) {
        mediaInfo.volumeDeviceClass = 2;
        mediaInfo.volumeDeviceId = -1; // the MIDI mapper
    }
    if (mciDevice.deviceType == MCI_DEVTYPE_WAVEFORM_AUDIO && !identifyMciWaveFormat())
        return false;
    if (uint32_t err = setMciTimeFormatMs()) {
        recordError(3, ERR_MCI, err);
        return false;
    }
    *length = mciDevice.cdTrackMode ? identifyCdTrack() : identifyMciLength();
    return true;
}

// Whether the volume device can be turned, and each side on its own: read
// for every kind of media, so that MIDI and MCI audio get the volume and
// balance controls that wave files have.
void readVolumeCapabilities()
{
    if (mediaInfo.volumeDeviceClass == 1) {
        WAVEOUTCAPS caps;
        if (waveOutGetDevCaps(mediaInfo.volumeDeviceId, &caps) == MMSYSERR_NOERROR) {
            mediaInfo.volumeAvailable = (caps.dwSupport & WAVECAPS_VOLUME) ? 1 : 0;
            mediaInfo.balanceAvailable = (caps.dwSupport & WAVECAPS_LRVOLUME) ? 1 : 0;
        }
    } else if (mediaInfo.volumeDeviceClass == 2) {
        // The synthesizer keeps a level per side; one it can report is one
        // it can set.
        DWORD levels = 0;
        if (midiOutGetVolume(mediaInfo.volumeDeviceId, &levels) == MMSYSERR_NOERROR)
            mediaInfo.volumeAvailable = mediaInfo.balanceAvailable = 1;
    }
}
} // namespace

bool openMedia()
{
    if (player.state != PlayState::Closed && !closeMedia())
        return false;
    setMediaKind(settings.speedCtrl ? MediaKind::Wave : MediaKind::Mci);
    if (player.kind == MediaKind::Wave) {
        if (!openWaveFile()) {
            // A wave file that found no output device at all cannot play
            // through MCI either; its error names the missing device, which
            // the MCI's "no device for this kind of file" would hide.
            if (pendingError.source == ERR_WAVE && pendingError.code == MMSYSERR_NODRIVER)
                return false;
            discardError();
            setMediaKind(MediaKind::Mci);
        }
    }
    if (player.kind == MediaKind::Mci && !openMciMedia())
        return false;
    if (!identifyMedia(currentFileName))
        return false;
    if (player.kind == MediaKind::Mci) {
        seekMciIfPositional(player.positionMs + mciDevice.mciOrigin, true);
        // Audio files played through MCI get a waveform as well; MIDI and
        // CD tracks have none.
        startWaveformScan();
        return true;
    }
    if (!closeWaveDevice())
        return false;
    startWaveformScan();
    return true;
}

bool openMciMedia()
{
    setCdTrackMode(false);
    uint32_t r = openMciElement(currentFileName);
    if (r == MCIERR_EXTENSION_NOT_FOUND) {
        const std::string ext = fileExtension(currentFileName);
        if (ext.size() >= 2 && (ext[0] == 'C' || ext[0] == 'c') &&
            (ext[1] == 'D' || ext[1] == 'd')) {
            setCdTrackMode(true);
            discardError();
            r = openCdAudio();
        } else if (isShortcut(currentFileName)) {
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
        recentFilesChanged();
        setPositions(false, 0, 0, 0, 0);
        syncVolume(false, true);
        setSpeed(0);
        controlsChanged();
        return true;
    }
    mediaInfo = MediaInfo{};
    setMciOrigin(0);
    setPlayState(PlayState::Stopped);
    enterRecentFile(name);
    recentFilesChanged();

    uint32_t length = 0;
    if (player.kind == MediaKind::Wave ? !identifyWave(&length) : !identifyMci(&length))
        return false;
    if (length == 0) {
        recordError(3, ERR_PROGRAM, IDS_CANNOT_PLAY);
        return false;
    }

    const RecentFile &file = currentRecentFile();
    if (length < file.thruMark)
        setCurrentMarks(0, 0);
    if (file.fromMark == 0 && file.thruMark == 0)
        setPositions(true, length, 0, 0, length);
    else
        setPositions(true, length, file.fromMark, file.fromMark, file.thruMark);

    readVolumeCapabilities();
    if (!mediaInfo.volumeAvailable)
        setCurrentVolume(0, 0);
    if (!syncVolume(true, true)) {
        mediaInfo.volumeAvailable = 0;
        mediaInfo.balanceAvailable = 0;
    }
    if (file.speed == 100 ? !setSpeed(0) : !setSpeed(file.speed))
        return false;
    controlsChanged();
    return true;
}
