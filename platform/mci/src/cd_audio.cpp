/*
 * Presents an audio disc as an MCI device by dividing the work between two partners. Questions
 * about the disc's layout are answered from the table of contents copied at open, and questions
 * about its presence go to the drive. Playing, stopping, seeking and the running position go to a
 * PcmPlayer, whose source reads the same drive. The opener builds these in order, drive, contents,
 * player, and gives up at the first that fails.
 */
#include "platform/mci/src/cd_audio.h"

#include <algorithm>

#include "platform/mci/src/pcm_device.h"

namespace mci {
namespace {

class CdAudioDevice final : public Device {
  public:
    CdAudioDevice(std::shared_ptr<CdDrive> drive, const CdToc &toc,
                  std::unique_ptr<PcmPlayer> player)
        : drive_(std::move(drive)), toc_(toc), player_(std::move(player))
    {
    }

    DWORD deviceType() const override { return MCI_DEVTYPE_CD_AUDIO; }

    MCIERROR capability(DWORD item, DWORD *answer) override
    {
        switch (item) {
        case MCI_GETDEVCAPS_CAN_PLAY:
        case MCI_GETDEVCAPS_CAN_EJECT:
        case MCI_GETDEVCAPS_HAS_AUDIO:
            *answer = TRUE;
            return 0;
        case MCI_GETDEVCAPS_CAN_RECORD:
        case MCI_GETDEVCAPS_HAS_VIDEO:
        case MCI_GETDEVCAPS_USES_FILES:
            *answer = FALSE;
            return 0;
        default:
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }

    MCIERROR play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                  PlayEnded ended) override
    {
        // Refused at once rather than started only to fail on its first read.
        if (!drive_->ready())
            return MCIERR_DEVICE_NOT_READY;
        // The times need no offset, because the source's first frame is also the very start of the
        // disc.
        return player_->play(from, to, playId, ended);
    }

    MCIERROR stop() override { return player_->stop(); }
    MCIERROR seek(DWORD to) override { return player_->seek(to); }

    MCIERROR status(DWORD item, std::optional<DWORD> track, bool start, DWORD *answer) override
    {
        // A track query is settled here whatever start says, and only position and length are
        // known per track.
        if (track)
            return trackStatus(item, *track, answer);
        switch (item) {
        case MCI_STATUS_NUMBER_OF_TRACKS:
            *answer = static_cast<DWORD>(toc_.tracks.size());
            return 0;
        // With tracks of 180000 and 240000 ms from sector 150, the lead-out is sector 31650, so
        // this gives 422000 - 2000 = 420000.
        case MCI_STATUS_LENGTH:
            *answer = cdSectorToMs(toc_.leadOutSector) - firstTrackMs();
            return 0;
        case MCI_STATUS_POSITION:
            if (start) {
                *answer = firstTrackMs();
                return 0;
            }
            return player_->status(item, false, answer);
        case MCI_STATUS_READY:
            *answer = drive_->ready() ? TRUE : FALSE;
            return 0;
        case MCI_STATUS_MEDIA_PRESENT:
            *answer = drive_->discPresent() ? TRUE : FALSE;
            return 0;
        case MCI_STATUS_MODE:
            // The drive is asked before the player, so a removed or exchanged disc shows even if
            // the player still has a mode of its own to report.
            if (!drive_->ready()) {
                *answer = drive_->discPresent() ? MCI_MODE_NOT_READY : MCI_MODE_OPEN;
                return 0;
            }
            return player_->status(item, false, answer);
        case MCI_STATUS_CURRENT_TRACK: {
            DWORD position = 0;
            if (MCIERROR e = player_->status(MCI_STATUS_POSITION, false, &position))
                return e;
            *answer = currentTrack(position);
            return 0;
        }
        default:
            return player_->status(item, start, answer);
        }
    }

  private:
    DWORD firstTrackMs() const
    {
        return cdSectorToMs(toc_.tracks.empty() ? toc_.leadOutSector
                                                : toc_.tracks.front().startSector);
    }

    MCIERROR trackStatus(DWORD item, DWORD number, DWORD *answer) const
    {
        // Matched by the disc's own number, not by index, since a disc need not count from 1.
        auto found = std::find_if(toc_.tracks.begin(), toc_.tracks.end(),
                                  [number](const CdTrack &t) { return t.number == number; });
        if (found == toc_.tracks.end())
            return MCIERR_OUTOFRANGE;
        DWORD startMs = cdSectorToMs(found->startSector);
        switch (item) {
        case MCI_STATUS_POSITION:
            *answer = startMs;
            return 0;
        // For example, 100 sectors from sector 151 run from 2014 to 3347 ms, giving 1333; rounding
        // the length alone would give 1334 and overshoot the next start.
        case MCI_STATUS_LENGTH:
            // Both ends rounded the same way, so that a track's start plus
            // its length is the next track's start (or the disc's end).
            *answer = cdSectorToMs(uint64_t(found->startSector) + found->sectors) - startMs;
            return 0;
        default:
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }

    // The last track starting at or before the position wins, which relies on disc order. With
    // starts at 2000 and 182000, 181999 is still the first track; a position in the lead-in also
    // counts as the first.
    DWORD currentTrack(DWORD positionMs) const
    {
        DWORD current = toc_.tracks.empty() ? 0 : toc_.tracks.front().number;
        for (const CdTrack &t : toc_.tracks) {
            if (cdSectorToMs(t.startSector) <= positionMs)
                current = t.number;
        }
        return current;
    }

    // Shared with the player's source, so status queries can reach the drive while a play reads
    // from it.
    std::shared_ptr<CdDrive> drive_;
    CdToc toc_;
    std::unique_ptr<PcmPlayer> player_;
};

bool takesCdAudio(const OpenRequest &request)
{
    // A request that names a file is left to other devices, even if it gives the CD type.
    return request.element.empty() && request.deviceType == MCI_DEVTYPE_CD_AUDIO;
}

std::unique_ptr<Device> openCdAudio(const OpenRequest &, MCIERROR *error)
{
    std::shared_ptr<CdDrive> drive = openCdDrive(error);
    if (!drive)
        return nullptr;
    CdToc toc;
    if (!drive->readToc(&toc) || toc.tracks.empty()) {
        *error = MCIERR_DEVICE_NOT_READY;
        return nullptr;
    }
    // A disc with nothing to hear (a data disc) cannot be played.
    if (std::none_of(toc.tracks.begin(), toc.tracks.end(),
                     [](const CdTrack &t) { return t.audio; })) {
        *error = MCIERR_DEVICE_NOT_READY;
        return nullptr;
    }
    // The source gets its own reference to the drive; the device takes this one below.
    std::unique_ptr<PcmPlayer> player = PcmPlayer::open(makeCdSource(drive, toc), error);
    if (!player)
        return nullptr;
    return std::make_unique<CdAudioDevice>(std::move(drive), toc, std::move(player));
}

} // namespace

const DeviceKind CD_AUDIO_KIND = {"cdaudio", takesCdAudio, openCdAudio};

} // namespace mci
