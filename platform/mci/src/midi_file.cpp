/*
 * Reads a standard MIDI file for its timing alone and converts between its ticks and output sample
 * frames. unwrapMidiFile strips a RIFF wrapper, parseMidiFile checks the chunks and walks the
 * tracks for tempo changes and the last tick, and TempoMap is built from the result. Notes and
 * other events are stepped over, not kept. The parser hands over tempo changes sorted, one per
 * tick and starting at tick 0; TempoMap's searches rely on that order and on that first entry.
 */
#include "platform/mci/src/midi_file.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bytes.h"

namespace mci {

namespace {

// 120 beats a minute: what a file that sets no tempo plays at.
constexpr uint32_t DEFAULT_MICROS_PER_QUARTER = 500000;
// A delta time or a length takes at most four bytes of seven bits.
constexpr int MAX_VARIABLE_LENGTH_BYTES = 4;

constexpr uint8_t META_EVENT = 0xFF;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint8_t SYSEX_START = 0xF0;
constexpr uint8_t SYSEX_CONTINUATION = 0xF7;

// The caller makes sure that four bytes are there. The casts keep a high first byte from being
// shifted into the sign of an int.
uint32_t bigEndian32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t bigEndian16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// A cursor that refuses to step past the end of its bytes.
struct Reader {
    const uint8_t *at;
    const uint8_t *end;

    size_t left() const { return size_t(end - at); }

    bool byte(uint8_t *out)
    {
        if (at == end)
            return false;
        *out = *at++;
        return true;
    }

    // Seven bits per byte, highest first; a set top bit means another byte follows. 0x81 0x48 is 1
    // * 128 + 72 = 200. Four bytes give at most 28 bits, so the value cannot overflow.
    bool variableLength(uint32_t *out)
    {
        uint32_t value = 0;
        for (int i = 0; i < MAX_VARIABLE_LENGTH_BYTES; ++i) {
            uint8_t b;
            if (!byte(&b))
                return false;
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                *out = value;
                return true;
            }
        }
        // The fourth byte still announced another one.
        return false;
    }

    bool skip(size_t n)
    {
        // Compared before moving, so `at` never passes `end` and a refused skip leaves the cursor
        // in place.
        if (n > left())
            return false;
        at += n;
        return true;
    }
};

// Data bytes that follow a channel status (0x80..0xEF).
int channelDataBytes(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    // Program change and channel pressure carry one data byte, the other channel messages two.
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// One track's events; its tempo changes go to `tempo`, its last tick to
// `endTick`. False when an event is cut short or makes no sense.
bool walkTrack(Reader track, std::vector<TempoChange> &tempo, uint64_t *endTick)
{
    // Deltas add up to a tick counted from the track's start, which makes changes from different
    // tracks comparable.
    uint64_t tick = 0;
    // Zero means that no channel status has been seen yet.
    uint8_t runningStatus = 0;
    while (track.left() > 0) {
        uint32_t delta;
        if (!track.variableLength(&delta))
            return false;
        tick += delta;
        uint8_t status;
        if (!track.byte(&status))
            return false;
        if (status == META_EVENT) {
            uint8_t type;
            uint32_t length;
            // The length is checked here because the tempo bytes below are read straight from the
            // cursor.
            if (!track.byte(&type) || !track.variableLength(&length) || length > track.left())
                return false;
            if (type == META_TEMPO) {
                if (length != 3)
                    return false;
                // Microseconds per quarter note in three bytes: 07 A1 20 is 500000, or 120 beats a
                // minute.
                const uint32_t micros =
                    (uint32_t(track.at[0]) << 16) | (uint32_t(track.at[1]) << 8) | track.at[2];
                // TempoMap divides by this value.
                if (micros == 0)
                    return false;
                tempo.push_back({tick, micros});
            }
            track.skip(length);
            // Bytes after this event are ignored. A track without one simply ends with its chunk.
            if (type == META_END_OF_TRACK)
                break;
            continue;
        }
        if (status == SYSEX_START || status == SYSEX_CONTINUATION) {
            uint32_t length;
            if (!track.variableLength(&length) || !track.skip(length))
                return false;
            continue;
        }
        if (status < 0x80) {
            // Running status: this byte is the first data byte.
            if (runningStatus == 0)
                return false;
            // One data byte is already consumed: a note message has one left to skip, a program
            // change none.
            if (!track.skip(size_t(channelDataBytes(runningStatus) - 1)))
                return false;
            continue;
        }
        if (status >= 0xF0)
            return false; // system common and real-time messages have no place in a file
        runningStatus = status;
        if (!track.skip(size_t(channelDataBytes(status))))
            return false;
    }
    *endTick = tick;
    return true;
}

} // namespace

// Returns a view into `bytes`, or all of it when there is no RMID wrapper. A wrapper without a
// data chunk gives an empty span, which parseMidiFile refuses.
std::span<const uint8_t> unwrapMidiFile(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "RMID", 4) != 0)
        return bytes;
    // The RIFF size may be wrong in files written by careless tools; the
    // chunks are walked up to whichever end comes first.
    const size_t riffEnd = std::min<size_t>(bytes.size(), size_t(readLe32(&bytes[4])) + 8);
    size_t at = 12;
    while (at + 8 <= riffEnd) {
        const uint32_t size = readLe32(&bytes[at + 4]);
        const size_t body = at + 8;
        if (std::memcmp(&bytes[at], "data", 4) == 0)
            return bytes.subspan(body, std::min<size_t>(size, bytes.size() - body));
        // A chunk of size 5 with its body at 20 is followed by the next one at 26.
        at = body + size_t(size) + (size & 1); // chunks are padded to even sizes
    }
    return {};
}

std::optional<MidiFileInfo> parseMidiFile(std::span<const uint8_t> smf)
{
    Reader file{smf.data(), smf.data() + smf.size()};
    // Eight bytes of chunk header and the six bytes of fields read below.
    if (file.left() < 14 || std::memcmp(file.at, "MThd", 4) != 0)
        return std::nullopt;
    const uint32_t headerLength = bigEndian32(file.at + 4);
    if (headerLength < 6 || !file.skip(8))
        return std::nullopt;
    MidiFileInfo info;
    info.format = bigEndian16(file.at);
    info.tracks = bigEndian16(file.at + 2);
    const uint16_t division = bigEndian16(file.at + 4);
    // A set top bit in the division means time-code timing instead of ticks per quarter note,
    // which TempoMap cannot express.
    if (info.format > 2 || info.tracks == 0 || (division & 0x8000) || division == 0)
        return std::nullopt;
    info.ticksPerQuarter = division;
    // The fields were read without moving the cursor, so this steps over them and whatever else a
    // longer header holds.
    if (!file.skip(headerLength))
        return std::nullopt;

    std::vector<TempoChange> tempo;
    int found = 0;
    // Only track chunks count. Running out of bytes before the announced number refuses the file;
    // anything after the last one is not looked at.
    while (found < info.tracks) {
        if (file.left() < 8)
            return std::nullopt;
        const bool isTrack = std::memcmp(file.at, "MTrk", 4) == 0;
        const uint32_t length = bigEndian32(file.at + 4);
        file.skip(8);
        if (length > file.left())
            return std::nullopt;
        if (isTrack) {
            uint64_t endTick = 0;
            // The reader ends with this chunk, so a broken event cannot run into the next. It is a
            // copy; `file` itself moves on by the chunk length below.
            if (!walkTrack(Reader{file.at, file.at + length}, tempo, &endTick))
                return std::nullopt;
            info.endTick = std::max(info.endTick, endTick);
            ++found;
        }
        // Chunks of other kinds may stand between tracks; they are skipped.
        file.skip(length);
    }

    // The last change at a tick is the one that holds from there on.
    std::stable_sort(tempo.begin(), tempo.end(),
                     [](const TempoChange &a, const TempoChange &b) { return a.tick < b.tick; });
    for (const TempoChange &change : tempo) {
        if (!info.tempo.empty() && info.tempo.back().tick == change.tick)
            info.tempo.back() = change;
        else
            info.tempo.push_back(change);
    }
    // Ticks before the first change play at the default tempo, and the map gets its entry at tick
    // 0.
    if (info.tempo.empty() || info.tempo.front().tick != 0)
        info.tempo.insert(info.tempo.begin(), TempoChange{0, DEFAULT_MICROS_PER_QUARTER});
    return info;
}

TempoMap::TempoMap(const MidiFileInfo &info, uint32_t samplesPerSec)
    : endTick_(info.endTick), ticksPerQuarter_(std::max<uint32_t>(info.ticksPerQuarter, 1)),
      samplesPerSec_(std::max<uint32_t>(samplesPerSec, 1))
{
    // Time is kept as ticks times microseconds per quarter, undivided, so no rounding builds up
    // over tempo changes. At 480 ticks per quarter, 480 ticks of 500000 make 240000000, which is
    // half a second.
    unsigned __int128 elapsed = 0;
    for (const TempoChange &change : info.tempo) {
        if (!segments_.empty()) {
            const Segment &last = segments_.back();
            elapsed = last.scaledMicros +
                      (unsigned __int128)(change.tick - last.tick) * last.microsPerQuarter;
        }
        segments_.push_back({change.tick, change.microsPerQuarter, elapsed});
    }
    if (segments_.empty())
        segments_.push_back({0, DEFAULT_MICROS_PER_QUARTER, 0});
}

unsigned __int128 TempoMap::scaledMicrosAt(uint64_t tick) const
{
    // Finds the first segment starting after the tick; the one before it applies. The segment at
    // tick 0 guarantees that there is one.
    auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](uint64_t t, const Segment &s) { return t < s.tick; });
    const Segment &segment = *(after - 1);
    return segment.scaledMicros +
           (unsigned __int128)(tick - segment.tick) * segment.microsPerQuarter;
}

uint64_t TempoMap::frameOfTick(uint64_t tick) const
{
    const unsigned __int128 denominator = (unsigned __int128)ticksPerQuarter_ * 1000000u;
    const unsigned __int128 numerator = scaledMicrosAt(tick) * samplesPerSec_;
    // Rounds to the nearest frame, halves up. At 480 ticks per quarter, 500000 microseconds and
    // 44100 Hz, tick 1 falls at 45.94 and gives frame 46.
    return uint64_t((2 * numerator + denominator) / (2 * denominator));
}

uint64_t TempoMap::firstTickAtOrAfter(uint64_t frame) const
{
    if (frame == 0)
        return 0;
    // frameOfTick(t) >= frame exactly when the scaled time at t reaches
    // ceil(denominator * (2 frame - 1) / (2 rate)).
    const unsigned __int128 denominator = (unsigned __int128)ticksPerQuarter_ * 1000000u;
    const unsigned __int128 twiceRate = 2 * (unsigned __int128)samplesPerSec_;
    const unsigned __int128 product = denominator * (2 * (unsigned __int128)frame - 1);
    // Division rounding up. With the same numbers frame 46 needs 495239, reached at tick 1, while
    // frame 47 needs 506123, reached only at tick 2.
    const unsigned __int128 needed = (product + twiceRate - 1) / twiceRate;
    // Picks the last segment that starts below the needed time. The first starts at 0 and `needed`
    // is at least 1 here, so one exists and `rest` is never zero.
    auto after =
        std::upper_bound(segments_.begin(), segments_.end(), needed,
                         [](unsigned __int128 n, const Segment &s) { return n <= s.scaledMicros; });
    const Segment &segment = *(after - 1);
    const unsigned __int128 rest = needed - segment.scaledMicros;
    return segment.tick +
           uint64_t((rest + segment.microsPerQuarter - 1) / segment.microsPerQuarter);
}

} // namespace mci
