// Compressed audio files made on the spot with FFmpeg's encoders (MP3, FLAC,
// Ogg Vorbis, Opus, AAC, ...), for the tests and benchmarks of the decoder.
// Header-only: whoever includes it links FFmpeg (PkgConfig::FFMPEG).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rig/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

namespace rig {

// Interleaved 16-bit frames at 0.5 of full scale: a tone that sweeps from
// `fromHz` up by an octave every second, so no stretch of it repeats and a
// shifted copy never matches. Each channel is a little out of phase, so
// they can be told apart.
inline std::vector<int16_t> sweepFrames(uint32_t rate, uint16_t channels, uint64_t frames,
                                        double fromHz)
{
    std::vector<int16_t> out(frames * channels);
    const double k = std::log(2.0); // octaves per second, as a rate of e
    for (uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double phase = 2.0 * M_PI * fromHz * (std::exp(k * t) - 1.0) / k;
        for (uint16_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<int16_t>(16000.0 * std::sin(phase + 0.5 * c));
    }
    return out;
}

// Encodes the frames with the named encoder ("libmp3lame", "flac",
// "libvorbis", "libopus", "aac") into `path`, whose extension picks the
// container. An empty string on success, else what failed.
inline std::string encodeAudio(const std::string &path, const char *encoder, uint32_t rate,
                               uint16_t channels, const std::vector<int16_t> &pcm)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(encoder);
    if (!codec)
        return std::string("no encoder ") + encoder;
    AVFormatContext *fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, nullptr, path.c_str()) < 0 || !fmt)
        return "no container for " + path;
    AVStream *st = avformat_new_stream(fmt, nullptr);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_rate = static_cast<int>(rate);
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 128000;
    ctx->time_base = AVRational{1, static_cast<int>(rate)};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    std::string error;
    SwrContext *swr = nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    // The MP3 muxer writes the padding of its gapless header from the last
    // packet's alone; when LAME's flush ends with a packet of padding only,
    // the part of the one before it would be lost: the last carries the sum.
    const bool sumPadding = std::strcmp(fmt->oformat->name, "mp3") == 0;
    uint32_t padding = 0;
    auto drain = [&](AVFrame *f) {
        if (avcodec_send_frame(ctx, f) < 0)
            return false;
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            size_t size = 0;
            uint8_t *skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (sumPadding && skip && size >= 10 && AV_RL32(skip + 4) > 0) {
                padding += AV_RL32(skip + 4);
                AV_WL32(skip + 4, padding);
            }
            av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(fmt, pkt) < 0)
                return false;
        }
        return true;
    };
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        error = std::string("cannot open ") + encoder;
    } else if (avcodec_parameters_from_context(st->codecpar, ctx) < 0 ||
               avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
               avformat_write_header(fmt, nullptr) < 0) {
        error = "cannot write " + path;
    } else {
        swr_alloc_set_opts2(&swr, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate,
                            &ctx->ch_layout, AV_SAMPLE_FMT_S16, ctx->sample_rate, 0, nullptr);
        swr_init(swr);
        const int step = ctx->frame_size > 0 ? ctx->frame_size : 1024;
        const int64_t total = static_cast<int64_t>(pcm.size() / channels);
        for (int64_t at = 0; at < total && error.empty(); at += step) {
            const int n = static_cast<int>(std::min<int64_t>(step, total - at));
            frame->nb_samples = n;
            frame->format = ctx->sample_fmt;
            av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
            frame->sample_rate = ctx->sample_rate;
            av_frame_get_buffer(frame, 0);
            const uint8_t *in = reinterpret_cast<const uint8_t *>(pcm.data() + at * channels);
            swr_convert(swr, frame->extended_data, n, &in, n);
            frame->pts = at;
            if (!drain(frame))
                error = "encoding failed";
            av_frame_unref(frame);
        }
        if (error.empty() && (!drain(nullptr) || av_write_trailer(fmt) < 0))
            error = "finishing failed";
    }
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    if (fmt->pb)
        avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return error;
}

// One file of a joined stream (see encodeJoined).
struct EncodedPiece {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> pcm;
};

// Encodes each part into a file of its own and writes their bytes one after
// the other into `path`, as `cat a.mp3 b.mp3 >path` joins them: one stream
// whose format changes where the next file begins, with that file's headers
// in the middle. An empty string on success, else what failed.
inline std::string encodeJoined(const std::string &path, const char *encoder,
                                const std::vector<EncodedPiece> &parts)
{
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    std::string all;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string part = path + ".part" + std::to_string(i) + ext;
        const std::string error =
            encodeAudio(part, encoder, parts[i].rate, parts[i].channels, parts[i].pcm);
        if (!error.empty())
            return error;
        all += readFile(part);
    }
    return writeFile(path, all) ? "" : "cannot write " + path;
}

} // namespace rig
