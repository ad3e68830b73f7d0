// Stored wave formats: which ones play directly and the FFmpeg decoding of
// the rest.
#include "platform/wave_decode.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace wave
{
namespace
{

// Sorts a stored wave format into one of three routes (play as it is, narrow doubles to floats, or
// decode with FFmpeg) and does the conversion for the last two. planFormat comes first; its plan
// and the same chunk then go to openDecoder, which accepts only the decoded route. decode can be
// called buffer after buffer, because codec and parser state carries over in the Decoder until
// resetDecoder drops it. Converted samples are appended to the caller's vector as interleaved
// frames, never replacing what it holds.
constexpr uint16_t MAX_CHANNELS = 32;
// A header holds at most a few seconds; packet sizes are ints in FFmpeg.
constexpr size_t LARGEST_INPUT = 1u << 30;
// Blocks of the PCM-like codecs (mu-law, A-law, ...) are independent
// samples, so many go into one packet instead of one packet per sample.
constexpr size_t BATCH_BYTES = 8192;
// The GUID suffix shared by every SubFormat that stands for a plain tag.
constexpr uint8_t GUID_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t rd16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t rd32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct RawFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t avgBytes = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    std::span<const uint8_t> extra; // the cbSize bytes after the fields above
};

// Fills f from the chunk and rejects values later code can't work with. f->extra is a view into
// the chunk, so the chunk must outlive f.
bool parseRaw(std::span<const uint8_t> chunk, RawFormat *f)
{
    if (chunk.size() < WAVEFORMAT_SIZE)
        return false;
    const uint8_t *p = chunk.data();
    f->tag = rd16(p);
    f->channels = rd16(p + 2);
    f->rate = rd32(p + 4);
    f->avgBytes = rd32(p + 8);
    f->blockAlign = rd16(p + 12);
    // The bit width is optional: a bare 14-byte format leaves it 0, which planFormat takes as not
    // stated.
    f->bits = chunk.size() >= 16 ? rd16(p + 14) : 0;
    if (chunk.size() >= 18) {
        const size_t cb = rd16(p + 16);
        // A stored size larger than the chunk is clipped to the bytes really there.
        f->extra = chunk.subspan(18, std::min(cb, chunk.size() - 18));
    }
    // Channels and block size are divisors further on, so zero must stop here.
    if (f->channels == 0 || f->channels > MAX_CHANNELS || f->rate == 0 || f->blockAlign == 0)
        return false;
    if (f->tag == WAVE_FORMAT_EXTENSIBLE) {
        // wValidBitsPerSample, dwChannelMask, then the SubFormat GUID.
        if (f->extra.size() < 22 || std::memcmp(f->extra.data() + 10, GUID_TAIL, 12) != 0)
            return false;
        // The GUID starts 6 bytes into the extra data, after 2 bytes of valid bits and 4 of
        // channel mask. Its first four bytes hold the plain tag, so 01 00 00 00 becomes
        // WAVE_FORMAT_PCM.
        const uint32_t sub = rd32(f->extra.data() + 6);
        if (sub > 0xFFFF || sub == WAVE_FORMAT_EXTENSIBLE)
            return false;
        f->tag = static_cast<uint16_t>(sub);
        // These bytes belonged to the extensible header, so they must not reach a codec as its
        // extradata.
        f->extra = {};
    }
    return true;
}

// Gives the output format for a decoder's sample format; it must agree with the widths appendFrame
// writes. Planar and packed variants map alike because appendFrame interleaves.
SampleFormat fromAv(AVSampleFormat f, bool *ok)
{
    *ok = true;
    switch (av_get_packed_sample_fmt(f)) {
    case AV_SAMPLE_FMT_U8:
        return SampleFormat::U8;
    case AV_SAMPLE_FMT_S16:
        return SampleFormat::S16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
        return SampleFormat::S32;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return SampleFormat::F32;
    default:
        *ok = false;
        return SampleFormat::S16;
    }
}

// Returns an opened context that the caller must free, or null when the tag has no codec, no
// decoder is built in, or the decoder refuses the fields.
AVCodecContext *openContext(const RawFormat &f, AVCodecID *idOut)
{
    // The lookup walks this list until the null entry.
    const AVCodecTag *const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tables, f.tag);
    if (id == AV_CODEC_ID_NONE)
        return nullptr;
    const AVCodec *codec = avcodec_find_decoder(id);
    if (!codec)
        return nullptr;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return nullptr;
    av_channel_layout_default(&ctx->ch_layout, f.channels);
    ctx->sample_rate = static_cast<int>(f.rate);
    ctx->block_align = f.blockAlign;
    ctx->bit_rate = static_cast<int64_t>(f.avgBytes) * 8;
    // IMA ADPCM and others size their blocks from the coded width.
    ctx->bits_per_coded_sample = f.bits;
    if (!f.extra.empty()) {
        // FFmpeg may read past the end of extradata, hence the zeroed padding. The context owns
        // the block and frees it with itself.
        ctx->extradata =
            static_cast<uint8_t *>(av_mallocz(f.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata) {
            std::memcpy(ctx->extradata, f.extra.data(), f.extra.size());
            ctx->extradata_size = static_cast<int>(f.extra.size());
        }
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    *idOut = id;
    return ctx;
}

bool isPcmFamily(AVCodecID id)
{
    // Relies on FFmpeg numbering its PCM codecs in one run that ends before the first ADPCM id.
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

} // namespace

struct Decoder {
    AVCodecContext *ctx = nullptr;
    AVCodecParserContext *parser = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    size_t packetBytes = 0; // source bytes per packet when not parsed
    size_t blockAlign = 1;
    SampleFormat out = SampleFormat::S16;
    uint16_t channels = 0;
};

// Also runs on a half-built Decoder when openDecoder gives up, so each member may still be null;
// the FFmpeg free calls accept that.
void DecoderDeleter::operator()(Decoder *d) const
{
    if (!d)
        return;
    if (d->parser)
        av_parser_close(d->parser);
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    avcodec_free_context(&d->ctx);
    delete d;
}

// The plan's fields are filled in before the verdict, so its contents count only when this returns
// true.
bool planFormat(std::span<const uint8_t> fmtChunk, FormatPlan *plan)
{
    RawFormat f;
    if (!parseRaw(fmtChunk, &f))
        return false;
    plan->formatTag = f.tag;
    plan->blockAlign = f.blockAlign;
    plan->avgBytesPerSec = f.avgBytes;
    plan->pcm.channels = f.channels;
    plan->pcm.rate = f.rate;
    if (f.tag == WAVE_FORMAT_PCM) {
        if (f.blockAlign % f.channels != 0)
            return false;
        // The container width decides; fewer valid bits play as they are.
        static constexpr SampleFormat BY_WIDTH[] = {SampleFormat::U8, SampleFormat::S16,
                                                    SampleFormat::S24, SampleFormat::S32};
        const unsigned width = f.blockAlign / f.channels;
        // A 20-bit sample in a 3-byte container passes and plays as S24, while 24 bits claimed in
        // 2 bytes are refused.
        if (width < 1 || width > 4 || (f.bits != 0 && f.bits > width * 8))
            return false;
        plan->route = Route::Direct;
        plan->pcm.sample = BY_WIDTH[width - 1];
        return true;
    }
    if (f.tag == WAVE_FORMAT_IEEE_FLOAT) {
        // The block size alone tells floats from doubles: stereo gives 8 or 16. Both end up as
        // F32, doubles by way of narrowFloat64.
        if (f.blockAlign == 4u * f.channels) {
            plan->route = Route::Direct;
        } else if (f.blockAlign == 8u * f.channels) {
            plan->route = Route::Float64;
        } else {
            return false;
        }
        plan->pcm.sample = SampleFormat::F32;
        return true;
    }
    AVCodecID id = AV_CODEC_ID_NONE;
    // The decoder is opened as a trial, since the sample format it will deliver is known only
    // afterwards, and then freed again.
    AVCodecContext *ctx = openContext(f, &id);
    if (!ctx)
        return false;
    bool ok = false;
    plan->pcm.sample = fromAv(ctx->sample_fmt, &ok);
    // A decoder may settle on another channel count while opening; the plan's frame size would
    // then be wrong.
    if (ctx->ch_layout.nb_channels != f.channels)
        ok = false;
    avcodec_free_context(&ctx);
    plan->route = Route::Decoded;
    return ok;
}

DecoderPtr openDecoder(std::span<const uint8_t> fmtChunk, const FormatPlan &plan)
{
    RawFormat f;
    if (plan.route != Route::Decoded || !parseRaw(fmtChunk, &f))
        return nullptr;
    DecoderPtr d(new Decoder);
    AVCodecID id = AV_CODEC_ID_NONE;
    d->ctx = openContext(f, &id);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->ctx || !d->packet || !d->frame)
        return nullptr;
    if (isPcmFamily(id)) {
        // Rounds the batch down to whole blocks: a block of 3 bytes gives 2730 * 3 = 8190. A block
        // above 8192 makes the quotient 0, so the maximum keeps one full block.
        d->packetBytes = std::max<size_t>(f.blockAlign, BATCH_BYTES / f.blockAlign * f.blockAlign);
    } else {
        // Codecs with a parser (MPEG audio, GSM, ...) find their own frames,
        // which need not line up with nBlockAlign; the rest take one block.
        d->parser = av_parser_init(id);
        d->packetBytes = f.blockAlign;
    }
    d->blockAlign = f.blockAlign;
    d->out = plan.pcm.sample;
    d->channels = plan.pcm.channels;
    return d;
}

namespace
{

// Interleaves one decoded frame onto the end of out. The frame must have d.channels channels, as
// sendAndReceive checks, or the plane and sample offsets would be wrong.
void appendFrame(const Decoder &d, const AVFrame *fr, std::vector<uint8_t> *out)
{
    const auto fmt = static_cast<AVSampleFormat>(fr->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int inSize = av_get_bytes_per_sample(fmt);
    const int ch = d.channels;
    const size_t frames = static_cast<size_t>(fr->nb_samples);
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    // 64-bit integers and doubles shrink to 4 bytes, matching the S32 and F32 that fromAv reports.
    const size_t outSize = packed == AV_SAMPLE_FMT_U8 ? 1 : packed == AV_SAMPLE_FMT_S16 ? 2 : 4;
    const size_t at = out->size();
    out->resize(at + frames * ch * outSize);
    // Taken after the resize, which may move the storage.
    uint8_t *dst = out->data() + at;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < ch; ++c) {
            // Planar frames keep one plane per channel, packed ones use plane 0 only: in 16-bit
            // stereo, channel 1 of frame 3 sits at (3 * 2 + 1) * 2 = 14.
            const uint8_t *src = planar ? fr->extended_data[c] + i * inSize
                                        : fr->extended_data[0] + (i * ch + c) * inSize;
            if (packed == AV_SAMPLE_FMT_DBL) {
                double v;
                std::memcpy(&v, src, 8);
                const float n = static_cast<float>(v);
                std::memcpy(dst, &n, 4);
            } else if (packed == AV_SAMPLE_FMT_S64) {
                int64_t v;
                std::memcpy(&v, src, 8);
                // Keeps the upper half, so full scale stays full scale.
                const int32_t n = static_cast<int32_t>(v >> 32);
                std::memcpy(dst, &n, 4);
            } else {
                std::memcpy(dst, src, outSize);
            }
            dst += outSize;
        }
    }
}

bool sendAndReceive(Decoder &d, const uint8_t *data, int size, std::vector<uint8_t> *out)
{
    // The packet only borrows these bytes; with no buffer reference set, freeing the packet leaves
    // them alone.
    d.packet->data = const_cast<uint8_t *>(data);
    d.packet->size = size;
    int rc = avcodec_send_packet(d.ctx, d.packet);
    // A damaged block is skipped: the rest of the buffer still plays.
    bool ok = rc >= 0 || rc == AVERROR_INVALIDDATA;
    // One packet can yield several frames or none, so frames are drained until the decoder reports
    // it has no more. An error from receiving ends the loop without changing the result.
    while (rc >= 0 || rc == AVERROR_INVALIDDATA) {
        rc = avcodec_receive_frame(d.ctx, d.frame);
        if (rc < 0)
            break;
        if (d.frame->ch_layout.nb_channels == d.channels)
            appendFrame(d, d.frame, out);
        av_frame_unref(d.frame);
    }
    return ok;
}

} // namespace

// An empty buffer succeeds with no output. A false result may still leave samples appended from
// the packets that worked.
bool decode(Decoder &d, const uint8_t *bytes, size_t size, std::vector<uint8_t> *out)
{
    bool ok = true;
    if (size == 0 || size > LARGEST_INPUT)
        return size == 0;
    if (d.parser) {
        // The parser wants padded input; copy the buffer once.
        std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), bytes, size);
        const uint8_t *p = padded.data();
        int left = static_cast<int>(size);
        while (left > 0) {
            uint8_t *pkt = nullptr;
            int pktSize = 0;
            // The parser can take input without giving a packet: a frame cut off at the buffer's
            // end stays inside it and is completed by the next call.
            const int used = av_parser_parse2(d.parser, d.ctx, &pkt, &pktSize, p, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                return false;
            p += used;
            left -= used;
            if (pktSize > 0)
                ok = sendAndReceive(d, pkt, pktSize, out) && ok;
            // With no input used and no packet produced, another pass would loop forever.
            if (used == 0 && pktSize == 0)
                break;
        }
        return ok;
    }
    const size_t block = d.packetBytes;
    // A trailing partial block is dropped: 1000 bytes in blocks of 256 decode 768.
    const size_t whole = size / d.blockAlign * d.blockAlign;
    std::vector<uint8_t> padded(block + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (size_t pos = 0; pos < whole; pos += block) {
        const size_t n = std::min(block, whole - pos);
        std::memcpy(padded.data(), bytes + pos, n);
        ok = sendAndReceive(d, padded.data(), static_cast<int>(n), out) && ok;
    }
    return ok;
}

// Call this when the next bytes don't continue the previous ones, or old codec history would mix
// into the new sound.
void resetDecoder(Decoder &d)
{
    avcodec_flush_buffers(d.ctx);
    if (d.parser) {
        const enum AVCodecID id = d.ctx->codec_id;
        // Replacing the parser discards any partial frame it still holds, which flushing the codec
        // doesn't touch.
        av_parser_close(d.parser);
        d.parser = av_parser_init(id);
    }
}

void narrowFloat64(const uint8_t *bytes, size_t size, std::vector<uint8_t> *out)
{
    // Bytes beyond the last whole double are ignored: 20 bytes give 2 floats.
    const size_t n = size / 8;
    const size_t at = out->size();
    out->resize(at + n * 4);
    for (size_t i = 0; i < n; ++i) {
        double v;
        // Copied rather than cast, since the source bytes need not be aligned for a double.
        std::memcpy(&v, bytes + i * 8, 8);
        const float f = static_cast<float>(v);
        std::memcpy(out->data() + at + i * 4, &f, 4);
    }
}

} // namespace wave
