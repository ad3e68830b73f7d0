// A whole audio file decoded to 16-bit PCM: every format FFmpeg opens (MP3,
// FLAC, Ogg Vorbis, Opus, AAC, WMA, AIFF, WAV, ...), through the codec module
// loaded on first use. Positions are exact frames: frame 0 is the first
// sample the file is meant to play (an encoder's delay is not counted), the
// length ends at its last one (the padding of the last packet is not
// counted), and a seek lands on the frame asked for, whatever the codec's
// packet boundaries.
//
// Threads: one file is used by one thread at a time; different files may be
// used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wave {

struct DecodedFormat {
    uint32_t rate = 0;
    uint16_t channels = 0; // at most 2: more are mixed down to stereo
};

enum class DecodeError { None, NotFound, Invalid, NoCodecs };

class DecodedFile {
  public:
    virtual ~DecodedFile() = default;
    virtual DecodedFormat format() const = 0;
    virtual uint64_t lengthFrames() const = 0;
    // What the file is coded in, for people ("FLAC (Free Lossless Audio
    // Codec)"); never null.
    virtual const char *codecName() const = 0;
    // False when the file cannot be read there (the file is then broken);
    // a frame past the end moves to the end.
    [[nodiscard]] virtual bool seekFrame(uint64_t frame) = 0;
    // Interleaved frames from the position on: how many were written, 0 at
    // the end, -1 when the file can no longer be read. Exactly
    // lengthFrames() frames come from a read from frame 0 to the end.
    virtual int64_t read(int16_t *out, size_t frames) = 0;
};

// Opens and checks the file: it must name an audio stream that decodes.
// Null with *error set otherwise (NotFound for a file that does not exist,
// Invalid for one that cannot be decoded or holds no sound, NoCodecs when
// the codec module is missing).
std::unique_ptr<DecodedFile> openDecodedFile(const char *path, DecodeError *error);

} // namespace wave
