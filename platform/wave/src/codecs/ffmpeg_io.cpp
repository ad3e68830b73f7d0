#include "platform/wave/src/codecs/ffmpeg_io.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/regular_file.h"

namespace wave {
namespace {

// FFmpeg's own file reader uses this size too.
constexpr int IO_BUFFER_SIZE = 32768;

struct Source {
    int fd = -1;
};

int readSource(void *opaque, uint8_t *buffer, int size)
{
    const int fd = static_cast<Source *>(opaque)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
}

int64_t seekSource(void *opaque, int64_t offset, int whence)
{
    const int fd = static_cast<Source *>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// A file Lumeta opens is one sound. Some formats name others to be read
// with it (a playlist, a list of files to join, an image sequence), and a
// file of any name is probed for them: a song could then make the player
// fetch an address on the network, or read files it was never given.
// Nothing but the file itself is opened.
int refuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

void freeReader(AVIOContext **io)
{
    if (!*io)
        return;
    auto *source = static_cast<Source *>((*io)->opaque);
    ::close(source->fd);
    delete source;
    // FFmpeg may have replaced the buffer it was given.
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

} // namespace

int openInput(AVFormatContext **format, const char *path)
{
    *format = nullptr;
    const int fd = openRegularFile(path);
    if (fd < 0)
        return AVERROR(errno);
    auto *source = new Source{fd};
    auto *buffer = static_cast<uint8_t *>(av_malloc(IO_BUFFER_SIZE));
    AVIOContext *io = buffer ? avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, source, readSource,
                                                  nullptr, seekSource)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        ::close(fd);
        delete source;
        return AVERROR(ENOMEM);
    }
    AVFormatContext *f = avformat_alloc_context();
    if (!f) {
        freeReader(&io);
        return AVERROR(ENOMEM);
    }
    f->pb = io;
    f->io_open = refuseNestedOpen;
    // On a failure FFmpeg frees the context, but never a reader of ours.
    const int r = avformat_open_input(&f, path, nullptr, nullptr);
    if (r < 0) {
        freeReader(&io);
        return r;
    }
    *format = f;
    return 0;
}

void closeInput(AVFormatContext **format)
{
    if (!*format)
        return;
    AVIOContext *io = (*format)->pb;
    avformat_close_input(format);
    freeReader(&io);
}

} // namespace wave
