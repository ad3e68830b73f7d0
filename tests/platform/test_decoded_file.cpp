// The whole-file decoder on streams that change midway and on damaged files:
// MP3s joined end to end whose channels or rate differ (as `cat a.mp3 b.mp3`
// makes them), and files cut short or overwritten with garbage.
// Whatever the input, the output keeps the format the file opened with, the
// length is what a read to the end gives, and nothing crashes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/wave/decoded_file.h"
#include "tests/rig/encode_audio.h"
#include "tests/support/test_env.h"

namespace {

// One file of a joined stream: a sweep from its own frequency up by an
// octave a second (rig::sweepFrames), so a part played at the wrong rate
// shows its pitch moved and a read from the wrong place never matches.
struct Piece {
    uint32_t rate;
    uint16_t channels;
    double seconds;
    double hz;
};

// The sweep's mean frequency from `a` to `b` seconds into its part.
double sweepHz(const Piece &p, double a, double b)
{
    return p.hz * (std::exp2(b) - std::exp2(a)) / (std::log(2.0) * (b - a));
}

std::vector<uint8_t> bytesOf(const std::string &path)
{
    const std::string s = testenv::readFile(path);
    return {s.begin(), s.end()};
}

// The parts' sweeps encoded one by one and their files joined into `name`.
std::string joined(const std::string &dir, const std::string &name, const char *encoder,
                   const std::vector<Piece> &parts)
{
    std::vector<rig::EncodedPiece> encoded;
    for (const Piece &p : parts) {
        const auto frames = static_cast<uint64_t>(p.seconds * p.rate);
        encoded.push_back({p.rate, p.channels, rig::sweepFrames(p.rate, p.channels, frames, p.hz)});
    }
    const std::string path = dir + "/" + name;
    EXPECT_EQ(rig::encodeJoined(path, encoder, encoded), "") << path;
    return path;
}

// Everything a read from the current position gives, in reads of an odd
// size; stops at the end or at an error (then *failed is set).
std::vector<int16_t> readToEnd(wave::DecodedFile &f, bool *failed = nullptr)
{
    const uint16_t ch = f.format().channels;
    std::vector<int16_t> all, buf(3001 * ch);
    for (;;) {
        const int64_t n = f.read(buf.data(), 3001);
        if (n < 0 && failed)
            *failed = true;
        if (n <= 0)
            break;
        all.insert(all.end(), buf.begin(), buf.begin() + n * ch);
    }
    return all;
}

// Rising zero crossings per second of one channel over [from, to) seconds,
// and its RMS level there.
struct Heard {
    double hz = 0;
    double level = 0;
};

Heard heardIn(const std::vector<int16_t> &pcm, wave::DecodedFormat f, double from, double to,
              uint16_t channel)
{
    const size_t begin = static_cast<size_t>(from * f.rate);
    const size_t end = std::min(static_cast<size_t>(to * f.rate), pcm.size() / f.channels);
    Heard h;
    if (end <= begin + 1)
        return h;
    double first = -1, last = -1, energy = 0;
    size_t crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        const double a = pcm[(i - 1) * f.channels + channel], b = pcm[i * f.channels + channel];
        energy += b * b;
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + (-a) / (b - a);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings >= 2)
        h.hz = double(crossings - 1) * f.rate / (last - first);
    h.level = std::sqrt(energy / double(end - begin - 1));
    return h;
}

// The lag, within `range` frames either way, at which `got` best matches
// `all` from frame `at` on, and the mean difference of a sample there.
struct Match {
    int lag = 0;
    double diff = 1e9;
};

Match bestMatch(const std::vector<int16_t> &all, const std::vector<int16_t> &got, uint16_t ch,
                int64_t at, int range)
{
    Match m;
    const auto frames = static_cast<int64_t>(got.size() / ch);
    for (int lag = -range; lag <= range; ++lag) {
        const int64_t from = at + lag;
        if (from < 0 || (from + frames) * ch > static_cast<int64_t>(all.size()))
            continue;
        double d = 0;
        for (size_t i = 0; i < got.size(); ++i)
            d += std::abs(got[i] - all[static_cast<size_t>(from * ch) + i]);
        d /= double(got.size());
        if (d < m.diff)
            m = {lag, d};
    }
    return m;
}

struct DecodedFileTest : ::testing::Test {
    std::string dir = testenv::makeTempDir();
};

// Joined files: the output keeps the first part's channels and rate, every
// part converted into it; the length is the parts' together (each part's
// own delay and padding, and the header frame of the later file, add a few
// hundredths of a second), a read to the end gives it, each part sounds at
// its own pitch in every channel, and a seek into any part reads what a
// read from the start gave there. FFmpeg's MP3 reader times the first
// packets after a change of rate by the old rate: where the packets' length
// in time changes too (1152 frames at 32 kHz against 44.1 kHz), a seek past
// it lands up to a packet off.
TEST_F(DecodedFileTest, JoinedStreamsWhoseFormatChangesPlayWholeInTheFirstFormat)
{
    struct Case {
        const char *name;
        std::vector<Piece> parts;
        int seekSlack; // frames a seek may land off, past a change of rate
    } cases[] = {
        {"stereo_mono.mp3", {{44100, 2, 4.0, 220}, {44100, 1, 4.0, 330}}, 0},
        {"mono_stereo.mp3", {{44100, 1, 4.0, 220}, {44100, 2, 4.0, 330}}, 0},
        {"rate_halved.mp3", {{44100, 2, 5.0, 110}, {22050, 2, 5.0, 165}}, 0},
        {"rate_raised.mp3", {{22050, 1, 2.0, 220}, {48000, 2, 2.0, 330}}, 0},
        {"three_parts.mp3",
         {{44100, 2, 2.0, 220}, {32000, 1, 2.0, 330}, {44100, 2, 2.0, 440}},
         1152},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = joined(dir, c.name, "libmp3lame", c.parts);
        wave::DecodeError why = wave::DecodeError::Invalid;
        auto file = wave::openDecodedFile(path.c_str(), &why);
        ASSERT_TRUE(file) << int(why);
        const wave::DecodedFormat f = file->format();
        EXPECT_EQ(f.rate, c.parts[0].rate);
        EXPECT_EQ(f.channels, c.parts[0].channels);
        double seconds = 0;
        for (const Piece &p : c.parts)
            seconds += p.seconds;
        const double length = double(file->lengthFrames()) / f.rate;
        EXPECT_GE(length, seconds - 0.01);
        EXPECT_LE(length, seconds + 0.1 * double(c.parts.size()));

        bool failed = false;
        const std::vector<int16_t> all = readToEnd(*file, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(all.size(), file->lengthFrames() * f.channels);
        double start = 0;
        for (const Piece &p : c.parts) {
            SCOPED_TRACE(p.hz);
            // A stretch in the middle of the part, clear of the joins; the
            // parts before it end a little later than their length (their
            // delay, padding and header frame), which lowers the sweep by a
            // few percent, where a wrong rate moves it by a third and more.
            const double a = p.seconds / 2 - 0.5, b = p.seconds / 2 + 0.5;
            for (uint16_t ch = 0; ch < f.channels; ++ch) {
                const Heard h = heardIn(all, f, start + a, start + b, ch);
                EXPECT_NEAR(h.hz, sweepHz(p, a, b), sweepHz(p, a, b) * 0.1) << "channel " << ch;
                EXPECT_GT(h.level, 3000.0) << "channel " << ch;
            }
            const auto at = static_cast<int64_t>((start + p.seconds / 2) * f.rate);
            ASSERT_TRUE(file->seekFrame(static_cast<uint64_t>(at)));
            std::vector<int16_t> got(2000 * f.channels);
            ASSERT_EQ(file->read(got.data(), 2000), 2000);
            const Match m = bestMatch(all, got, f.channels, at, 2000);
            EXPECT_LE(std::abs(m.lag), c.seekSlack) << "the seek landed elsewhere";
            // Landed off by a fraction of a frame, a part converted from
            // another rate is resampled at another phase.
            EXPECT_LT(m.diff, c.seekSlack ? 400.0 : 200.0) << "the seek landed elsewhere";
            start += p.seconds;
        }
    }
}

// Damaged files of every format: cut short inside a packet, or with a
// stretch in the middle overwritten by noise or zeros. Each opens (but an
// MP4 cut before its index), plays what survived, both before the damage
// and after it, a read to the end gives the length, and a seek past the
// damage reads what a read from the start gave there (lost packets whose
// time the container still tells keep their place, silent).
TEST_F(DecodedFileTest, DamagedFilesPlayWhatSurvived)
{
    struct Codec {
        const char *ext;
        const char *encoder;
        uint32_t rate;
    } codecs[] = {{"mp3", "libmp3lame", 44100},
                  {"flac", "flac", 44100},
                  {"ogg", "libvorbis", 44100},
                  {"opus", "libopus", 48000},
                  {"m4a", "aac", 44100}};
    enum class Damage { Cut, Noise, Zeros };
    for (const Codec &c : codecs) {
        const Piece sound{c.rate, 2, 6.0, 220};
        const std::string good = joined(dir, std::string("good.") + c.ext, c.encoder, {sound});
        const std::vector<uint8_t> bytes = bytesOf(good);
        ASSERT_GT(bytes.size(), 20000u);
        for (Damage d : {Damage::Cut, Damage::Noise, Damage::Zeros}) {
            SCOPED_TRACE(std::string(c.ext) + " damage " + std::to_string(int(d)));
            std::vector<uint8_t> broken = bytes;
            // Two fifths in: past the headers, before the index MP4 keeps at
            // its end.
            const size_t at = bytes.size() * 2 / 5 + 7;
            const size_t span = std::min<size_t>(4000, bytes.size() / 20);
            if (d == Damage::Cut) {
                broken.resize(at);
            } else {
                uint32_t x = 2463534242u;
                for (size_t i = at; i < at + span; ++i) {
                    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                    broken[i] = d == Damage::Noise ? static_cast<uint8_t>(x) : 0;
                }
            }
            const std::string path = dir + "/broken." + c.ext;
            ASSERT_TRUE(testenv::writeFile(path, broken));
            wave::DecodeError why = wave::DecodeError::None;
            auto file = wave::openDecodedFile(path.c_str(), &why);
            if (!file && d == Damage::Cut && std::string(c.ext) == "m4a") {
                // MP4's index comes last: without it nothing can be found.
                EXPECT_EQ(why, wave::DecodeError::Invalid);
                continue;
            }
            ASSERT_TRUE(file) << int(why);
            const wave::DecodedFormat f = file->format();
            EXPECT_EQ(f.rate, c.rate);
            EXPECT_EQ(f.channels, 2);
            const double length = double(file->lengthFrames()) / f.rate;
            bool failed = false;
            const std::vector<int16_t> all = readToEnd(*file, &failed);
            EXPECT_FALSE(failed);
            EXPECT_EQ(all.size(), file->lengthFrames() * f.channels);
            EXPECT_GT(heardIn(all, f, 0.2, 0.8, 0).level, 3000.0) << "before the damage";
            if (d == Damage::Cut) {
                // The cut comes two fifths of the bytes in (later sweeps
                // take more bytes); Ogg loses the whole page it cut, a
                // second here.
                EXPECT_GT(length, 0.8);
                EXPECT_LT(length, 3.5);
                continue;
            }
            EXPECT_GT(length, 5.5);
            EXPECT_LT(length, 6.1);
            EXPECT_GT(heardIn(all, f, 4.5, 5.5, 0).level, 3000.0) << "after the damage";
            const auto target = static_cast<int64_t>(4.8 * f.rate);
            ASSERT_TRUE(file->seekFrame(static_cast<uint64_t>(target)));
            std::vector<int16_t> got(2000 * f.channels);
            ASSERT_EQ(file->read(got.data(), 2000), 2000);
            const Match m = bestMatch(all, got, f.channels, target, 2000);
            EXPECT_EQ(m.lag, 0) << "the seek landed elsewhere";
        }
    }
}

} // namespace

namespace {

// A file that names others to be read with it (a playlist) opens none of
// them: here the address of a listener on this machine, which counts the
// connections it gets. A song must not make the player reach the network.
TEST_F(DecodedFileTest, AFileThatNamesOthersOpensNoneOfThem)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::atomic<int> connections{0};
    std::atomic<bool> done{false};
    // Takes each connection and hangs up, so a reader that did connect
    // fails at once instead of waiting for an answer.
    std::thread server([&] {
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const int c = ::accept(listener, nullptr, nullptr);
                if (c >= 0) {
                    ++connections;
                    ::close(c);
                }
            }
        }
    });
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/part.mp3";
    const std::string path = dir + "/list.mp3";
    ASSERT_TRUE(testenv::writeFile(path, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url +
                                             "\n#EXT-X-ENDLIST\n"));
    wave::DecodeError why{};
    auto file = wave::openDecodedFile(path.c_str(), &why);
    if (file) {
        std::vector<int16_t> buffer(4096);
        (void)file->read(buffer.data(), 1024);
    }
    done = true;
    server.join();
    ::close(listener);
    EXPECT_EQ(connections.load(), 0) << "the file's playlist was followed to " << url;
}

} // namespace
