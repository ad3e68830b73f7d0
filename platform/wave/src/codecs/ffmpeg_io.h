// FFmpeg reading a file through a descriptor of Lumeta's own.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace wave {

// avformat_open_input for a file Lumeta opened and checked itself
// (openRegularFile): FFmpeg's own open would wait for ever on a FIFO, and a
// name looked at first could be swapped for one before FFmpeg opened it.
// The name still goes to FFmpeg, whose probe takes a hint from the
// extension. 0, or a negative AVERROR with *format left null; the reader
// belongs to *format, and closeInput frees both.
int openInput(AVFormatContext **format, const char *path);
void closeInput(AVFormatContext **format);

} // namespace wave
