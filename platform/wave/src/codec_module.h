// The contract between the wave output front end and the codec module, a
// shared object loaded only when a compressed format is first met: PCM files,
// the common case, never map FFmpeg's libraries, which keeps start-up fast
// and the program small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wave {

// The published fields of a `fmt ` chunk, with the extensible form resolved
// to its plain tag, and the bytes after them that decoders need.
struct RawFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t avgBytes = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    std::span<const uint8_t> extra;
};

// Output sample widths a decoder produces (see SampleFormat).
enum class CodecSample : uint8_t { U8, S16, S32, F32 };

// A whole file decoded to interleaved 16-bit PCM, frames counted from the
// first sample meant to be heard.
struct FileInfo {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint64_t frames = 0;
    char codecName[64] = {}; // the decoder's descriptive name
};

struct CodecApi {
    // True when a decoder exists for the format and accepts it; sample is
    // what it will produce.
    bool (*probe)(const RawFormat &f, CodecSample *sample);
    // An opaque decoder, or null.
    void *(*open)(const RawFormat &f);
    // Appends interleaved PCM for whole blocks of input; false on an error
    // (what decoded stays).
    bool (*decode)(void *decoder, const uint8_t *bytes, size_t size, std::vector<uint8_t> *out);
    void (*reset)(void *decoder);
    void (*close)(void *decoder);

    // Whole files (platform/wave/decoded_file.h): an opaque file, or null
    // with *invalid set when the file opened but holds nothing that decodes
    // (false when it could not be opened at all).
    void *(*openFile)(const char *path, FileInfo *info, bool *invalid);
    bool (*seekFile)(void *file, uint64_t frame);
    int64_t (*readFile)(void *file, int16_t *out, size_t frames);
    void (*closeFile)(void *file);
};

} // namespace wave

// The one symbol the module exports.
extern "C" const wave::CodecApi *lumetaCodecApi();
