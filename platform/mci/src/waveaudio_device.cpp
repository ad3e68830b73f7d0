// The waveform-audio device: a file that FFmpeg decodes, played through the
// PCM player. Its format items answer with the decoded format (16-bit PCM
// at the file's rate), since that is what reaches the wave output.
#include <array>

#include "platform/mci/src/mci_device.h"
#include "platform/mci/src/pcm_device.h"
#include "platform/wave/decoded_file.h"

namespace mci {
namespace {

// Audio files by extension; FFmpeg reads the contents whatever the name.
constexpr std::array<const char *, 24> EXTENSIONS = {
    "wav",  "mp3", "mp2", "flac", "ogg", "oga", "opus", "m4a", "aac", "wma", "aif", "aiff",
    "aifc", "caf", "wv",  "ape",  "mka", "ac3", "dts",  "au",  "snd", "amr", "mpc", "tta",
};

class DecodedSource final : public PcmSource {
  public:
    explicit DecodedSource(std::unique_ptr<wave::DecodedFile> file) : file_(std::move(file)) {}
    PcmFormat format() const override
    {
        const wave::DecodedFormat f = file_->format();
        return {f.rate, f.channels};
    }
    uint64_t lengthFrames() const override { return file_->lengthFrames(); }
    bool seekFrame(uint64_t frame) override { return file_->seekFrame(frame); }
    int64_t read(int16_t *out, size_t frames) override { return file_->read(out, frames); }

  private:
    std::unique_ptr<wave::DecodedFile> file_;
};

class WaveAudioDevice final : public FileDevice {
  public:
    using FileDevice::FileDevice;
    DWORD deviceType() const override { return MCI_DEVTYPE_WAVEFORM_AUDIO; }

  protected:
    // The format items answer with the decoded format that reaches the wave
    // output, and MCI_WAVE_OUTPUT with the device it plays on.
    MCIERROR ownStatus(DWORD item, DWORD *answer) override
    {
        const PcmFormat f = player().format();
        const DWORD blockAlign = f.channels * 2u;
        switch (item) {
        case MCI_WAVE_STATUS_FORMATTAG:
            *answer = 1; // PCM
            return 0;
        case MCI_WAVE_STATUS_CHANNELS:
            *answer = f.channels;
            return 0;
        case MCI_WAVE_STATUS_SAMPLESPERSEC:
            *answer = f.samplesPerSec;
            return 0;
        case MCI_WAVE_STATUS_AVGBYTESPERSEC:
            *answer = f.samplesPerSec * blockAlign;
            return 0;
        case MCI_WAVE_STATUS_BLOCKALIGN:
            *answer = blockAlign;
            return 0;
        case MCI_WAVE_STATUS_BITSPERSAMPLE:
            *answer = 16;
            return 0;
        case MCI_WAVE_OUTPUT:
            *answer = static_cast<DWORD>(player().outputDevice());
            return 0;
        default:
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }
};

bool takes(const OpenRequest &request)
{
    return takesFileOrType(request, MCI_DEVTYPE_WAVEFORM_AUDIO, EXTENSIONS);
}

std::unique_ptr<Device> open(const OpenRequest &request, MCIERROR *error)
{
    if (request.element.empty()) {
        // Without a file there is nothing to play.
        *error = MCIERR_MISSING_PARAMETER;
        return nullptr;
    }
    const std::string path(request.element);
    wave::DecodeError why = wave::DecodeError::None;
    std::unique_ptr<wave::DecodedFile> file = wave::openDecodedFile(path.c_str(), &why);
    if (!file) {
        switch (why) {
        case wave::DecodeError::NotFound:
            *error = MCIERR_FILE_NOT_FOUND;
            break;
        case wave::DecodeError::NoCodecs:
            *error = MCIERR_CANNOT_LOAD_DRIVER;
            break;
        default:
            *error = MCIERR_INVALID_FILE;
            break;
        }
        return nullptr;
    }
    std::unique_ptr<PcmPlayer> player =
        PcmPlayer::open(std::make_unique<DecodedSource>(std::move(file)), error);
    if (!player)
        return nullptr;
    return std::make_unique<WaveAudioDevice>(std::move(player));
}

} // namespace

const DeviceKind WAVEAUDIO_KIND = {"waveaudio", takes, open};

} // namespace mci
