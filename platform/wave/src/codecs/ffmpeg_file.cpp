// Whole audio files through FFmpeg, with exact frame positions.
//
// Every decoded frame is placed by its timestamp, so the encoder's delay at
// the start and the padding at the end (which FFmpeg trims where the file
// says how much there is) never count, and a seek decodes from a little
// before the target and drops samples up to the frame asked for.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/wave/src/codec_module.h"
#include "platform/wave/src/codecs/ffmpeg_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace wave {
namespace {

// Decoding starts this far before a seek target: MP3's bit reservoir and
// overlap, AAC's and Vorbis's previous block and Opus's pre-roll all fit.
constexpr uint32_t SEEK_PREROLL_MS = 200;
// How far before the stated end the length is measured by decoding to the
// end; more than the error of any container's duration estimate we trust.
constexpr uint32_t TAIL_MS = 3000;
// The most padding an encoder adds after the last sample (AAC pads to its
// 1024-frame packets, plus its own look-ahead).
constexpr int64_t MAX_PADDING = 4096;
// Packets in a row that fail to decode before the file counts as broken.
constexpr int MAX_BAD_PACKETS = 64;
// Seeks that land after their target before decoding starts from the top.
constexpr int SEEK_RETRIES = 4;
// The position of decoded frames that came with no timestamp after a seek.
constexpr int64_t UNPLACED = INT64_MIN / 4;

struct File {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    uint32_t rate = 0;
    uint16_t channels = 0;
    int64_t origin = 0; // timestamp, in frames, of the first frame meant to be heard
    uint64_t length = 0;

    uint64_t pos = 0;         // the frame read() returns next
    std::vector<int16_t> out; // converted frames of the current decoded frame
    int64_t outStart = 0;     // frame position of out[0]
    size_t outAt = 0;         // frames of `out` already returned or dropped
    int64_t next = 0;         // position of the next decoded frame when it has no timestamp
    bool placed = false;      // `next` is known (false right after a seek)
    bool draining = false;    // the demuxer ended; the decoder is being emptied
    bool ended = false;       // nothing more comes from the decoder
    bool failed = false;      // the file can no longer be read

    size_t outFrames() const { return out.size() / channels; }
};

void freeFile(File *f)
{
    if (!f)
        return;
    swr_free(&f->swr);
    av_packet_free(&f->packet);
    av_frame_free(&f->frame);
    avcodec_free_context(&f->codec);
    closeInput(&f->format);
    delete f;
}

// The next decoded frame into f.frame; false at the end or on a failure.
bool decodeNext(File &f)
{
    int bad = 0;
    for (;;) {
        int rc = avcodec_receive_frame(f.codec, f.frame);
        if (rc == 0) {
            if (f.frame->nb_samples > 0)
                return true;
            av_frame_unref(f.frame);
            continue;
        }
        if (rc == AVERROR_EOF || f.draining) {
            f.ended = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN) && ++bad > MAX_BAD_PACKETS) {
            f.failed = true;
            return false;
        }
        rc = av_read_frame(f.format, f.packet);
        if (rc < 0) {
            // A damaged tail reads like the end: what decoded plays.
            if (rc == AVERROR(EIO)) {
                f.failed = true;
                return false;
            }
            f.draining = true;
            avcodec_send_packet(f.codec, nullptr);
            continue;
        }
        if (f.packet->stream_index == f.stream) {
            rc = avcodec_send_packet(f.codec, f.packet);
            if (rc < 0 && rc != AVERROR(EAGAIN) && ++bad > MAX_BAD_PACKETS) {
                av_packet_unref(f.packet);
                f.failed = true;
                return false;
            }
        }
        av_packet_unref(f.packet);
    }
}

bool makeResampler(File &f, const AVFrame *fr)
{
    swr_free(&f.swr);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, f.channels);
    const int rc =
        swr_alloc_set_opts2(&f.swr, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(f.rate),
                            const_cast<AVChannelLayout *>(&fr->ch_layout),
                            static_cast<AVSampleFormat>(fr->format), fr->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    return rc >= 0 && swr_init(f.swr) >= 0;
}

// Converts f.frame into f.out and places it on the timeline.
bool takeFrame(File &f)
{
    AVFrame *fr = f.frame;
    if (!f.swr && !makeResampler(f, fr))
        return false;
    const int capacity = fr->nb_samples + 256;
    f.out.resize(static_cast<size_t>(capacity) * f.channels);
    auto *dst = reinterpret_cast<uint8_t *>(f.out.data());
    int n = swr_convert(f.swr, &dst, capacity, const_cast<const uint8_t **>(fr->extended_data),
                        fr->nb_samples);
    if (n < 0) {
        // A change of layout or rate mid-file: start the conversion afresh.
        if (!makeResampler(f, fr))
            return false;
        n = swr_convert(f.swr, &dst, capacity, const_cast<const uint8_t **>(fr->extended_data),
                        fr->nb_samples);
        if (n < 0)
            return false;
    }
    f.out.resize(static_cast<size_t>(n) * f.channels);
    f.outAt = 0;
    const int64_t ts = fr->best_effort_timestamp;
    if (!f.placed) {
        if (ts != AV_NOPTS_VALUE)
            f.next =
                av_rescale_q(ts, f.timeBase, AVRational{1, static_cast<int>(f.rate)}) - f.origin;
        f.placed = true;
    }
    f.outStart = f.next;
    f.next += n;
    av_frame_unref(fr);
    return true;
}

// Drops what lies before f.pos in the current frame; decodes on until a
// frame reaches it. False at the end or on a failure.
bool fillTo(File &f)
{
    for (;;) {
        const int64_t endOfOut = f.outStart + static_cast<int64_t>(f.outFrames());
        if (f.outAt < f.outFrames() && endOfOut > static_cast<int64_t>(f.pos)) {
            const int64_t skip = static_cast<int64_t>(f.pos) - f.outStart;
            f.outAt = std::max<size_t>(f.outAt, static_cast<size_t>(std::max<int64_t>(0, skip)));
            return true;
        }
        if (f.ended || f.failed || !decodeNext(f))
            return false;
        if (!takeFrame(f)) {
            f.failed = true;
            return false;
        }
    }
}

// Moves the demuxer to `ts` (stream time base) or before it, and forgets
// what was decoded.
bool seekTo(File &f, int64_t ts)
{
    if (av_seek_frame(f.format, f.stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(f.format, f.stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
        return false;
    avcodec_flush_buffers(f.codec);
    f.out.clear();
    f.outAt = 0;
    f.placed = false;
    f.next = UNPLACED;
    f.draining = false;
    f.ended = false;
    return true;
}

// Back to the first packet, where the decoder's timeline starts at origin.
bool rewind(File &f)
{
    const int64_t start = f.format->streams[f.stream]->start_time;
    // A FLAC file of one block states no start, and FLAC refuses targets
    // before its first frame, which is then at 0.
    if (!seekTo(f, start == AV_NOPTS_VALUE ? INT64_MIN + 1 : start - 1) &&
        avformat_seek_file(f.format, f.stream, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0 &&
        !seekTo(f, start == AV_NOPTS_VALUE ? 0 : start))
        return false;
    avcodec_flush_buffers(f.codec);
    f.out.clear();
    f.outAt = 0;
    f.placed = false;
    f.next = 0; // without a timestamp the first frame is frame 0
    f.draining = false;
    f.ended = false;
    return true;
}

int64_t framesToTs(const File &f, int64_t frames)
{
    return av_rescale_q(frames + f.origin, AVRational{1, static_cast<int>(f.rate)}, f.timeBase);
}

bool seekExact(File &f, uint64_t frame)
{
    f.pos = std::min(frame, f.length);
    int64_t preroll = int64_t(f.rate) * SEEK_PREROLL_MS / 1000;
    const AVCodecParameters *par = f.format->streams[f.stream]->codecpar;
    preroll = std::max<int64_t>(preroll, par->seek_preroll);
    // Ogg places the packets of its last page back from the page's end
    // position, which the encoder's padding has cut short, so their
    // timestamps are early: decoding starts before the last few seconds.
    const int64_t lastSafe = static_cast<int64_t>(f.length) - int64_t(f.rate) * TAIL_MS / 1000;
    if (f.pos > static_cast<uint64_t>(preroll)) {
        for (int attempt = 0; attempt < SEEK_RETRIES; ++attempt) {
            const int64_t from =
                std::min(static_cast<int64_t>(f.pos) - (preroll << attempt), lastSafe);
            if (from <= 0)
                break;
            if (!seekTo(f, framesToTs(f, from)))
                break;
            // The first frame's timestamp says where the seek landed.
            if (!decodeNext(f))
                break;
            if (!takeFrame(f))
                return false;
            if (f.outStart != UNPLACED && f.outStart <= from)
                return true;
        }
    }
    // Near the start, or where the container cannot seek exactly: decode
    // from the top.
    return rewind(f);
}

// Ogg Vorbis whose sound fits on one page, the last, places its packets by
// a first packet that makes no sound, so FFmpeg's cut of the padding at the
// end is off by that packet's length (too much, or nothing when that is
// more than the last packet holds). The page's granule position is exact.
bool trustsLastGranule(const File &f)
{
    return f.format->streams[f.stream]->codecpar->codec_id == AV_CODEC_ID_VORBIS &&
           std::strcmp(f.format->iformat->name, "ogg") == 0;
}

// The exact length: decode the last few seconds and see where they end.
uint64_t measureLength(File &f)
{
    const AVStream *st = f.format->streams[f.stream];
    int64_t stated = -1; // frames, from the container
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        stated = av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(f.rate)});
    else if (f.format->duration != AV_NOPTS_VALUE && f.format->duration > 0)
        stated = av_rescale_q(f.format->duration, AV_TIME_BASE_Q,
                              AVRational{1, static_cast<int>(f.rate)});
    const int64_t tail = int64_t(f.rate) * TAIL_MS / 1000;
    int64_t lastEnd = -1;
    if (stated > tail && seekTo(f, framesToTs(f, stated - tail))) {
        while (decodeNext(f) && takeFrame(f))
            if (f.outStart != UNPLACED)
                lastEnd = f.next;
    }
    if (lastEnd < 0 || f.failed) {
        // No usable duration or seek: count every frame.
        f.failed = false;
        if (!rewind(f))
            return 0;
        while (decodeNext(f) && takeFrame(f))
            lastEnd = f.next;
    }
    // MP4 states how long the sound is (its edit list) but FFmpeg decodes
    // the last packet whole, padding included: the stated end wins.
    if (stated > 0 && lastEnd > stated && lastEnd - stated <= MAX_PADDING &&
        std::strstr(f.format->iformat->name, "mp4"))
        lastEnd = stated;
    // Ogg Vorbis: the decoder keeps its last packet whole and the last
    // page's granule position is the exact end.
    if (stated > 0 && lastEnd > stated && lastEnd - stated <= MAX_PADDING && trustsLastGranule(f))
        lastEnd = stated;
    return lastEnd > 0 ? static_cast<uint64_t>(lastEnd) : 0;
}

} // namespace

void *openFile(const char *path, FileInfo *info, bool *invalid)
{
    *invalid = false;
    // A file that is not what its name says is answered with an error code;
    // FFmpeg's guesses about it are not worth a line on the terminal.
    av_log_set_level(AV_LOG_ERROR);
    auto *f = new File;
    if (openInput(&f->format, path) < 0) {
        delete f;
        return nullptr;
    }
    *invalid = true;
    const AVCodec *decoder = nullptr;
    if (avformat_find_stream_info(f->format, nullptr) < 0 ||
        (f->stream = av_find_best_stream(f->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) < 0 ||
        !decoder) {
        freeFile(f);
        return nullptr;
    }
    AVStream *st = f->format->streams[f->stream];
    f->timeBase = st->time_base;
    f->codec = avcodec_alloc_context3(decoder);
    f->packet = av_packet_alloc();
    f->frame = av_frame_alloc();
    if (!f->codec || !f->packet || !f->frame ||
        avcodec_parameters_to_context(f->codec, st->codecpar) < 0) {
        freeFile(f);
        return nullptr;
    }
    // Timestamps of decoded frames follow the stream, trimmed delay included.
    f->codec->pkt_timebase = st->time_base;
    // Padding at the end is cut by the measured length instead.
    if (trustsLastGranule(*f))
        f->codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2(f->codec, decoder, nullptr) < 0 || !decodeNext(*f)) {
        freeFile(f);
        return nullptr;
    }
    // The first frame fixes the output format and where frame 0 is.
    f->rate = static_cast<uint32_t>(f->frame->sample_rate);
    f->channels = static_cast<uint16_t>(std::min(2, f->frame->ch_layout.nb_channels));
    if (f->rate == 0 || f->channels == 0) {
        freeFile(f);
        return nullptr;
    }
    const int64_t ts = f->frame->best_effort_timestamp;
    f->origin = ts == AV_NOPTS_VALUE
                    ? 0
                    : av_rescale_q(ts, f->timeBase, AVRational{1, static_cast<int>(f->rate)});
    av_frame_unref(f->frame);
    f->length = measureLength(*f);
    if (f->length == 0 || !rewind(*f)) {
        freeFile(f);
        return nullptr;
    }
    f->pos = 0;
    info->rate = f->rate;
    info->channels = f->channels;
    info->frames = f->length;
    std::snprintf(info->codecName, sizeof info->codecName, "%s",
                  decoder->long_name ? decoder->long_name : decoder->name);
    *invalid = false;
    return f;
}

bool seekFile(void *file, uint64_t frame)
{
    File &f = *static_cast<File *>(file);
    f.failed = false;
    return seekExact(f, frame);
}

int64_t readFile(void *file, int16_t *out, size_t frames)
{
    File &f = *static_cast<File *>(file);
    size_t done = 0;
    while (done < frames && f.pos < f.length) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(frames - done, f.length - f.pos));
        if (fillTo(f)) {
            const size_t n = std::min(want, f.outFrames() - f.outAt);
            std::memcpy(out + done * f.channels, f.out.data() + f.outAt * f.channels,
                        n * f.channels * sizeof(int16_t));
            f.outAt += n;
            f.pos += n;
            done += n;
        } else if (f.failed) {
            return done ? static_cast<int64_t>(done) : -1;
        } else {
            // The decoder ended short of the measured length: silence keeps
            // the promised length.
            std::memset(out + done * f.channels, 0, want * f.channels * sizeof(int16_t));
            f.pos += want;
            done += want;
        }
    }
    return static_cast<int64_t>(done);
}

void closeFile(void *file)
{
    freeFile(static_cast<File *>(file));
}

} // namespace wave
