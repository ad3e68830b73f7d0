// Whole FLAC and MP3 files read without the codec module (decoded_flac.cpp,
// decoded_mp3.cpp).
#pragma once

#include <memory>

#include "platform/wave/decoded_file.h"

namespace wave {

// Opens a file through the codec module; these readers hand a file that
// fails while it plays over to it.
using OpenFallback = std::unique_ptr<DecodedFile> (*)(const char *path, DecodeError *error);

// The file, when it is a plain FLAC file this reader plays whole (16-bit,
// mono or stereo, its stated length holding to the end); null otherwise,
// for the codec module to try.
std::unique_ptr<DecodedFile> openFlacFile(const char *path, OpenFallback fallback);

// The same for a plain MP3 file (Layer III frames of one format from the
// start to the end, nothing between them).
std::unique_ptr<DecodedFile> openMp3File(const char *path, OpenFallback fallback);

} // namespace wave
