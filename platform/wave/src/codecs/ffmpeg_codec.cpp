// The codec module: FFmpeg decoding of the compressed WAVE formats, loaded
// by the wave output front end the first time such a format is met.
#include <algorithm>
#include <cstring>

#include "platform/wave/src/codec_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace wave {
// The whole-file decoder (ffmpeg_file.cpp).
void *openFile(const char *path, FileInfo *info, bool *invalid);
bool seekFile(void *file, uint64_t frame);
int64_t readFile(void *file, int16_t *out, size_t frames);
void closeFile(void *file);

namespace {

// A header holds at most a few seconds; packet sizes are ints in FFmpeg.
constexpr size_t LARGEST_INPUT = 1u << 30;
// Blocks of the PCM-like codecs (mu-law, A-law, ...) are independent
// samples, so many go into one packet instead of one packet per sample.
constexpr size_t BATCH_BYTES = 8192;

// Planar and packed variants map alike because appendFrame interleaves. S64 and DBL report the
// 4-byte formats appendFrame narrows them to, so the two functions must change together. When *ok
// is false the returned value means nothing.
CodecSample fromAv(AVSampleFormat f, bool *ok)
{
    *ok = true;
    switch (av_get_packed_sample_fmt(f)) {
    case AV_SAMPLE_FMT_U8:
        return CodecSample::U8;
    case AV_SAMPLE_FMT_S16:
        return CodecSample::S16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
        return CodecSample::S32;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return CodecSample::F32;
    default:
        *ok = false;
        return CodecSample::S16;
    }
}

// Returns an opened context the caller must free, or null when the tag is unknown, no decoder is
// built in, or the decoder refuses the parameters. *idOut is written only on success.
AVCodecContext *openContext(const RawFormat &f, AVCodecID *idOut)
{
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
        // FFmpeg's allocator is required here, since avcodec_free_context frees the extradata with
        // the context. The zeroed padding is there because decoders may read past the stated size.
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

// Relies on the order of FFmpeg's AVCodecID list, where the PCM ids form one run that ends where
// the ADPCM ids begin.
bool isPcmFamily(AVCodecID id)
{
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

struct Decoder {
    AVCodecContext *ctx = nullptr;
    AVCodecParserContext *parser = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    size_t packetBytes = 0; // source bytes per packet when not parsed
    size_t blockAlign = 1;
    uint16_t channels = 0;
    CodecSample sample = CodecSample::S16; // what the probe promised
    int rate = 0;                          // the first frame's
};

// Appends one decoded frame as interleaved samples after whatever *out already holds. A planar
// stereo S16 frame of 100 samples per channel adds 100 * 2 * 2 = 400 bytes.
void appendFrame(const Decoder &d, const AVFrame *fr, std::vector<uint8_t> *out)
{
    const auto fmt = static_cast<AVSampleFormat>(fr->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int inSize = av_get_bytes_per_sample(fmt);
    const int ch = d.channels;
    const size_t frames = static_cast<size_t>(fr->nb_samples);
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    const size_t outSize = packed == AV_SAMPLE_FMT_U8 ? 1 : packed == AV_SAMPLE_FMT_S16 ? 2 : 4;
    const size_t at = out->size();
    out->resize(at + frames * ch * outSize);
    uint8_t *dst = out->data() + at;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < ch; ++c) {
            // Planar audio has one plane per channel; packed audio has everything in plane 0,
            // where frame 3, channel 1 of stereo is sample 3 * 2 + 1 = 7.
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
                // The high half of a 64-bit sample is the same level at 32-bit full scale.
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
    d.packet->data = const_cast<uint8_t *>(data);
    d.packet->size = size;
    int rc = avcodec_send_packet(d.ctx, d.packet);
    // A damaged block is skipped: the rest of the buffer still plays.
    bool ok = rc >= 0 || rc == AVERROR_INVALIDDATA;
    while (rc >= 0 || rc == AVERROR_INVALIDDATA) {
        rc = avcodec_receive_frame(d.ctx, d.frame);
        if (rc < 0)
            break;
        // One format plays for the whole stream: a frame in another (damage,
        // or MPEG audio whose rate changes) would play at the wrong speed or
        // width. MPEG audio labels the first frame after a change of rate
        // with the old one; the decoder's context has the new one.
        bool known = false;
        const CodecSample sample = fromAv(static_cast<AVSampleFormat>(d.frame->format), &known);
        if (d.rate == 0)
            d.rate = d.ctx->sample_rate;
        if (d.frame->ch_layout.nb_channels == d.channels && known && sample == d.sample &&
            d.frame->sample_rate == d.rate && d.ctx->sample_rate == d.rate)
            appendFrame(d, d.frame, out);
        av_frame_unref(d.frame);
    }
    return ok;
}

bool decodeBlocks(Decoder &d, const uint8_t *bytes, size_t size, std::vector<uint8_t> *out)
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
            // The parser keeps an incomplete frame between calls, so one split across two input
            // buffers is still joined. A call may therefore consume bytes without producing a
            // packet.
            const int used = av_parser_parse2(d.parser, d.ctx, &pkt, &pktSize, p, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                return false;
            p += used;
            left -= used;
            if (pktSize > 0)
                ok = sendAndReceive(d, pkt, pktSize, out) && ok;
            // Neither input consumed nor a packet produced means no progress, and the loop would
            // never end.
            if (used == 0 && pktSize == 0)
                break;
        }
        return ok;
    }
    const size_t block = d.packetBytes;
    // A trailing partial block is left out: 10 bytes with a blockAlign of 4 give 8.
    const size_t whole = size / d.blockAlign * d.blockAlign;
    std::vector<uint8_t> padded(block + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (size_t pos = 0; pos < whole; pos += block) {
        const size_t n = std::min(block, whole - pos);
        std::memcpy(padded.data(), bytes + pos, n);
        // The call stands before ok so that an earlier failure does not stop later packets from
        // being decoded.
        ok = sendAndReceive(d, padded.data(), static_cast<int>(n), out) && ok;
    }
    return ok;
}

void resetBlocks(Decoder &d)
{
    avcodec_flush_buffers(d.ctx);
    if (d.parser) {
        const enum AVCodecID id = d.ctx->codec_id;
        // The parser is replaced to drop the partial frame it may hold, which would otherwise be
        // joined to input from the new position.
        av_parser_close(d.parser);
        d.parser = av_parser_init(id);
    }
}

// Opens a real decoder and frees it again, because the sample format is read from the opened
// context.
bool probe(const RawFormat &f, CodecSample *sample)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    AVCodecContext *ctx = openContext(f, &id);
    if (!ctx)
        return false;
    bool ok = false;
    *sample = fromAv(ctx->sample_fmt, &ok);
    // The decoder may settle on another channel count while opening; sendAndReceive would then
    // drop its frames, so the format is refused here.
    if (ctx->ch_layout.nb_channels != f.channels)
        ok = false;
    avcodec_free_context(&ctx);
    return ok;
}

// Also cleans up a half-built Decoder for openDecoder: FFmpeg's free functions accept null
// members.
void closeDecoder(void *handle)
{
    auto *d = static_cast<Decoder *>(handle);
    if (!d)
        return;
    if (d->parser)
        av_parser_close(d->parser);
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    avcodec_free_context(&d->ctx);
    delete d;
}

void *openDecoder(const RawFormat &f)
{
    auto *d = new Decoder;
    AVCodecID id = AV_CODEC_ID_NONE;
    d->ctx = openContext(f, &id);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->ctx || !d->packet || !d->frame) {
        closeDecoder(d);
        return nullptr;
    }
    if (isPcmFamily(id)) {
        d->packetBytes = std::max<size_t>(f.blockAlign, BATCH_BYTES / f.blockAlign * f.blockAlign);
    } else {
        // Codecs with a parser (MPEG audio, GSM, ...) find their own frames,
        // which need not line up with nBlockAlign; the rest take one block.
        d->parser = av_parser_init(id);
        d->packetBytes = f.blockAlign;
    }
    d->blockAlign = f.blockAlign;
    d->channels = f.channels;
    bool known = false;
    d->sample = fromAv(d->ctx->sample_fmt, &known);
    return d;
}

bool decodeHandle(void *handle, const uint8_t *bytes, size_t size, std::vector<uint8_t> *out)
{
    return decodeBlocks(*static_cast<Decoder *>(handle), bytes, size, out);
}

void resetHandle(void *handle)
{
    resetBlocks(*static_cast<Decoder *>(handle));
}

// Initialised by position, so the order must match the members of CodecApi.
constexpr CodecApi API = {probe,    openDecoder, decodeHandle, resetHandle, closeDecoder,
                          openFile, seekFile,    readFile,     closeFile};

} // namespace
} // namespace wave

// C linkage keeps the symbol name unmangled for lookup at run time. The table is static, so the
// caller must not free it.
extern "C" __attribute__((visibility("default"))) const wave::CodecApi *lumetaCodecApi()
{
    return &wave::API;
}
