// The sequencer: a MIDI file played by the synthesizer (midi_source.h)
// through the PCM player, so it reaches the same sound server as the wave
// engine and the other devices.
#include <array>

#include "platform/mci/src/mci_device.h"
#include "platform/mci/src/midi_source.h"
#include "platform/mci/src/pcm_device.h"

namespace mci {
namespace {

// Standard MIDI files, RIFF RMID files, and karaoke files (standard MIDI
// files with the lyrics in text events, which the synthesizer ignores).
constexpr std::array<const char *, 4> EXTENSIONS = {"mid", "midi", "rmi", "kar"};

class SequencerDevice final : public FileDevice {
  public:
    using FileDevice::FileDevice;
    DWORD deviceType() const override { return MCI_DEVTYPE_SEQUENCER; }
};

bool takes(const OpenRequest &request)
{
    return takesFileOrType(request, MCI_DEVTYPE_SEQUENCER, EXTENSIONS);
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
