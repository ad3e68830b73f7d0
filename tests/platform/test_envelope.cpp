// The peak envelope of a sound: which slices hold the peaks, for every
// sample width and coding a wave file may have and for a decoded file;
// short sounds, short data, read errors and a cancel.
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wave/decoded_file.h"
#include "platform/wave/envelope.h"
#include "rig/encode_audio.h"
#include "rig/wav.h"
#include "tests/support/test_env.h"

namespace {

using wave::EnvelopeResult;
using wave::EnvelopeSlice;

constexpr uint32_t RATE = 44100;
// 2.5 s: silence, a full-scale square at 1.0 .. 1.5 s, silence. With 4000
// slices of 27.5625 frames the burst covers slices 1600 .. 2399 exactly.
constexpr uint64_t FRAMES = RATE * 5 / 2;
// In slices, 44100 / 27.5625 = 1600 and 66150 / 27.5625 = 2400; the end is exclusive, so the last
// loud slice is 2399. The slice numbers below are written out by hand and have to follow any
// change to the burst's times.
constexpr uint64_t BURST_FROM = RATE;
constexpr uint64_t BURST_TO = RATE * 3 / 2;
constexpr uint32_t FIRST_LOUD = 1600;
constexpr uint32_t LAST_LOUD = 2399;

// +1 or -1 at each frame, 0 outside the burst. Runs of 20 frames, so every
// slice of the burst holds both signs.
int burstSign(uint64_t frame)
{
    if (frame < BURST_FROM || frame >= BURST_TO)
        return 0;
    // A slice holds 27 or 28 frames, more than a run of 20, so a change of sign falls within it.
    // Frames 0 to 19 of the burst give 1, frames 20 to 39 give -1.
    return ((frame - BURST_FROM) / 20) % 2 == 0 ? 1 : -1;
}

// Writes the low byte first whatever the host's byte order. Bits above `bytes` are dropped, so a
// negative number cast to uint64_t comes out in two's complement: -32768 in two bytes becomes 00
// 80.
void putLe(std::vector<uint8_t> *out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The burst as data of one format: `width` bytes a sample, the loud channel
// `loud` of `channels` (the others silent).
struct Coding {
    const char *name;
    // The format tag of a wave file: 1 is integer PCM, 3 is floating point, 7 is µ-law.
    // sampleBytes takes a tag other than 3 or 7 as integer.
    uint16_t tag;
    uint16_t bits;
    uint16_t width;
    uint16_t channels;
    uint16_t loud;
    // The extremes wanted in the loud slices, on the 16-bit scale whatever the width of the
    // source; silent slices are expected to be 0 to 0.
    int16_t expectMin;
    int16_t expectMax;
};

std::vector<uint8_t> sampleBytes(const Coding &c, int sign)
{
    std::vector<uint8_t> out;
    if (c.tag == 3 && c.width == 4) {
        const float f = static_cast<float>(sign);
        uint32_t u;
        // The copy takes the float's bit pattern, where a cast would convert its value; putLe then
        // fixes the byte order.
        std::memcpy(&u, &f, 4);
        putLe(&out, u, 4);
    } else if (c.tag == 3) {
        const double d = static_cast<double>(sign);
        uint64_t u;
        std::memcpy(&u, &d, 8);
        putLe(&out, u, 8);
    } else if (c.tag == 7) { // µ-law: 0x80 loudest positive, 0x00 negative, 0xFF zero
        out.push_back(sign > 0 ? 0x80 : sign < 0 ? 0x00 : 0xFF);
    } else if (c.width == 1) {
        // Eight-bit wave samples are unsigned with silence at 128, unlike the wider ones, which
        // are signed around 0.
        out.push_back(sign > 0 ? 255 : sign < 0 ? 0 : 128);
    } else {
        // For two bytes top is 32768, so v is 32767, -32768 or 0. The 64-bit type is needed for
        // four bytes, where top is 2147483648 and would overflow an int.
        const int64_t top = (int64_t{1} << (8 * c.width - 1));
        const int64_t v = sign > 0 ? top - 1 : sign < 0 ? -top : 0;
        putLe(&out, static_cast<uint64_t>(v), c.width);
    }
    return out;
}

std::vector<uint8_t> burstData(const Coding &c)
{
    std::vector<uint8_t> data;
    const std::vector<uint8_t> zero = sampleBytes(c, 0);
    const std::vector<uint8_t> up = sampleBytes(c, 1);
    const std::vector<uint8_t> down = sampleBytes(c, -1);
    for (uint64_t f = 0; f < FRAMES; ++f) {
        const int s = burstSign(f);
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
            // The quiet channels are written as real silence, so a scan that looked at the wrong
            // channel, or averaged them, would miss the expected peaks.
            const auto &v = ch != c.loud ? zero : s > 0 ? up : s < 0 ? down : zero;
            data.insert(data.end(), v.begin(), v.end());
        }
    }
    return data;
}

// Builds the body of the chunk without its id and size, 18 bytes in all. The byte rate and block
// size follow from width and channels: 16-bit stereo gives 176400 bytes a second and 4 bytes a
// frame.
std::vector<uint8_t> fmtChunk(const Coding &c)
{
    std::vector<uint8_t> f;
    putLe(&f, c.tag, 2);
    putLe(&f, c.channels, 2);
    putLe(&f, RATE, 4);
    putLe(&f, uint64_t{RATE} * c.width * c.channels, 4);
    putLe(&f, uint64_t{c.width} * c.channels, 2);
    putLe(&f, c.bits, 2);
    putLe(&f, 0, 2); // cbSize
    return f;
}

struct MemoryReader {
    const std::vector<uint8_t> *bytes = nullptr;
    size_t at = 0;
    size_t failAt = SIZE_MAX; // a read reaching here fails
    size_t readTotal = 0;
};

int64_t readMemory(void *context, uint8_t *buffer, size_t count)
{
    auto &r = *static_cast<MemoryReader *>(context);
    // The check comes before the copy, so a failing read delivers no bytes and leaves both
    // counters as they were, even if part of the range lies before failAt.
    if (r.at + count > r.failAt)
        return -1;
    // Near the end the count shrinks to what is left, and at the end it is 0. That is how a file
    // shorter than promised looks to the scan, as opposed to -1 for an error.
    const size_t n = std::min(count, r.bytes->size() - r.at);
    std::memcpy(buffer, r.bytes->data() + r.at, n);
    r.at += n;
    r.readTotal += n;
    return static_cast<int64_t>(n);
}

void expectBurstSlices(const std::vector<EnvelopeSlice> &slices, int16_t loudMin, int16_t loudMax)
{
    // A fatal failure here leaves this helper only; the calling test goes on. It also keeps the
    // loop from judging a vector of the wrong length.
    ASSERT_EQ(slices.size(), wave::ENVELOPE_SLICES);
    int wrong = 0;
    for (uint32_t i = 0; i < slices.size(); ++i) {
        const bool loud = i >= FIRST_LOUD && i <= LAST_LOUD;
        const int16_t wantMin = loud ? loudMin : 0;
        const int16_t wantMax = loud ? loudMax : 0;
        // `++wrong` runs only on a mismatch, so it counts all of them while the messages stop
        // after five; a shifted burst would otherwise print hundreds of lines.
        if ((slices[i].min != wantMin || slices[i].max != wantMax) && ++wrong <= 5)
            ADD_FAILURE() << "slice " << i << ": " << slices[i].min << ".." << slices[i].max
                          << ", expected " << wantMin << ".." << wantMax;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Envelope, BurstPeaksLandInTheirSlicesForEveryCoding)
{
    // Expected peaks follow from the codings. Eight bits: (0 - 128) * 256 = -32768 and (255 - 128)
    // * 256 = 32512. 24 bits: 8388607 / 256, rounded down, is 32767. Floating point runs from -1.0
    // to 1.0 and is scaled by 32767, hence the symmetric pair. For µ-law 32124 is the largest
    // value the code can express.
    const Coding codings[] = {
        {"8-bit mono", 1, 8, 1, 1, 0, -32768, 32512},
        {"16-bit stereo, right loud", 1, 16, 2, 2, 1, -32768, 32767},
        {"24-bit stereo, left loud", 1, 24, 3, 2, 0, -32768, 32767},
        {"32-bit mono", 1, 32, 4, 1, 0, -32768, 32767},
        {"float stereo", 3, 32, 4, 2, 1, -32767, 32767},
        {"double mono", 3, 64, 8, 1, 0, -32767, 32767},
        {"mu-law mono", 7, 8, 1, 1, 0, -32124, 32124},
    };
    for (const Coding &c : codings) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = burstData(c);
        const std::vector<uint8_t> fmt = fmtChunk(c);
        // A fresh reader for each coding, since the scan moves its position to the end of the
        // data.
        MemoryReader reader{&data};
        std::vector<EnvelopeSlice> slices;
        ASSERT_EQ(wave::scanWaveData(fmt, static_cast<uint32_t>(data.size()), readMemory, &reader,
                                     {}, &slices),
                  EnvelopeResult::Done);
        expectBurstSlices(slices, c.expectMin, c.expectMax);
    }
}

TEST(Envelope, DecodedFileBurstPeaksLandInTheirSlices)
{
    std::vector<int16_t> pcm(FRAMES * 2);
    for (uint64_t f = 0; f < FRAMES; ++f) {
        const int s = burstSign(f);
        // Samples are interleaved, so even entries are the left channel; the right one keeps the
        // zeros of the vector's construction.
        pcm[2 * f] = static_cast<int16_t>(s > 0 ? 32767 : s < 0 ? -32768 : 0);
    }
    const std::string path = testenv::makeTempDir() + "/burst.flac";
    // FLAC is lossless, so the decoded peaks can be compared exactly, with no tolerance.
    ASSERT_EQ(rig::encodeAudio(path, "flac", RATE, 2, pcm), "");
    wave::DecodeError error = wave::DecodeError::None;
    auto file = wave::openDecodedFile(path.c_str(), &error);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->lengthFrames(), FRAMES);
    // Read from the middle first: the scan starts from the beginning anyway.
    ASSERT_TRUE(file->seekFrame(FRAMES / 2));
    std::vector<uint32_t> progress;
    wave::EnvelopeScan scan;
    scan.progress = [](void *ctx, uint32_t done) {
        static_cast<std::vector<uint32_t> *>(ctx)->push_back(done);
    };
    scan.progressContext = &progress;
    std::vector<EnvelopeSlice> slices;
    ASSERT_EQ(wave::scanDecodedFile(*file, scan, &slices), EnvelopeResult::Done);
    expectBurstSlices(slices, -32768, 32767);
    // Progress only grows and ends at the whole.
    ASSERT_FALSE(progress.empty());
    // Sorted allows equal neighbours, so a report may repeat a count but not fall back. More than
    // one report shows that progress arrives during the scan and not just at its end.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), wave::ENVELOPE_SLICES);
    EXPECT_GT(progress.size(), 1u);
}

TEST(Envelope, SlicingOfShortAndOddLengths)
{
    // The count is the number of frames, capped at 4000. The last case lies beyond 32 bits, so a
    // count cut to that width would come out as 0.
    EXPECT_EQ(wave::envelopeSliceCount(0), 0u);
    EXPECT_EQ(wave::envelopeSliceCount(1), 1u);
    EXPECT_EQ(wave::envelopeSliceCount(3999), 3999u);
    EXPECT_EQ(wave::envelopeSliceCount(4000), 4000u);
    EXPECT_EQ(wave::envelopeSliceCount(uint64_t{1} << 40), 4000u);

    // Fewer frames than slices: one slice per frame, each that frame's own
    // extremes over its channels.
    const Coding c{"16-bit stereo", 1, 16, 2, 2, 0, 0, 0};
    std::vector<uint8_t> data;
    for (int f = 0; f < 10; ++f) {
        // Left rises and right falls, so both extremes of a slice come from different channels:
        // frame 3 holds 300 and -21, and slice 3 must read -21 to 300.
        putLe(&data, static_cast<uint16_t>(static_cast<int16_t>(f * 100)), 2);
        putLe(&data, static_cast<uint16_t>(static_cast<int16_t>(-f * 7)), 2);
    }
    MemoryReader reader{&data};
    std::vector<EnvelopeSlice> slices;
    ASSERT_EQ(wave::scanWaveData(fmtChunk(c), static_cast<uint32_t>(data.size()), readMemory,
                                 &reader, {}, &slices),
              EnvelopeResult::Done);
    ASSERT_EQ(slices.size(), 10u);
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(slices[f].min, -f * 7) << f;
        EXPECT_EQ(slices[f].max, f * 100) << f;
    }

    // 4001 frames: exactly one slice holds two frames, the last one.
    std::vector<uint8_t> longer;
    // Even frames are -1000 and odd ones 1000 on the left, with 0 on the right. Slice 3998 holds
    // frame 3998 alone, so its maximum is the right channel's 0; slice 3999 holds frames 3999 and
    // 4000 and shows both signs.
    for (int f = 0; f < 4001; ++f) {
        putLe(&longer, static_cast<uint16_t>(static_cast<int16_t>(f % 2 ? 1000 : -1000)), 2);
        putLe(&longer, 0, 2);
    }
    MemoryReader r2{&longer};
    ASSERT_EQ(wave::scanWaveData(fmtChunk(c), static_cast<uint32_t>(longer.size()), readMemory, &r2,
                                 {}, &slices),
              EnvelopeResult::Done);
    ASSERT_EQ(slices.size(), 4000u);
    EXPECT_EQ(slices[3998].min, -1000);
    EXPECT_EQ(slices[3998].max, 0);
    EXPECT_EQ(slices[3999].min, -1000);
    EXPECT_EQ(slices[3999].max, 1000);
}

TEST(Envelope, ShortDataReadErrorsAndBadFormats)
{
    const Coding c{"16-bit mono", 1, 16, 2, 1, 0, -32768, 32767};
    const std::vector<uint8_t> data = burstData(c);
    const std::vector<uint8_t> fmt = fmtChunk(c);
    std::vector<EnvelopeSlice> slices;

    // The file ends at 1.25 s though its header promises 2.5 s: the scan
    // ends, the first half of the burst shows, the rest stays silent.
    const std::vector<uint8_t> cut(data.begin(), data.begin() + data.size() / 2);
    // The cut leaves 110250 of 220500 bytes, which is 55125 frames or slice 2000. The scan is
    // still given the full size, so slices keep their places: 1700 lies in the data, 2100 after
    // its end though inside the burst.
    MemoryReader shortReader{&cut};
    ASSERT_EQ(wave::scanWaveData(fmt, static_cast<uint32_t>(data.size()), readMemory, &shortReader,
                                 {}, &slices),
              EnvelopeResult::Done);
    ASSERT_EQ(slices.size(), 4000u);
    EXPECT_EQ(slices[1700].max, 32767);
    EXPECT_EQ(slices[2100].max, 0);
    EXPECT_EQ(slices[2100].min, 0);

    MemoryReader failing{&data};
    // The same promised size as before, but now a read reports an error partway through; that must
    // not pass for a short file.
    failing.failAt = data.size() / 3;
    EXPECT_EQ(wave::scanWaveData(fmt, static_cast<uint32_t>(data.size()), readMemory, &failing, {},
                                 &slices),
              EnvelopeResult::Failed);

    // Six bytes hold the tag, the channel count and half of the sample rate, too little to
    // describe a format.
    const std::vector<uint8_t> brokenFmt(fmt.begin(), fmt.begin() + 6);
    MemoryReader unused{&data};
    EXPECT_EQ(wave::scanWaveData(brokenFmt, static_cast<uint32_t>(data.size()), readMemory, &unused,
                                 {}, &slices),
              EnvelopeResult::Failed);

    // Empty data: no slices, and done.
    const std::vector<uint8_t> none;
    MemoryReader empty{&none};
    EXPECT_EQ(wave::scanWaveData(fmt, 0, readMemory, &empty, {}, &slices), EnvelopeResult::Done);
    EXPECT_TRUE(slices.empty());
}

// A cancel stops the scan at the next chunk: it reads on no further.
TEST(Envelope, CancelStopsWithinOneChunk)
{
    const Coding c{"16-bit stereo", 1, 16, 2, 2, 0, -32768, 32767};
    // 20 s of sound, many chunks long.
    std::vector<uint8_t> data;
    // Eight bursts of 441000 bytes make 3528000 bytes.
    const std::vector<uint8_t> burst = burstData(c);
    for (int i = 0; i < 8; ++i)
        data.insert(data.end(), burst.begin(), burst.end());
    const std::vector<uint8_t> fmt = fmtChunk(c);
    std::vector<EnvelopeSlice> slices;

    std::atomic<bool> cancel{true};
    wave::EnvelopeScan scan;
    scan.cancel = &cancel;
    MemoryReader before{&data};
    EXPECT_EQ(wave::scanWaveData(fmt, static_cast<uint32_t>(data.size()), readMemory, &before, scan,
                                 &slices),
              EnvelopeResult::Cancelled);
    // With the flag set beforehand not a byte is read, so the scan looks at it before its first
    // read.
    EXPECT_EQ(before.readTotal, 0u);

    struct Context {
        std::atomic<bool> cancel{false};
        int calls = 0;
    } ctx;
    scan.cancel = &ctx.cancel;
    // Cancelling from the progress callback makes the moment exact, with no second thread or
    // timing involved. One call in the end means that the flag was seen before another report was
    // due.
    scan.progress = [](void *p, uint32_t) {
        auto *c = static_cast<Context *>(p);
        ++c->calls;
        c->cancel.store(true);
    };
    scan.progressContext = &ctx;
    MemoryReader during{&data};
    EXPECT_EQ(wave::scanWaveData(fmt, static_cast<uint32_t>(data.size()), readMemory, &during, scan,
                                 &slices),
              EnvelopeResult::Cancelled);
    EXPECT_EQ(ctx.calls, 1);
    // A quarter is 882000 bytes, or 5 s of sound: a loose bound that leaves room for the chunk
    // size to change.
    EXPECT_LT(during.readTotal, data.size() / 4);

    // The same for a decoded file.
    std::vector<int16_t> pcm(FRAMES * 2, 0);
    const std::string path = testenv::makeTempDir() + "/quiet.flac";
    ASSERT_EQ(rig::encodeAudio(path, "flac", RATE, 2, pcm), "");
    wave::DecodeError error = wave::DecodeError::None;
    auto file = wave::openDecodedFile(path.c_str(), &error);
    ASSERT_TRUE(file);
    // `scan` still points at ctx, whose flag the previous scan left set; without this reset the
    // decoded scan would start out already cancelled.
    ctx.cancel.store(false);
    ctx.calls = 0;
    EXPECT_EQ(wave::scanDecodedFile(*file, scan, &slices), EnvelopeResult::Cancelled);
    EXPECT_EQ(ctx.calls, 1);
}

} // namespace
