// The buffered reader behind the mmio calls. Positions are kept in 64 bits,
// so chunk sizes from a hostile file cannot wrap an offset and a file of up
// to 4 GiB can be read to its end; chunk offsets keep their 32-bit fields.
#include "platform/files/mmio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/bytes.h"
#include "platform/core/regular_file.h"

struct MmioFile {
    int fd = -1;                  // file source, or -1
    const uint8_t *mem = nullptr; // memory source
    uint64_t memSize = 0;
    std::vector<uint8_t> buffer; // its size is the buffer size (cchBuffer)
    uint64_t bufferStart = 0;    // source offset of buffer[0]
    uint64_t bufferFill = 0;     // valid bytes in buffer
    uint64_t position = 0;       // logical read position
};

namespace {

constexpr uint64_t MMIO_MAX_POSITION = std::numeric_limits<int64_t>::max();
// The largest offset a chunk's contents can start at and be told in its
// 32-bit dwDataOffset.
constexpr uint64_t MMIO_MAX_CHUNK_OFFSET = std::numeric_limits<uint32_t>::max();
constexpr uint32_t MMIO_CHUNK_HEADER = 8;
constexpr uint32_t MMIO_FORM_TYPE = 4;

// How many bytes of the source may be read right now. A file that was
// deleted or cut shorter while open reads as ending there: playback of a
// vanished file then ends with a read error instead of going on with
// whatever the reader still holds, which would be a recording that no longer
// exists. Returns false when the file's state cannot be read.
bool sourceLimit(const MmioFile &f, uint64_t *limit)
{
    if (f.fd < 0) {
        *limit = f.memSize;
        return true;
    }
    struct stat st {};
    if (fstat(f.fd, &st) != 0)
        return false;
    *limit = st.st_nlink == 0 ? 0 : static_cast<uint64_t>(st.st_size);
    return true;
}

// Reads up to count bytes at offset, stopping at limit. -1 on error.
int64_t sourceRead(const MmioFile &f, uint64_t offset, uint8_t *dst, uint64_t count, uint64_t limit)
{
    if (offset >= limit)
        return 0;
    count = std::min(count, limit - offset);
    if (f.fd < 0) {
        std::memcpy(dst, f.mem + offset, count);
        return static_cast<int64_t>(count);
    }
    uint64_t done = 0;
    while (done < count) {
        ssize_t n = pread(f.fd, dst + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool allocateBuffer(MmioFile *f, uint64_t size)
{
    try {
        std::vector<uint8_t> fresh(size);
        f->buffer.swap(fresh);
    } catch (const std::bad_alloc &) {
        return false;
    }
    f->bufferStart = 0;
    f->bufferFill = 0;
    return true;
}

HMMIO makeHandle(int fd, std::span<const uint8_t> bytes, const MMIOINFO *info)
{
    auto *f = new (std::nothrow) MmioFile;
    if (!f)
        return nullptr;
    f->fd = fd;
    f->mem = bytes.data();
    f->memSize = bytes.size();
    uint32_t size = info && info->cchBuffer ? info->cchBuffer : MMIO_DEFAULTBUFFER;
    if (!allocateBuffer(f, size)) {
        delete f;
        return nullptr;
    }
    return f;
}

bool wantsWriting(DWORD flags)
{
    // The write and read-write modes live in the two lowest bits.
    return (flags & 0x3) != 0;
}

} // namespace

HMMIO mmioOpen(const char *path, MMIOINFO *info, DWORD flags)
{
    if (!path || wantsWriting(flags))
        return nullptr;
    // MMIO_DENYWRITE cannot be enforced on this system; the shrink check in
    // sourceLimit covers the harm a writer could do. A FIFO or a device is
    // refused without waiting on it.
    int fd = openRegularFile(path);
    if (fd < 0)
        return nullptr;
    HMMIO h = makeHandle(fd, {}, info);
    if (!h)
        close(fd);
    return h;
}

HMMIO mmioOpenMemory(std::span<const uint8_t> bytes, DWORD flags)
{
    if (wantsWriting(flags))
        return nullptr;
    return makeHandle(-1, bytes, nullptr);
}

MMRESULT mmioClose(HMMIO h, UINT flags)
{
    if (!h)
        return MMIOERR_INVALIDPARAM;
    int fd = h->fd;
    delete h;
    if (fd >= 0 && close(fd) != 0 && errno != EINTR)
        return MMIOERR_CANNOTCLOSE;
    return MMSYSERR_NOERROR;
}

int32_t mmioRead(HMMIO h, void *buffer, int32_t count)
{
    if (!h || count < 0 || (!buffer && count > 0))
        return -1;
    uint64_t limit = 0;
    if (!sourceLimit(*h, &limit))
        return -1;
    auto *dst = static_cast<uint8_t *>(buffer);
    uint64_t wanted = static_cast<uint64_t>(count);
    uint64_t done = 0;
    while (done < wanted && h->position < limit) {
        uint64_t bufferEnd = std::min(h->bufferStart + h->bufferFill, limit);
        if (h->position >= h->bufferStart && h->position < bufferEnd) {
            uint64_t n = std::min(wanted - done, bufferEnd - h->position);
            std::memcpy(dst + done, h->buffer.data() + (h->position - h->bufferStart), n);
            done += n;
            h->position += n;
            continue;
        }
        uint64_t rest = wanted - done;
        if (rest >= h->buffer.size()) {
            // A read as large as the buffer gains nothing from going through it.
            int64_t n = sourceRead(*h, h->position, dst + done, rest, limit);
            if (n < 0)
                return done > 0 ? static_cast<int32_t>(done) : -1;
            done += static_cast<uint64_t>(n);
            h->position += static_cast<uint64_t>(n);
            break;
        }
        int64_t n = sourceRead(*h, h->position, h->buffer.data(), h->buffer.size(), limit);
        if (n <= 0) {
            h->bufferFill = 0;
            if (n < 0 && done == 0)
                return -1;
            break;
        }
        h->bufferStart = h->position;
        h->bufferFill = static_cast<uint64_t>(n);
    }
    return static_cast<int32_t>(done);
}

int64_t mmioSeek(HMMIO h, int64_t offset, int origin)
{
    if (!h)
        return -1;
    int64_t base = 0;
    switch (origin) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = static_cast<int64_t>(h->position);
        break;
    case SEEK_END: {
        uint64_t limit = 0;
        if (!sourceLimit(*h, &limit))
            return -1;
        base = static_cast<int64_t>(limit);
        break;
    }
    default:
        return -1;
    }
    // base is a file size or position, far from the limits, but offset is
    // the caller's: the sum must not overflow.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) ||
        (offset < 0 && base + offset < 0))
        return -1;
    const int64_t target = base + offset;
    h->position = static_cast<uint64_t>(target);
    return target;
}

MMRESULT mmioGetInfo(HMMIO h, MMIOINFO *info, UINT flags)
{
    if (!h || !info)
        return MMIOERR_INVALIDPARAM;
    info->dwFlags = 0;
    info->cchBuffer = static_cast<uint32_t>(h->buffer.size());
    return MMSYSERR_NOERROR;
}

MMRESULT mmioSetBuffer(HMMIO h, char *buffer, int32_t size, UINT flags)
{
    if (!h)
        return MMIOERR_INVALIDPARAM;
    if (buffer || size < 0)
        return MMIOERR_INVALIDPARAM;
    if (!allocateBuffer(h, static_cast<uint64_t>(size)))
        return MMIOERR_OUTOFMEMORY;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO *ck, const MMCKINFO *parent, UINT flags)
{
    if (!h || !ck)
        return MMIOERR_INVALIDPARAM;
    const FOURCC wantedId = ck->ckid;
    const FOURCC wantedType = ck->fccType;
    const uint64_t parentEnd = parent ? uint64_t{parent->dwDataOffset} + parent->cksize
                                      : std::numeric_limits<uint64_t>::max();
    uint64_t at = h->position;
    for (;;) {
        if (at + MMIO_CHUNK_HEADER > parentEnd || at + MMIO_CHUNK_HEADER > MMIO_MAX_CHUNK_OFFSET)
            return MMIOERR_CHUNKNOTFOUND;
        h->position = at;
        uint8_t header[MMIO_CHUNK_HEADER];
        if (mmioRead(h, header, MMIO_CHUNK_HEADER) != static_cast<int32_t>(MMIO_CHUNK_HEADER))
            return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO found;
        std::memcpy(&found.ckid, header, 4);
        found.cksize = readLe32(header + 4);
        found.dwDataOffset = static_cast<DWORD>(at + MMIO_CHUNK_HEADER);
        const uint64_t contents = found.dwDataOffset;
        const bool isForm = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
        // The form type belongs to the chunk's contents; a chunk too small to
        // hold one has none, and it is not read from beyond the parent.
        bool typed = false;
        if (isForm && found.cksize >= MMIO_FORM_TYPE && contents + MMIO_FORM_TYPE <= parentEnd) {
            uint8_t type[MMIO_FORM_TYPE];
            if (mmioRead(h, type, MMIO_FORM_TYPE) != static_cast<int32_t>(MMIO_FORM_TYPE))
                return MMIOERR_CHUNKNOTFOUND;
            std::memcpy(&found.fccType, type, 4);
            typed = true;
        }
        bool match = false;
        switch (flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) {
        case MMIO_FINDCHUNK:
            match = found.ckid == wantedId;
            break;
        case MMIO_FINDRIFF:
            match = found.ckid == FOURCC_RIFF && typed && found.fccType == wantedType;
            break;
        case MMIO_FINDLIST:
            match = found.ckid == FOURCC_LIST && typed && found.fccType == wantedType;
            break;
        default:
            match = true;
            break;
        }
        if (match) {
            *ck = found;
            h->position = contents + (typed ? MMIO_FORM_TYPE : 0);
            return MMSYSERR_NOERROR;
        }
        at = contents + found.cksize + (found.cksize & 1);
    }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO *ck, UINT flags)
{
    if (!h || !ck)
        return MMIOERR_INVALIDPARAM;
    uint64_t end = uint64_t{ck->dwDataOffset} + ck->cksize + (ck->cksize & 1);
    if (end > MMIO_MAX_POSITION)
        return MMIOERR_CANNOTSEEK;
    h->position = end;
    return MMSYSERR_NOERROR;
}
