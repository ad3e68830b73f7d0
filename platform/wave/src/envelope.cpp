// The peak envelope: raw samples of every width turned into 16-bit ones and
// folded into min/max slices as they stream past.
#include "platform/wave/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/bytes.h"
#include "platform/wave/src/wave_decode.h"

namespace wave {

namespace {

// Source bytes read at a time: small enough that a cancel is seen within a
// millisecond or so, large enough that the reads cost nothing.
constexpr size_t SCAN_CHUNK_BYTES = 256 * 1024;
constexpr size_t SCAN_CHUNK_FRAMES = 16 * 1024;

struct Builder {
    uint64_t frames = 0;
    uint32_t slices = 0;
    uint16_t channels = 1;
    uint64_t frame = 0;     // frames folded in so far
    uint32_t slice = 0;     // the slice being filled
    uint64_t sliceEnd = 0;  // its first frame past it
    bool sliceOpen = false; // it has a sample yet
    std::vector<EnvelopeSlice> *out = nullptr;

    void start(uint64_t total, uint16_t ch, std::vector<EnvelopeSlice> *dst)
    {
        frames = total;
        slices = envelopeSliceCount(total);
        channels = ch == 0 ? 1 : ch;
        out = dst;
        out->assign(slices, EnvelopeSlice{});
        sliceEnd = boundary(1);
    }
    uint64_t boundary(uint32_t i) const
    {
        return slices == 0 ? 0 : static_cast<uint64_t>((unsigned __int128)i * frames / slices);
    }
    // Interleaved 16-bit samples, whole frames. Each stretch that falls in
    // one slice is folded in one tight loop.
    void add(const int16_t *samples, size_t count)
    {
        if (slices == 0)
            return;
        const size_t total = count / channels;
        size_t at = 0;
        while (at < total) {
            // Frames past the length expected (a decoder's estimate fell
            // short) fold into the last slice.
            while (frame >= sliceEnd && slice + 1 < slices) {
                ++slice;
                sliceOpen = false;
                sliceEnd = boundary(slice + 1);
            }
            size_t run = total - at;
            if (slice + 1 < slices)
                run = static_cast<size_t>(std::min<uint64_t>(run, sliceEnd - frame));
            const int16_t *p = samples + at * channels;
            const size_t n = run * channels;
            int16_t lo = p[0];
            int16_t hi = p[0];
            for (size_t k = 1; k < n; ++k) {
                lo = std::min(lo, p[k]);
                hi = std::max(hi, p[k]);
            }
            EnvelopeSlice &s = (*out)[slice];
            s.min = sliceOpen ? std::min(s.min, lo) : lo;
            s.max = sliceOpen ? std::max(s.max, hi) : hi;
            sliceOpen = true;
            frame += run;
            at += run;
        }
    }
    // Slices no later frame can change.
    uint32_t done() const
    {
        if (frame >= frames)
            return slices;
        return frame >= sliceEnd ? slice + 1 : slice;
    }
};

int16_t fromFloat(float f)
{
    if (!(f == f))
        return 0; // NaN
    const float v = std::round(f * 32767.0f);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// Raw samples of the format into 16-bit ones; whole frames only.
void toInt16(SampleFormat format, const uint8_t *bytes, size_t samples, std::vector<int16_t> *out)
{
    out->resize(samples);
    int16_t *dst = out->data();
    switch (format) {
    case SampleFormat::U8:
        for (size_t i = 0; i < samples; ++i)
            dst[i] = static_cast<int16_t>((bytes[i] - 128) * 256);
        break;
    case SampleFormat::S16:
        for (size_t i = 0; i < samples; ++i)
            dst[i] = static_cast<int16_t>(readLe16(bytes + 2 * i));
        break;
    case SampleFormat::S24:
        for (size_t i = 0; i < samples; ++i)
            dst[i] = static_cast<int16_t>(readLe16(bytes + 3 * i + 1));
        break;
    case SampleFormat::S32:
        for (size_t i = 0; i < samples; ++i)
            dst[i] = static_cast<int16_t>(readLe16(bytes + 4 * i + 2));
        break;
    case SampleFormat::F32:
        for (size_t i = 0; i < samples; ++i) {
            float f;
            std::memcpy(&f, bytes + 4 * i, 4);
            dst[i] = fromFloat(f);
        }
        break;
    }
}

bool cancelled(const EnvelopeScan &scan)
{
    return scan.cancel && scan.cancel->load(std::memory_order_relaxed);
}

void report(const EnvelopeScan &scan, const Builder &b, uint32_t *reported)
{
    const uint32_t now = b.done();
    if (now != *reported && scan.progress) {
        *reported = now;
        scan.progress(scan.progressContext, now);
    }
}

// Reads up to count bytes, as many as the reader gives before its end.
int64_t readFull(EnvelopeReader read, void *context, uint8_t *buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const int64_t n = read(context, buffer + got, count - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

} // namespace

uint32_t envelopeSliceCount(uint64_t frames)
{
    return static_cast<uint32_t>(std::min<uint64_t>(frames, ENVELOPE_SLICES));
}

EnvelopeResult scanWaveData(std::span<const uint8_t> fmtChunk, uint32_t dataSize,
                            EnvelopeReader read, void *readContext, const EnvelopeScan &scan,
                            std::vector<EnvelopeSlice> *out)
{
    FormatPlan plan;
    if (!planFormat(fmtChunk, &plan) || plan.blockAlign == 0 || plan.pcm.channels == 0)
        return EnvelopeResult::Failed;
    const uint16_t channels = plan.pcm.channels;
    const size_t align = plan.blockAlign;
    const size_t chunk = std::max<size_t>(align, SCAN_CHUNK_BYTES / align * align);
    const uint64_t blocks = dataSize / align;
    DecoderPtr decoder;
    if (plan.route == Route::Decoded) {
        decoder = openDecoder(fmtChunk, plan);
        if (!decoder)
            return EnvelopeResult::Failed;
    }
    const size_t outSample = plan.pcm.bytesPerSample();
    const size_t outFrame = outSample * channels;

    Builder b;
    std::vector<uint8_t> raw(chunk);
    std::vector<uint8_t> pcm;
    std::vector<int16_t> samples;
    uint32_t reported = 0;
    uint64_t left = blocks * align;
    bool started = false;
    if (plan.route != Route::Decoded)
        b.start(blocks, channels, out);
    while (left > 0) {
        if (cancelled(scan))
            return EnvelopeResult::Cancelled;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk));
        const int64_t got = readFull(read, readContext, raw.data(), want);
        if (got < 0)
            return EnvelopeResult::Failed;
        const size_t whole = static_cast<size_t>(got) / align * align;
        left -= want;
        const uint8_t *frames = raw.data();
        size_t frameBytes = whole;
        if (plan.route == Route::Float64) {
            pcm.clear();
            narrowFloat64(raw.data(), whole, &pcm);
            frames = pcm.data();
            frameBytes = pcm.size();
        } else if (plan.route == Route::Decoded) {
            pcm.clear();
            if (!decode(*decoder, raw.data(), whole, &pcm))
                return EnvelopeResult::Failed;
            frames = pcm.data();
            frameBytes = pcm.size() / outFrame * outFrame;
            if (!started) {
                // Every block of these codings decodes to the same number
                // of frames: the first chunk tells the length of the whole.
                const uint64_t chunkBlocks = whole / align;
                const uint64_t perBlock =
                    chunkBlocks == 0 ? 0 : (frameBytes / outFrame + chunkBlocks / 2) / chunkBlocks;
                b.start(blocks * perBlock, channels, out);
                started = true;
            }
        }
        if (frameBytes > 0) {
            toInt16(plan.pcm.sample, frames, frameBytes / outSample, &samples);
            b.add(samples.data(), samples.size());
        }
        report(scan, b, &reported);
        if (static_cast<size_t>(got) < want)
            break; // the file ends before its data chunk does
    }
    if (!started && plan.route == Route::Decoded)
        b.start(0, channels, out);
    // What a short file left unread stays silent, but the scan is over.
    if (reported != b.slices && scan.progress)
        scan.progress(scan.progressContext, b.slices);
    return EnvelopeResult::Done;
}

EnvelopeResult scanDecodedFile(DecodedFile &file, const EnvelopeScan &scan,
                               std::vector<EnvelopeSlice> *out)
{
    const DecodedFormat format = file.format();
    if (format.channels == 0 || !file.seekFrame(0))
        return EnvelopeResult::Failed;
    Builder b;
    b.start(file.lengthFrames(), format.channels, out);
    std::vector<int16_t> samples(SCAN_CHUNK_FRAMES * format.channels);
    uint32_t reported = 0;
    for (;;) {
        if (cancelled(scan))
            return EnvelopeResult::Cancelled;
        const int64_t n = file.read(samples.data(), SCAN_CHUNK_FRAMES);
        if (n < 0)
            return EnvelopeResult::Failed;
        if (n == 0)
            break;
        b.add(samples.data(), static_cast<size_t>(n) * format.channels);
        report(scan, b, &reported);
    }
    if (reported != b.slices && scan.progress)
        scan.progress(scan.progressContext, b.slices);
    return EnvelopeResult::Done;
}

} // namespace wave
