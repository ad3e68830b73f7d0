// FLAC files through libFLAC, which the program has mapped already (the
// sequencer's sound-file library reads FLAC with it): a first FLAC file
// plays without loading the codec module and FFmpeg's hundred-odd shared
// objects. Only the plain case is taken here, 16-bit mono or stereo whose
// stated length holds to the end; anything else, and a file that turns out
// damaged while it plays, goes to the codec module, which knows how to play
// what survived. FLAC numbers every sample, so both readers place each frame
// alike and the hand-over keeps the position.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include "platform/core/regular_file.h"
#include "platform/wave/src/decoded_plain.h"

namespace wave {
namespace {

// The last stretch decoded at the open to prove the stated length: a file
// cut short or with a broken tail ends elsewhere.
constexpr uint64_t TAIL_FRAMES = 8192;

class FlacFile final : public DecodedFile {
  public:
    FlacFile(const char *path, OpenFallback fallback) : path_(path), fallback_(fallback) {}
    ~FlacFile() override
    {
        if (decoder_)
            FLAC__stream_decoder_delete(decoder_);
    }

    // False when the file is not one this reader takes.
    bool open();

    DecodedFormat format() const override { return {rate_, channels_}; }
    uint64_t lengthFrames() const override { return length_; }
    const char *codecName() const override { return "FLAC (Free Lossless Audio Codec)"; }
    bool seekFrame(uint64_t frame) override;
    int64_t read(int16_t *out, size_t frames) override;

  private:
    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder *,
                                                  const FLAC__Frame *frame,
                                                  const FLAC__int32 *const buffer[], void *self);
    static void onMetadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *self);
    static void onError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *self);

    // Decodes the next frame into pending_; false at the end or on damage.
    bool decodeNext();
    bool seekHere(uint64_t frame);
    // The rest is read by the codec module, from the position on.
    bool handOver();

    std::string path_;
    OpenFallback fallback_;
    FLAC__StreamDecoder *decoder_ = nullptr;
    std::unique_ptr<DecodedFile> other_;
    uint32_t rate_ = 0;
    uint16_t channels_ = 0;
    unsigned bits_ = 0;
    uint64_t length_ = 0;
    uint64_t pos_ = 0;        // the next frame read gives
    uint64_t decodedEnd_ = 0; // the frame after the last one decoded
    bool damaged_ = false;
    std::vector<int16_t> pending_; // decoded frames from pos_ on
    size_t pendingAt_ = 0;         // samples of pending_ already given
};

FLAC__StreamDecoderWriteStatus FlacFile::onWrite(const FLAC__StreamDecoder *,
                                                 const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *self)
{
    auto *f = static_cast<FlacFile *>(self);
    const FLAC__FrameHeader &h = frame->header;
    // A frame out of its place (lost frames before it) or of another format
    // is damage: the codec module plays such a file.
    if (h.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER || h.channels != f->channels_ ||
        h.bits_per_sample != f->bits_ || h.sample_rate != f->rate_ ||
        h.number.sample_number != f->decodedEnd_) {
        f->damaged_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const size_t n = h.blocksize;
    f->pending_.resize(n * f->channels_);
    for (size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < f->channels_; ++c)
            f->pending_[i * f->channels_ + c] = static_cast<int16_t>(buffer[c][i]);
    f->pendingAt_ = 0;
    f->decodedEnd_ += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacFile::onMetadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *self)
{
    auto *f = static_cast<FlacFile *>(self);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    f->rate_ = m->data.stream_info.sample_rate;
    f->channels_ = static_cast<uint16_t>(m->data.stream_info.channels);
    f->bits_ = m->data.stream_info.bits_per_sample;
    f->length_ = m->data.stream_info.total_samples;
}

void FlacFile::onError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *self)
{
    static_cast<FlacFile *>(self)->damaged_ = true;
}

bool FlacFile::open()
{
    decoder_ = FLAC__stream_decoder_new();
    if (!decoder_)
        return false;
    FLAC__stream_decoder_set_md5_checking(decoder_, false);
    // Read through a descriptor opened only on a regular file; the decoder
    // owns the stream from here and closes it when it is deleted.
    const int fd = openRegularFile(path_.c_str());
    FILE *stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!stream) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (FLAC__stream_decoder_init_FILE(decoder_, stream, onWrite, onMetadata, onError, this) !=
            FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || damaged_)
        return false;
    // A stated length of 0 means unknown; more than two channels are mixed
    // down, and other widths converted, by the codec module.
    if (bits_ != 16 || channels_ < 1 || channels_ > 2 || rate_ == 0 || length_ == 0)
        return false;
    const uint64_t tail = length_ - std::min(length_, TAIL_FRAMES);
    if (!seekHere(tail))
        return false;
    while (decodedEnd_ < length_)
        if (!decodeNext())
            return false;
    // Nothing may follow the stated end.
    if (FLAC__stream_decoder_process_single(decoder_) != true || damaged_ ||
        decodedEnd_ != length_ ||
        FLAC__stream_decoder_get_state(decoder_) != FLAC__STREAM_DECODER_END_OF_STREAM)
        return false;
    return seekHere(0);
}

bool FlacFile::decodeNext()
{
    const uint64_t before = decodedEnd_;
    while (decodedEnd_ == before) {
        if (damaged_ || !FLAC__stream_decoder_process_single(decoder_) || damaged_)
            return false;
        if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM)
            return decodedEnd_ != before;
    }
    return true;
}

bool FlacFile::seekHere(uint64_t frame)
{
    pending_.clear();
    pendingAt_ = 0;
    pos_ = frame;
    decodedEnd_ = frame;
    if (frame >= length_) {
        pos_ = decodedEnd_ = length_;
        return true;
    }
    // The seek decodes the frame it lands in, from the frame asked for on.
    if (!FLAC__stream_decoder_seek_absolute(decoder_, frame) || damaged_) {
        damaged_ = true;
        return false;
    }
    return true;
}

bool FlacFile::handOver()
{
    DecodeError why = DecodeError::None;
    other_ = fallback_(path_.c_str(), &why);
    if (!other_ || other_->format().rate != rate_ || other_->format().channels != channels_)
        return false;
    return other_->seekFrame(pos_);
}

bool FlacFile::seekFrame(uint64_t frame)
{
    frame = std::min(frame, length_);
    if (other_)
        return other_->seekFrame(frame);
    if (seekHere(frame))
        return true;
    pos_ = frame;
    return handOver();
}

int64_t FlacFile::read(int16_t *out, size_t frames)
{
    if (other_)
        return other_->read(out, frames);
    size_t done = 0;
    while (done < frames && pos_ < length_) {
        if (pendingAt_ == pending_.size()) {
            if (!decodeNext()) {
                if (!handOver())
                    return done > 0 ? static_cast<int64_t>(done) : -1;
                const int64_t rest = other_->read(out + done * channels_, frames - done);
                return rest < 0 ? (done > 0 ? static_cast<int64_t>(done) : -1)
                                : static_cast<int64_t>(done) + rest;
            }
        }
        const size_t available = (pending_.size() - pendingAt_) / channels_;
        const size_t n = std::min({available, frames - done, static_cast<size_t>(length_ - pos_)});
        std::memcpy(out + done * channels_, pending_.data() + pendingAt_,
                    n * channels_ * sizeof(int16_t));
        pendingAt_ += n * channels_;
        done += n;
        pos_ += n;
    }
    return static_cast<int64_t>(done);
}

} // namespace

std::unique_ptr<DecodedFile> openFlacFile(const char *path, OpenFallback fallback)
{
    auto file = std::make_unique<FlacFile>(path, fallback);
    if (!file->open())
        return nullptr;
    return file;
}

} // namespace wave
