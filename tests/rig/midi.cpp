/*
 * Builds Standard MIDI Files in memory. A track collects events at absolute ticks in whatever
 * order they are added; chunk() sorts them and turns the ticks into delta times, and midiFile puts
 * the header before the chunks. rmidOf wraps the finished bytes in RIFF, whose sizes are
 * little-endian while those of MIDI are big-endian.
 */
#include "rig/midi.h"

#include <algorithm>

namespace rig {

namespace {

void bigEndian(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void littleEndian32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Splits the value into groups of 7 bits and writes the highest first, with the top bit set on all
// but the last. 200 gives the groups 0x48 and 0x01, written as 81 48. Zero still gives one byte,
// and 32 bits need at most five.
void variableLength(std::vector<uint8_t> &out, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n-- > 0)
        out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

} // namespace

MidiTrack &MidiTrack::note(uint32_t tick, uint8_t key, uint32_t duration, uint8_t velocity,
                           uint8_t channel)
{
    // The channel shares a byte with the event type, so it has to be 0 to 15.
    raw(tick, {uint8_t(0x90 | channel), key, velocity});
    return raw(tick + duration, {uint8_t(0x80 | channel), key, 0});
}

MidiTrack &MidiTrack::tempo(uint32_t tick, uint32_t microsPerQuarter)
{
    // The tempo has three bytes: 500000 is written as 07 A1 20, and bits above the 24th are
    // dropped.
    return raw(tick, {0xFF, 0x51, 0x03, uint8_t(microsPerQuarter >> 16),
                      uint8_t(microsPerQuarter >> 8), uint8_t(microsPerQuarter)});
}

MidiTrack &MidiTrack::program(uint32_t tick, uint8_t program, uint8_t channel)
{
    return raw(tick, {uint8_t(0xC0 | channel), program});
}

MidiTrack &MidiTrack::raw(uint32_t tick, std::vector<uint8_t> bytes)
{
    events_.push_back({tick, std::move(bytes)});
    return *this;
}

MidiTrack &MidiTrack::endAt(uint32_t tick)
{
    endTick_ = tick;
    return *this;
}

std::vector<uint8_t> MidiTrack::chunk() const
{
    std::vector<Event> sorted = events_;
    // The sort has to be stable: if a key ends at tick 480 and is struck again there, the note off
    // added first must stay ahead of the new note on.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Event &a, const Event &b) { return a.tick < b.tick; });
    std::vector<uint8_t> body;
    uint32_t now = 0;
    for (const Event &e : sorted) {
        variableLength(body, e.tick - now);
        now = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    // With the last event at 480 and endTick_ at 960 the delta is 480. An earlier endTick_ gives 0
    // rather than wrapping below zero.
    variableLength(body, std::max(endTick_, now) - now);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> out{'M', 'T', 'r', 'k'};
    bigEndian(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> midiFile(uint16_t format, uint16_t ticksPerQuarter,
                              const std::vector<MidiTrack> &tracks)
{
    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    bigEndian(out, 6, 4);
    bigEndian(out, format, 2);
    bigEndian(out, uint32_t(tracks.size()), 2);
    bigEndian(out, ticksPerQuarter, 2);
    for (const MidiTrack &track : tracks) {
        const std::vector<uint8_t> chunk = track.chunk();
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

std::vector<uint8_t> rmidOf(const std::vector<uint8_t> &smf)
{
    // An INFO list with an odd-sized name, so the reader must honour the
    // pad byte to find the data chunk.
    const std::vector<uint8_t> name{'t', 'u', 'n', 'e', '\0'};
    std::vector<uint8_t> list{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'};
    // The size field says 5, without the pad byte, but the enclosing LIST counts it: 4 + 4 + 4 + 5
    // + 1 = 18.
    littleEndian32(list, uint32_t(name.size()));
    list.insert(list.end(), name.begin(), name.end());
    list.push_back(0);
    std::vector<uint8_t> body{'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T'};
    littleEndian32(body, uint32_t(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    littleEndian32(body, uint32_t(smf.size()));
    body.insert(body.end(), smf.begin(), smf.end());
    if (smf.size() & 1)
        body.push_back(0);
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    littleEndian32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace rig
