#include "platform/mci/src/midi_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/regular_file.h"
#include "platform/mci/src/midi_file.h"

namespace mci {

namespace {

constexpr uint32_t SYNTH_RATE = 44100;
constexpr uint16_t SYNTH_CHANNELS = 2;
// FluidSynth's own default (0.2) leaves a General MIDI piece some 14 dB
// below a wave file at full scale; 0.6 brings a full arrangement close to
// it and still leaves headroom for its loudest chords.
constexpr double SYNTH_GAIN = 0.6;
// The synthesizer renders in blocks of this many frames, and the file's
// events are sent between them. Rendering whole blocks only keeps no half
// block of old sound inside the synthesizer across a seek.
constexpr size_t SYNTH_BLOCK_FRAMES = 64;
// MIDI files are small; anything this large is not one, and reading it
// whole would only waste memory.
constexpr size_t MAX_MIDI_FILE_BYTES = 64u << 20;
constexpr uint16_t FULL_LEVEL = 0xFFFF;

// The usual places of a General MIDI SoundFont: Debian's alternative first
// (whatever SoundFont package the system prefers), then the files of the
// packages themselves, then the names other distributions use.
constexpr const char *SYSTEM_SOUNDFONTS[] = {
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   "/usr/share/soundfonts/default.sf2",
    "/usr/share/soundfonts/FluidR3_GM.sf2",
};
constexpr const char *SOUNDFONT_ENVIRONMENT = "LUMETA_SOUNDFONT";

// The one the program names (mciSetSoundFont).
std::string &configuredSoundFont()
{
    static std::string path;
    return path;
}

// Left level in the low half, right in the high half.
std::atomic<uint32_t> synthLevelPair{0xFFFFFFFFu};

void ignoreFluidLog(int, const char *, void *) {}

// FluidSynth writes its complaints about a broken file or SoundFont to the
// terminal; the MCI error already says what went wrong.
void quietFluidSynth()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, ignoreFluidLog, nullptr);
    });
}

bool isRegularFile(const std::string &path)
{
    const int fd = openRegularFile(path.c_str());
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string expandHome(std::string path)
{
    if (path.rfind("~/", 0) == 0) {
        const char *home = std::getenv("HOME");
        if (home && home[0])
            return std::string(home) + path.substr(1);
    }
    return path;
}

// The file's events are played by the source itself, between the blocks it
// has the synthesizer render: an event sounds from the first block that
// starts at or after its frame. FluidSynth's own player is not used: it keeps
// some fifty bytes for every event (sixteen times the size of a note in the
// file) and reads the whole file again at every seek.
class MidiSource final : public PcmSource {
  public:
    MidiSource(MidiEvents events, uint64_t lengthFrames)
        : events_(std::move(events)), lengthFrames_(lengthFrames)
    {
    }

    ~MidiSource() override
    {
        if (synth_)
            delete_fluid_synth(synth_);
        if (settings_)
            delete_fluid_settings(settings_);
    }

    // Builds the synthesizer with the SoundFont.
    MCIERROR start(const std::string &soundFont)
    {
        quietFluidSynth();
        settings_ = new_fluid_settings();
        if (!settings_)
            return MCIERR_OUT_OF_MEMORY;
        fluid_settings_setnum(settings_, "synth.sample-rate", SYNTH_RATE);
        fluid_settings_setnum(settings_, "synth.gain", SYNTH_GAIN);
        // Locking the SoundFont's samples in memory needs a privilege an
        // ordinary user lacks and buys nothing when rendering ahead.
        fluid_settings_setint(settings_, "synth.lock-memory", 0);
        synth_ = new_fluid_synth(settings_);
        if (!synth_)
            return MCIERR_OUT_OF_MEMORY;
        // The check of the file's kind first: FluidSynth's loaders complain
        // loudly about a file that is no SoundFont at all. FluidSynth opens
        // the file itself, so it gets only the name of a regular file: a
        // FIFO by that name would hold its open for good.
        if (soundFont.empty() || !isRegularFile(soundFont) ||
            !fluid_is_soundfont(soundFont.c_str()) ||
            fluid_synth_sfload(synth_, soundFont.c_str(), 1) == FLUID_FAILED)
            return MCIERR_SEQ_NOMIDIPRESENT;
        return seekFrame(0) ? 0 : MCIERR_INVALID_FILE;
    }

    PcmFormat format() const override { return PcmFormat{SYNTH_RATE, SYNTH_CHANNELS}; }
    uint64_t lengthFrames() const override { return lengthFrames_; }

    // The synthesizer is reset, so no note, controller or program change
    // from where the play was survives; then every event before the frame
    // but the notes is sent again, so the programs, controllers and bends
    // set before it still hold. The notes from the frame on play as in a
    // straight play.
    bool seekFrame(uint64_t frame) override
    {
        frame = std::min(frame, lengthFrames_);
        position_ = frame;
        clock_ = frame;
        blockLeft_ = 0;
        // The voices fade out for a few frames to avoid a click; that fade
        // goes into one block that is dropped.
        int16_t dropped[SYNTH_BLOCK_FRAMES * SYNTH_CHANNELS];
        fluid_synth_system_reset(synth_);
        fluid_synth_all_sounds_off(synth_, -1);
        if (!renderSynth(dropped, SYNTH_BLOCK_FRAMES))
            return false;
        const std::vector<MidiEvent> &events = events_.events;
        next_ = 0;
        for (; next_ < events.size() && events[next_].frame < frame; ++next_) {
            const uint8_t kind = events[next_].status & 0xF0;
            if (kind != NOTE_OFF && kind != NOTE_ON)
                send(events[next_]);
        }
        return true;
    }

    int64_t read(int16_t *out, size_t frames) override
    {
        const size_t wanted = size_t(std::min<uint64_t>(frames, lengthFrames_ - position_));
        size_t done = 0;
        while (done < wanted) {
            int16_t *to = out + done * SYNTH_CHANNELS;
            const size_t rest = wanted - done;
            size_t n;
            if (blockLeft_ > 0) {
                n = std::min(rest, blockLeft_);
                const size_t from = SYNTH_BLOCK_FRAMES - blockLeft_;
                std::memcpy(to, block_ + from * SYNTH_CHANNELS,
                            n * SYNTH_CHANNELS * sizeof(int16_t));
                blockLeft_ -= n;
            } else if (rest >= SYNTH_BLOCK_FRAMES) {
                n = rest - rest % SYNTH_BLOCK_FRAMES;
                if (!playBlocks(to, n))
                    return -1;
            } else {
                if (!playBlocks(block_, SYNTH_BLOCK_FRAMES))
                    return -1;
                blockLeft_ = SYNTH_BLOCK_FRAMES;
                continue;
            }
            done += n;
        }
        applyLevels(out, wanted);
        position_ += wanted;
        return int64_t(wanted);
    }

  private:
    static constexpr uint8_t NOTE_OFF = 0x80;
    static constexpr uint8_t NOTE_ON = 0x90;

    void send(const MidiEvent &e)
    {
        const int channel = e.status & 0x0F;
        switch (e.status & 0xF0) {
        case NOTE_OFF:
            fluid_synth_noteoff(synth_, channel, e.data1);
            break;
        case NOTE_ON: // a velocity of 0 is a note off
            fluid_synth_noteon(synth_, channel, e.data1, e.data2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth_, channel, e.data1, e.data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth_, channel, e.data1, e.data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth_, channel, e.data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth_, channel, e.data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth_, channel, e.data1 | (e.data2 << 7));
            break;
        default: {
            const MidiEvents::Range &r = events_.sysex[e.sysex];
            fluid_synth_sysex(synth_, reinterpret_cast<const char *>(&events_.sysexBytes[r.offset]),
                              int(r.length), nullptr, nullptr, nullptr, 0);
            break;
        }
        }
    }

    // Renders frames (whole blocks) from the clock on, sending each event
    // before the first block that starts at or after its frame. Blocks
    // with no event due between them are rendered in one go.
    bool playBlocks(int16_t *out, size_t frames)
    {
        const std::vector<MidiEvent> &events = events_.events;
        while (frames > 0) {
            for (; next_ < events.size() && events[next_].frame <= clock_; ++next_)
                send(events[next_]);
            size_t n = frames;
            if (next_ < events.size()) {
                const uint64_t ahead = events[next_].frame - clock_;
                const uint64_t blocks = (ahead + SYNTH_BLOCK_FRAMES - 1) / SYNTH_BLOCK_FRAMES;
                n = size_t(std::min<uint64_t>(n, blocks * SYNTH_BLOCK_FRAMES));
            }
            if (!renderSynth(out, n))
                return false;
            out += n * SYNTH_CHANNELS;
            frames -= n;
            clock_ += n;
        }
        return true;
    }

    // frames is a whole number of blocks. Rendered in floating point and
    // rounded here rather than by FluidSynth's 16-bit output, which adds
    // dither noise: silence stays exactly 0 and a piece sounds the same
    // each time it is played.
    bool renderSynth(int16_t *out, size_t frames)
    {
        if (floats_.size() < frames * SYNTH_CHANNELS)
            floats_.resize(frames * SYNTH_CHANNELS);
        float *f = floats_.data();
        if (fluid_synth_write_float(synth_, int(frames), f, 0, SYNTH_CHANNELS, f, 1,
                                    SYNTH_CHANNELS) != FLUID_OK)
            return false;
        for (size_t i = 0; i < frames * SYNTH_CHANNELS; ++i) {
            const float scaled = std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f);
            out[i] = int16_t(std::lrintf(scaled));
        }
        return true;
    }

    static void applyLevels(int16_t *samples, size_t frames)
    {
        const uint32_t pair = synthLevelPair.load(std::memory_order_relaxed);
        const int32_t left = int32_t(pair & 0xFFFF);
        const int32_t right = int32_t(pair >> 16);
        if (left == FULL_LEVEL && right == FULL_LEVEL)
            return;
        for (size_t i = 0; i < frames; ++i) {
            samples[2 * i] = int16_t(samples[2 * i] * left / FULL_LEVEL);
            samples[2 * i + 1] = int16_t(samples[2 * i + 1] * right / FULL_LEVEL);
        }
    }

    MidiEvents events_;
    uint64_t lengthFrames_;
    uint64_t position_ = 0; // the next frame read() hands out
    uint64_t clock_ = 0;    // the next frame the synthesizer renders
    size_t next_ = 0;       // the first event not sent yet
    fluid_settings_t *settings_ = nullptr;
    fluid_synth_t *synth_ = nullptr;
    int16_t block_[SYNTH_BLOCK_FRAMES * SYNTH_CHANNELS] = {};
    size_t blockLeft_ = 0;
    std::vector<float> floats_;
};

} // namespace

std::string findSoundFont()
{
    const char *named = std::getenv(SOUNDFONT_ENVIRONMENT);
    if (named && named[0])
        return expandHome(named);
    if (!configuredSoundFont().empty())
        return expandHome(configuredSoundFont());
    for (const char *path : SYSTEM_SOUNDFONTS) {
        if (::access(path, R_OK) == 0)
            return path;
    }
    return {};
}

std::unique_ptr<PcmSource> openMidiSourceFromBytes(std::span<const uint8_t> bytes,
                                                   const std::string &soundFont, MCIERROR *error)
{
    const std::span<const uint8_t> smf = unwrapMidiFile(bytes);
    const std::optional<MidiFileInfo> info = parseMidiFile(smf);
    if (!info) {
        *error = MCIERR_INVALID_FILE;
        return nullptr;
    }
    const TempoMap map(*info, SYNTH_RATE);
    auto source =
        std::make_unique<MidiSource>(mergeMidiEvents(smf, *info, map), map.lengthFrames());
    *error = source->start(soundFont);
    if (*error != 0)
        return nullptr;
    return source;
}

std::unique_ptr<PcmSource> openMidiSource(std::string_view path, MCIERROR *error)
{
    // Read here and handed to FluidSynth as bytes, which opens nothing
    // itself: a FIFO or a device by a song's name is refused at once.
    const std::string name(path);
    const int fd = openRegularFile(name.c_str());
    if (fd < 0) {
        // Missing, or a folder, a device, a file we may not read.
        *error = errno == ENOENT || errno == ENOTDIR ? MCIERR_FILE_NOT_FOUND : MCIERR_INVALID_FILE;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    // Read once into a block of its own size: the events are merged from it.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(size_t(std::min<off_t>(st.st_size, off_t(MAX_MIDI_FILE_BYTES) + 1)));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > MAX_MIDI_FILE_BYTES) {
            ::close(fd);
            *error = MCIERR_INVALID_FILE;
            return nullptr;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return openMidiSourceFromBytes(bytes, findSoundFont(), error);
}

void setSynthLevels(uint16_t left, uint16_t right)
{
    synthLevelPair.store(uint32_t(left) | (uint32_t(right) << 16), std::memory_order_relaxed);
}

void synthLevels(uint16_t *left, uint16_t *right)
{
    const uint32_t pair = synthLevelPair.load(std::memory_order_relaxed);
    *left = uint16_t(pair & 0xFFFF);
    *right = uint16_t(pair >> 16);
}

} // namespace mci

void mciSetSoundFont(const char *path)
{
    mci::configuredSoundFont() = path ? path : "";
}
