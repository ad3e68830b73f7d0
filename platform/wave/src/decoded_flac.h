// Whole FLAC files read without the codec module (see decoded_flac.cpp).
#pragma once

#include <memory>

#include "platform/wave/decoded_file.h"

namespace wave {

// Opens a file through the codec module; the FLAC reader hands a damaged
// file over to it.
using OpenFallback = std::unique_ptr<DecodedFile> (*)(const char *path, DecodeError *error);

// The file, when it is a plain FLAC file this reader plays whole (16-bit,
// mono or stereo, its stated length holding to the end); null otherwise,
// for the codec module to try.
std::unique_ptr<DecodedFile> openFlacFile(const char *path, OpenFallback fallback);

} // namespace wave
