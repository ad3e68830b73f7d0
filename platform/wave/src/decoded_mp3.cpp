// MP3 files through libmpg123, which the program has mapped already (the
// sequencer's sound-file library reads MP3 with it): a first MP3 plays
// without loading the codec module and FFmpeg's hundred-odd shared objects.
// Only the plain case is taken here: Layer III frames one after another
// from the start (after an ID3v2 tag) to the end (before the tags kept
// there), all of one rate and one channel count. Joined files whose format
// changes, files with damage or junk between the frames, and a file that
// fails while it plays go to the codec module, which knows how to play what
// survived. Both readers count the frames from the first the encoder meant
// to be heard (its delay, as its LAME tag gives it, is left out, and so is
// the padding at the end), so the hand-over keeps the position.
#include <algorithm>
#include <cstring>
#include <string>

#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/regular_file.h"
#include "platform/wave/src/decoded_plain.h"

namespace wave {
namespace {

constexpr size_t WINDOW = 64 * 1024;

// What a frame header says, for the walk over the file.
struct FrameHeader {
    uint32_t bytes = 0;
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int rateIndex = 0;
    bool mono = false;
};

bool parseHeader(const uint8_t *p, FrameHeader *h)
{
    static const uint16_t MPEG1_KBPS[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                            112, 128, 160, 192, 224, 256, 320, 0};
    static const uint16_t MPEG2_KBPS[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                            64, 80, 96, 112, 128, 144, 160, 0};
    static const uint32_t MPEG1_RATES[3] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    h->version = (p[1] >> 3) & 3;
    const int layer = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    h->rateIndex = (p[2] >> 2) & 3;
    if (h->version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 ||
        h->rateIndex == 3)
        return false;
    const bool mpeg1 = h->version == 3;
    const uint32_t kbps = (mpeg1 ? MPEG1_KBPS : MPEG2_KBPS)[bitrateIndex];
    const uint32_t rate = MPEG1_RATES[h->rateIndex] >> (mpeg1 ? 0 : h->version == 2 ? 1 : 2);
    h->bytes = (mpeg1 ? 144000 : 72000) * kbps / rate + ((p[2] >> 1) & 1);
    h->mono = (p[3] >> 6) == 3;
    return true;
}

// True when the file is Layer III frames of one format from the start (or
// an ID3v2 tag) exactly to its end, or to tags (ID3v1, APE) after the last.
bool plainFrames(int fd, off_t size)
{
    std::string window(WINDOW, '\0');
    auto *buf = reinterpret_cast<uint8_t *>(window.data());
    off_t at = 0;      // file offset of buf[0]
    size_t filled = 0; // bytes of buf read
    // The `need` bytes from `offset` on, read into buf; null past the end.
    auto bytesAt = [&](off_t offset, size_t need) -> const uint8_t * {
        if (offset < 0 || offset + off_t(need) > size)
            return nullptr;
        if (offset < at || offset + off_t(need) > at + off_t(filled)) {
            const ssize_t n = pread(fd, buf, WINDOW, offset);
            at = offset;
            filled = n > 0 ? static_cast<size_t>(n) : 0;
            if (filled < need)
                return nullptr;
        }
        return buf + (offset - at);
    };
    off_t pos = 0;
    if (const uint8_t *id3 = bytesAt(0, 10); id3 && std::memcmp(id3, "ID3", 3) == 0) {
        const uint8_t *s = id3 + 6;
        pos = 10 + ((s[0] & 0x7F) << 21 | (s[1] & 0x7F) << 14 | (s[2] & 0x7F) << 7 | (s[3] & 0x7F));
        if (id3[5] & 0x10)
            pos += 10; // a footer
    }
    FrameHeader first;
    uint64_t frames = 0;
    bool ok = false;
    while (const uint8_t *p = bytesAt(pos, 4)) {
        FrameHeader h;
        if (!parseHeader(p, &h)) {
            const uint8_t *ape = bytesAt(pos, 8);
            ok = frames > 0 && ((std::memcmp(p, "TAG", 3) == 0 && pos + 128 == size) ||
                                (ape && std::memcmp(ape, "APETAGEX", 8) == 0));
            break;
        }
        if (frames == 0)
            first = h;
        else if (h.version != first.version || h.rateIndex != first.rateIndex ||
                 h.mono != first.mono)
            break;
        ++frames;
        pos += h.bytes;
        // The last frame ends exactly at the end: a file cut short does not.
        if (pos == size)
            ok = true;
    }
    return ok;
}

// libmpg123 reads each frame's header and body by a call of their own: a
// 10-minute file counted at the open would make some 46 000 system calls.
// Through this window it makes one a window.
struct WindowReader {
    int fd = -1;
    off_t size = 0;
    off_t pos = 0;
    off_t at = 0;      // file offset of buffer[0]
    size_t filled = 0; // bytes of buffer read
    std::string buffer = std::string(WINDOW, '\0');

    static mpg123_ssize_t read(void *self, void *out, size_t bytes)
    {
        auto *r = static_cast<WindowReader *>(self);
        size_t done = 0;
        while (done < bytes && r->pos < r->size) {
            if (r->pos < r->at || r->pos >= r->at + off_t(r->filled)) {
                const ssize_t n = pread(r->fd, r->buffer.data(), WINDOW, r->pos);
                if (n <= 0)
                    return done > 0 ? static_cast<mpg123_ssize_t>(done) : n;
                r->at = r->pos;
                r->filled = static_cast<size_t>(n);
            }
            const size_t from = static_cast<size_t>(r->pos - r->at);
            const size_t n = std::min(bytes - done, r->filled - from);
            std::memcpy(static_cast<char *>(out) + done, r->buffer.data() + from, n);
            done += n;
            r->pos += off_t(n);
        }
        return static_cast<mpg123_ssize_t>(done);
    }

    static off_t seek(void *self, off_t offset, int whence)
    {
        auto *r = static_cast<WindowReader *>(self);
        const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->pos : r->size;
        if (base + offset < 0)
            return -1;
        r->pos = base + offset;
        return r->pos;
    }
};

class Mp3File final : public DecodedFile {
  public:
    Mp3File(const char *path, OpenFallback fallback) : path_(path), fallback_(fallback) {}
    ~Mp3File() override
    {
        if (handle_)
            mpg123_delete(handle_);
        if (fd_ >= 0)
            close(fd_);
    }

    // False when the file is not one this reader takes.
    bool open();

    DecodedFormat format() const override { return {rate_, channels_}; }
    uint64_t lengthFrames() const override { return length_; }
    const char *codecName() const override { return "MP3 (MPEG audio layer 3)"; }
    bool seekFrame(uint64_t frame) override;
    int64_t read(int16_t *out, size_t frames) override;

  private:
    // The rest is read by the codec module, from the position on.
    bool handOver();

    std::string path_;
    OpenFallback fallback_;
    int fd_ = -1;
    WindowReader reader_;
    mpg123_handle *handle_ = nullptr;
    std::unique_ptr<DecodedFile> other_;
    uint32_t rate_ = 0;
    uint16_t channels_ = 0;
    uint64_t length_ = 0;
    uint64_t pos_ = 0;
};

bool Mp3File::open()
{
    // Read through one descriptor, opened only on a regular file.
    struct stat st;
    fd_ = openRegularFile(path_.c_str(), 0, &st);
    if (fd_ < 0 || !plainFrames(fd_, st.st_size))
        return false;
    int err = MPG123_OK;
    handle_ = mpg123_new(nullptr, &err);
    if (!handle_)
        return false;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // Every rate as it is, mono or stereo, in 16 bits.
    mpg123_format_none(handle_);
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    reader_.fd = fd_;
    reader_.size = st.st_size;
    if (mpg123_replace_reader_handle(handle_, WindowReader::read, WindowReader::seek, nullptr) !=
            MPG123_OK ||
        mpg123_open_handle(handle_, &reader_) != MPG123_OK ||
        mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_SIGNED_16 || rate <= 0 || channels < 1 || channels > 2)
        return false;
    // The exact length: every frame is counted, the LAME tag's delay and
    // padding taken off.
    if (mpg123_scan(handle_) != MPG123_OK)
        return false;
    const off_t length = mpg123_length(handle_);
    if (length <= 0 || mpg123_seek(handle_, 0, SEEK_SET) != 0)
        return false;
    rate_ = static_cast<uint32_t>(rate);
    channels_ = static_cast<uint16_t>(channels);
    length_ = static_cast<uint64_t>(length);
    return true;
}

bool Mp3File::handOver()
{
    DecodeError why = DecodeError::None;
    other_ = fallback_(path_.c_str(), &why);
    if (!other_ || other_->format().rate != rate_ || other_->format().channels != channels_)
        return false;
    return other_->seekFrame(pos_);
}

bool Mp3File::seekFrame(uint64_t frame)
{
    frame = std::min(frame, length_);
    if (other_)
        return other_->seekFrame(frame);
    pos_ = frame;
    if (mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) == static_cast<off_t>(frame))
        return true;
    return handOver();
}

int64_t Mp3File::read(int16_t *out, size_t frames)
{
    if (other_)
        return other_->read(out, frames);
    size_t done = 0;
    const size_t frameBytes = channels_ * sizeof(int16_t);
    while (done < frames && pos_ < length_) {
        const size_t want = std::min<uint64_t>(frames - done, length_ - pos_);
        size_t got = 0;
        const int rc =
            mpg123_read(handle_, reinterpret_cast<unsigned char *>(out + done * channels_),
                        want * frameBytes, &got);
        const size_t n = got / frameBytes;
        done += n;
        pos_ += n;
        if (rc == MPG123_OK || (rc == MPG123_NEW_FORMAT && n > 0))
            continue;
        if (rc == MPG123_DONE && pos_ == length_)
            break;
        // Ended early, or failed: the module reads on from here.
        if (!handOver())
            return done > 0 ? static_cast<int64_t>(done) : -1;
        const int64_t rest = other_->read(out + done * channels_, frames - done);
        return rest < 0 ? (done > 0 ? static_cast<int64_t>(done) : -1)
                        : static_cast<int64_t>(done) + rest;
    }
    return static_cast<int64_t>(done);
}

} // namespace

std::unique_ptr<DecodedFile> openMp3File(const char *path, OpenFallback fallback)
{
    auto file = std::make_unique<Mp3File>(path, fallback);
    if (!file->open())
        return nullptr;
    return file;
}

} // namespace wave
