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

// Where a track is read up to, and what it has said so far.
struct TrackCursor {
    Reader track;
    uint64_t tick = 0;
    uint8_t runningStatus = 0;
};

enum class Step : uint8_t { Channel, Sysex, Tempo, Skipped, End, Broken };

// What one event said: a channel message, a system exclusive message's bytes
// (as written, after its length), or a tempo.
struct Decoded {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    uint32_t microsPerQuarter = 0;
};

// Reads the next event of a track. End at its End of Track or when its
// bytes run out; Broken when an event is cut short or makes no sense.
Step nextEvent(TrackCursor &c, Decoded *out)
{
    Reader &track = c.track;
    if (track.left() == 0)
        return Step::End;
    uint32_t delta;
    if (!track.variableLength(&delta))
        return Step::Broken;
    c.tick += delta;
    uint8_t status;
    if (!track.byte(&status))
        return Step::Broken;
    if (status == META_EVENT) {
        uint8_t type;
        uint32_t length;
        if (!track.byte(&type) || !track.variableLength(&length) || length > track.left())
            return Step::Broken;
        const uint8_t *body = track.at;
        track.skip(length);
        if (type == META_TEMPO) {
            if (length != 3)
                return Step::Broken;
            out->microsPerQuarter = (uint32_t(body[0]) << 16) | (uint32_t(body[1]) << 8) | body[2];
            return out->microsPerQuarter == 0 ? Step::Broken : Step::Tempo;
        }
        return type == META_END_OF_TRACK ? Step::End : Step::Skipped;
    }
    if (status == SYSEX_START || status == SYSEX_CONTINUATION) {
        uint32_t length;
        if (!track.variableLength(&length))
            return Step::Broken;
        out->status = status;
        out->data1 = 0;
        out->data2 = 0;
        out->bytes = track.at;
        out->length = length;
        if (!track.skip(length))
            return Step::Broken;
        // A continuation (or an escaped message) carries on a message the
        // synthesizer has not been given whole; it is not sent.
        return status == SYSEX_START ? Step::Sysex : Step::Skipped;
    }
    uint8_t first;
    if (status < 0x80) {
        // Running status: this byte is the first data byte.
        if (c.runningStatus == 0)
            return Step::Broken;
        first = status;
        status = c.runningStatus;
    } else {
        if (status >= 0xF0)
            return Step::Broken; // system common and real-time messages have no place in a file
        c.runningStatus = status;
        if (!track.byte(&first))
            return Step::Broken;
    }
    out->status = status;
    out->data1 = first & 0x7F;
    out->data2 = 0;
    if (channelDataBytes(status) == 2) {
        uint8_t second;
        if (!track.byte(&second))
            return Step::Broken;
        out->data2 = second & 0x7F;
    }
    return Step::Channel;
}

// One track's events; its tempo changes go to `tempo`, its last tick to
// `endTick`, the count of its channel and system exclusive messages to
// `events`. False when an event is cut short or makes no sense.
bool walkTrack(Reader track, std::vector<TempoChange> &tempo, uint64_t *endTick, uint64_t *events)
{
    TrackCursor c{track};
    Decoded d;
    for (;;) {
        switch (nextEvent(c, &d)) {
        case Step::Broken:
            return false;
        case Step::Tempo:
            tempo.push_back({c.tick, d.microsPerQuarter});
            break;
        case Step::Channel:
        case Step::Sysex:
            ++*events;
            break;
        case Step::Skipped:
            break;
        case Step::End:
            *endTick = c.tick;
            return true;
        }
    }
}

// The track chunks of a file whose header has been checked, in order.
std::vector<Reader> trackChunks(std::span<const uint8_t> smf, uint16_t tracks)
{
    std::vector<Reader> found;
    Reader file{smf.data(), smf.data() + smf.size()};
    if (file.left() < 14)
        return found;
    const uint32_t headerLength = bigEndian32(file.at + 4);
    if (!file.skip(8) || !file.skip(headerLength))
        return found;
    while (found.size() < tracks && file.left() >= 8) {
        const bool isTrack = std::memcmp(file.at, "MTrk", 4) == 0;
        const uint32_t length = bigEndian32(file.at + 4);
        file.skip(8);
        if (length > file.left())
            break;
        if (isTrack)
            found.push_back(Reader{file.at, file.at + length});
        file.skip(length);
    }
    return found;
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
    if (file.left() < 14 || std::memcmp(file.at, "MThd", 4) != 0)
        return std::nullopt;
    const uint32_t headerLength = bigEndian32(file.at + 4);
    if (headerLength < 6 || !file.skip(8))
        return std::nullopt;
    MidiFileInfo info;
    info.format = bigEndian16(file.at);
    info.tracks = bigEndian16(file.at + 2);
    const uint16_t division = bigEndian16(file.at + 4);
    if (info.format > 2 || info.tracks == 0 || (division & 0x8000) || division == 0)
        return std::nullopt;
    info.ticksPerQuarter = division;
    if (!file.skip(headerLength))
        return std::nullopt;

    std::vector<TempoChange> tempo;
    int found = 0;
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
            if (!walkTrack(Reader{file.at, file.at + length}, tempo, &endTick, &info.eventCount))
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
    if (info.tempo.empty() || info.tempo.front().tick != 0)
        info.tempo.insert(info.tempo.begin(), TempoChange{0, DEFAULT_MICROS_PER_QUARTER});
    return info;
}

MidiEvents mergeMidiEvents(std::span<const uint8_t> smf, const MidiFileInfo &info,
                           const TempoMap &map)
{
    MidiEvents out;
    out.events.reserve(size_t(info.eventCount));
    std::vector<TrackCursor> tracks;
    for (const Reader &r : trackChunks(smf, info.tracks))
        tracks.push_back(TrackCursor{r});
    std::vector<Decoded> next(tracks.size());
    // Moves a track on to its next message; false at its end.
    const auto advance = [&](size_t t) {
        for (;;) {
            const Step step = nextEvent(tracks[t], &next[t]);
            if (step == Step::Channel || step == Step::Sysex)
                return true;
            if (step == Step::End || step == Step::Broken)
                return false;
        }
    };
    // The track whose next message comes first, the first track among those
    // at one tick, is taken from until all have ended.
    const auto later = [&](uint32_t a, uint32_t b) {
        return tracks[a].tick != tracks[b].tick ? tracks[a].tick > tracks[b].tick : a > b;
    };
    std::vector<uint32_t> waiting;
    for (size_t t = 0; t < tracks.size(); ++t)
        if (advance(t))
            waiting.push_back(uint32_t(t));
    std::make_heap(waiting.begin(), waiting.end(), later);
    uint64_t lastTick = 0;
    uint64_t lastFrame = map.frameOfTick(0);
    while (!waiting.empty()) {
        std::pop_heap(waiting.begin(), waiting.end(), later);
        const uint32_t t = waiting.back();
        const Decoded &d = next[t];
        if (tracks[t].tick != lastTick) {
            lastTick = tracks[t].tick;
            lastFrame = map.frameOfTick(lastTick);
        }
        MidiEvent e{lastFrame, d.status, d.data1, d.data2, 0};
        bool keep = true;
        if (d.status == SYSEX_START) {
            uint32_t length = d.length;
            if (length > 0 && d.bytes[length - 1] == SYSEX_CONTINUATION)
                --length; // the closing F7
            keep = length > 0;
            e.status = SYSEX_STATUS;
            e.sysex = uint32_t(out.sysex.size());
            if (keep) {
                out.sysex.push_back({uint32_t(out.sysexBytes.size()), length});
                out.sysexBytes.insert(out.sysexBytes.end(), d.bytes, d.bytes + length);
            }
        }
        if (keep)
            out.events.push_back(e);
        if (advance(t))
            std::push_heap(waiting.begin(), waiting.end(), later);
        else
            waiting.pop_back();
    }
    return out;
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
