// The sequencer: a MIDI file played by the synthesizer (midi_source.h)
// through the PCM player, so it reaches the same sound server as the wave
// engine and the other devices.
#include <algorithm>
#include <array>

#include "platform/mci/src/mci_device.h"
#include "platform/mci/src/midi_source.h"
#include "platform/mci/src/pcm_device.h"

namespace mci {
namespace {

// Standard MIDI files, RIFF RMID files, and karaoke files (standard MIDI
// files with the lyrics in text events, which the synthesizer ignores).
constexpr std::array<const char *, 4> EXTENSIONS = {"mid", "midi", "rmi", "kar"};

class SequencerDevice final : public Device {
  public:
    explicit SequencerDevice(std::unique_ptr<PcmPlayer> player) : player_(std::move(player)) {}

    DWORD deviceType() const override { return MCI_DEVTYPE_SEQUENCER; }

    MCIERROR capability(DWORD item, DWORD *answer) override
    {
        switch (item) {
        case MCI_GETDEVCAPS_CAN_PLAY:
        case MCI_GETDEVCAPS_HAS_AUDIO:
        case MCI_GETDEVCAPS_USES_FILES:
            *answer = TRUE;
            return 0;
        case MCI_GETDEVCAPS_CAN_RECORD:
        case MCI_GETDEVCAPS_HAS_VIDEO:
        case MCI_GETDEVCAPS_CAN_EJECT:
            *answer = FALSE;
            return 0;
        default:
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }

    MCIERROR play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                  PlayEnded ended) override
    {
        return player_->play(from, to, playId, ended);
    }
    MCIERROR stop() override { return player_->stop(); }
    MCIERROR seek(DWORD to) override { return player_->seek(to); }

    MCIERROR status(DWORD item, std::optional<DWORD> track, bool start, DWORD *answer) override
    {
        // A MIDI file plays as one track, whatever tracks it has inside.
        if (track && *track != 1)
            return MCIERR_OUTOFRANGE;
        switch (item) {
        case MCI_STATUS_NUMBER_OF_TRACKS:
        case MCI_STATUS_CURRENT_TRACK:
            *answer = 1;
            return 0;
        case MCI_STATUS_POSITION:
            if (track) {
                *answer = 0; // the track's start
                return 0;
            }
            break;
        default:
            break;
        }
        return player_->status(item, start, answer);
    }

  private:
    std::unique_ptr<PcmPlayer> player_;
};

bool takes(const OpenRequest &request)
{
    if (request.element.empty())
        return request.deviceType == MCI_DEVTYPE_SEQUENCER;
    const std::string ext = lowerExtension(request.element);
    return std::any_of(EXTENSIONS.begin(), EXTENSIONS.end(),
                       [&](const char *e) { return ext == e; });
}

std::unique_ptr<Device> open(const OpenRequest &request, MCIERROR *error)
{
    if (request.element.empty()) {
        // Without a file there is nothing to play.
        *error = MCIERR_MISSING_PARAMETER;
        return nullptr;
    }
    std::unique_ptr<PcmSource> source = openMidiSource(request.element, error);
    if (!source)
        return nullptr;
    std::unique_ptr<PcmPlayer> player = PcmPlayer::open(std::move(source), error);
    if (!player)
        return nullptr;
    return std::make_unique<SequencerDevice>(std::move(player));
}

} // namespace

const DeviceKind SEQUENCER_KIND = {"sequencer", takes, open};

} // namespace mci
