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
// A decoded frame stamped later than the frames before it reach is placed
// by its timestamp, the gap silent, once the gap is more than this beyond
// the rounding of the container's timestamps and at most MAX_GAP_MS (an Ogg
// page lost to damage takes a second or more with it).
constexpr int64_t GAP_ROUNDING_MS = 4;
constexpr int64_t MAX_GAP_MS = 10000;
// Timestamps beyond this many frames (centuries) are damage.
constexpr int64_t MAX_POSITION = int64_t(1) << 50;
// The position of decoded frames that came with no timestamp after a seek.
constexpr int64_t UNPLACED = INT64_MIN / 4;

struct File {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    // What the resampler converts from: a stream may change its channels,
    // rate or sample format from one frame to the next (files joined end
    // to end, damage), and each change sets the conversion up afresh.
    AVChannelLayout inLayout{};
    int inFormat = -1;
    int inRate = 0;
    int stream = -1;
    bool mpegAudio = false; // MPEG-1/2 layer I, II or III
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
    av_channel_layout_uninit(&f->inLayout);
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
            // FFmpeg's MPEG audio decoders learn a frame's rate only once it
            // is decoded, so the first frame after a change of rate is
            // labelled with the old one; their context has the new one.
            if (f.mpegAudio && f.codec->sample_rate > 0)
                f.frame->sample_rate = f.codec->sample_rate;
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

// Forgets the conversion and what it holds (after a seek, or once drained).
void dropResampler(File &f)
{
    swr_free(&f.swr);
    av_channel_layout_uninit(&f.inLayout);
    f.inFormat = -1;
    f.inRate = 0;
}

bool resamplerFits(const File &f, const AVFrame *fr)
{
    return f.swr && fr->format == f.inFormat && fr->sample_rate == f.inRate &&
           av_channel_layout_compare(&fr->ch_layout, &f.inLayout) == 0;
}

// A conversion from the frame's format into the file's output format.
bool makeResampler(File &f, const AVFrame *fr)
{
    dropResampler(f);
    if (fr->sample_rate <= 0 || fr->ch_layout.nb_channels <= 0)
        return false;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, f.channels);
    const int rc =
        swr_alloc_set_opts2(&f.swr, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(f.rate),
                            const_cast<AVChannelLayout *>(&fr->ch_layout),
                            static_cast<AVSampleFormat>(fr->format), fr->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || swr_init(f.swr) < 0 || av_channel_layout_copy(&f.inLayout, &fr->ch_layout) < 0) {
        dropResampler(f);
        return false;
    }
    f.inFormat = fr->format;
    f.inRate = fr->sample_rate;
    return true;
}

// Appends to f.out what the resampler makes of `frames` input frames
// (none: what it still holds). False on a failure.
bool convertInto(File &f, const uint8_t **in, int frames)
{
    const int capacity = swr_get_out_samples(f.swr, frames);
    if (capacity < 0)
        return false;
    const size_t had = f.out.size();
    f.out.resize(had + static_cast<size_t>(capacity) * f.channels);
    auto *dst = reinterpret_cast<uint8_t *>(f.out.data() + had);
    const int n = swr_convert(f.swr, &dst, capacity, in, frames);
    f.out.resize(had + static_cast<size_t>(std::max(n, 0)) * f.channels);
    return n >= 0;
}

// The frame a timestamp stands for; UNPLACED for one beyond any real file
// (a damaged one), as if it had none.
int64_t frameOfTs(const File &f, int64_t ts)
{
    const int64_t at = av_rescale_q(ts, f.timeBase, AVRational{1, static_cast<int>(f.rate)});
    return at > -MAX_POSITION && at < MAX_POSITION ? at - f.origin : UNPLACED;
}

// Puts the frames just converted into f.out on the timeline.
void placeOut(File &f, int64_t ts)
{
    f.outAt = 0;
    if (!f.placed) {
        if (ts != AV_NOPTS_VALUE)
            f.next = frameOfTs(f, ts);
        f.placed = true;
    }
    f.outStart = f.next;
    f.next += static_cast<int64_t>(f.outFrames());
}

// Frames of silence that stand for packets lost before a frame stamped ts,
// whose sound would follow `lead` frames of f.out: a packet that did not
// decode leaves its timestamp's place empty, and keeping the timeline on
// the timestamps is what lets a seek land where a read from the start
// would be. Differences within the rounding of the container's timestamps
// are no loss, and a jump beyond MAX_GAP_MS is a broken timestamp.
int64_t lostBefore(const File &f, int64_t ts, size_t lead)
{
    if (!f.placed || ts == AV_NOPTS_VALUE || f.next <= UNPLACED / 2)
        return 0;
    const int64_t held = f.swr ? swr_get_delay(f.swr, f.rate) : 0;
    const int64_t gap = frameOfTs(f, ts) - (f.next + static_cast<int64_t>(lead) + held);
    const int64_t tick =
        av_rescale_q_rnd(1, f.timeBase, AVRational{1, static_cast<int>(f.rate)}, AV_ROUND_UP);
    const int64_t rounding = int64_t(f.rate) * GAP_ROUNDING_MS / 1000 + tick;
    return gap > rounding && gap <= int64_t(f.rate) * MAX_GAP_MS / 1000 ? gap : 0;
}

// Converts f.frame into f.out and places it on the timeline. At a change of
// format what the old conversion still holds comes first; a frame nothing
// converts (a damaged one) is dropped, which leaves f.out without it.
// False on a failure.
bool takeFrame(File &f)
{
    AVFrame *fr = f.frame;
    f.out.clear();
    bool ok = true;
    if (!resamplerFits(f, fr)) {
        if (f.swr)
            ok = convertInto(f, nullptr, 0);
        if (ok)
            (void)makeResampler(f, fr);
    }
    if (ok && f.swr) {
        const int64_t lost = lostBefore(f, fr->best_effort_timestamp, f.outFrames());
        f.out.resize(f.out.size() + static_cast<size_t>(lost) * f.channels, 0);
        ok = convertInto(f, const_cast<const uint8_t **>(fr->extended_data), fr->nb_samples);
    }
    placeOut(f, fr->best_effort_timestamp);
    av_frame_unref(fr);
    return ok;
}

// At the end of the stream, what the resampler still holds (the last few
// frames of a stream converted from another rate). False when it held none.
bool drainResampler(File &f)
{
    if (!f.swr)
        return false;
    f.out.clear();
    const bool ok = convertInto(f, nullptr, 0);
    dropResampler(f);
    if (!ok || f.out.empty())
        return false;
    placeOut(f, AV_NOPTS_VALUE);
    return true;
}

// The next converted piece of the stream into f.out, placed on the
// timeline (it may be empty). False at the end or on a failure (then
// f.failed is set).
bool nextChunk(File &f)
{
    if (!f.ended && !f.failed && decodeNext(f)) {
        if (takeFrame(f))
            return true;
        f.failed = true;
        return false;
    }
    return !f.failed && drainResampler(f);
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
        if (!nextChunk(f))
            return false;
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
    dropResampler(f);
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
    dropResampler(f);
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
            if (!nextChunk(f))
                break;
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

// Where the stream's packets end, by their timestamps, from the demuxer's
// position on; read without decoding. UNPLACED when none says.
int64_t lastPacketEnd(File &f)
{
    int64_t end = UNPLACED;
    while (av_read_frame(f.format, f.packet) >= 0) {
        const AVPacket *p = f.packet;
        if (p->stream_index == f.stream && p->pts != AV_NOPTS_VALUE) {
            const int64_t at = frameOfTs(f, p->pts);
            const int64_t length = av_rescale_q(std::max<int64_t>(p->duration, 0), f.timeBase,
                                                AVRational{1, static_cast<int>(f.rate)});
            if (at != UNPLACED && length >= 0 && length < MAX_POSITION)
                end = std::max(end, at + length);
        }
        av_packet_unref(f.packet);
    }
    return end;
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
    if (stated >= MAX_POSITION)
        stated = -1;
    const int64_t tail = int64_t(f.rate) * TAIL_MS / 1000;
    int64_t lastEnd = -1;
    if (stated > tail && seekTo(f, framesToTs(f, stated - tail))) {
        // The stated length may be an estimate, and far off: MP3s joined end
        // to end are timed by the first one's bitrate. Reading the packets
        // on to the end without decoding them is cheap, and says where the
        // last few seconds really begin.
        const int64_t end = lastPacketEnd(f);
        const int64_t from = end != UNPLACED ? end - tail : stated - tail;
        if (from > 0 && seekTo(f, framesToTs(f, from)))
            while (nextChunk(f))
                if (f.outStart != UNPLACED)
                    lastEnd = f.next;
    }
    if (lastEnd < 0 || f.failed) {
        // No usable duration or seek: count every frame.
        f.failed = false;
        if (!rewind(f))
            return 0;
        while (nextChunk(f))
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
    switch (decoder->id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP3ADU:
    case AV_CODEC_ID_MP3ON4:
        f->mpegAudio = true;
        break;
    default:
        break;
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
    const int64_t first = ts == AV_NOPTS_VALUE ? 0 : frameOfTs(*f, ts);
    f->origin = first == UNPLACED ? 0 : first;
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
