// Standard MIDI files read from bytes: the checks that keep a broken file
// away from the synthesizer, the tempo map that gives the file's length and
// turns sample frames into ticks and back, and the file's events merged into
// one list in the order they sound. Nothing here plays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mci {

struct TempoChange {
    uint64_t tick = 0;
    uint32_t microsPerQuarter = 0;
};

struct MidiFileInfo {
    uint16_t format = 0;
    uint16_t tracks = 0;
    uint16_t ticksPerQuarter = 0;
    // The tick of the last event of the longest track (its End of Track).
    uint64_t endTick = 0;
    // Channel messages and system exclusive messages over all tracks.
    uint64_t eventCount = 0;
    // Sorted by tick; the first entry is at tick 0 (the default 120 beats a
    // minute when the file sets none there).
    std::vector<TempoChange> tempo;
};

// The standard MIDI file inside bytes: the bytes themselves, or the `data`
// chunk of a RIFF RMID file. Empty when an RMID file has no sound data.
std::span<const uint8_t> unwrapMidiFile(std::span<const uint8_t> bytes);

// Walks every track and keeps the tempo changes. Nothing when the file is
// not a standard MIDI file the player can follow: a bad header, a track
// running past the end of the file, an event cut short or without a status,
// a tempo of 0, fewer tracks than the header promises, or SMPTE time, which
// the synthesizer's player does not follow.
std::optional<MidiFileInfo> parseMidiFile(std::span<const uint8_t> smf);

// One event for the synthesizer: a channel message (its status and data
// bytes) or a system exclusive message (status SYSEX_STATUS, its bytes in
// MidiEvents). Kept small: a file of three-byte notes holds one for every
// three bytes.
constexpr uint8_t SYSEX_STATUS = 0xF0;
struct MidiEvent {
    uint64_t frame = 0; // the frame it sounds at
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint32_t sysex = 0; // for a system exclusive message: its number in sysex
};

struct MidiEvents {
    // In the order they sound; those at one tick in the order of their
    // tracks, and within a track as written.
    std::vector<MidiEvent> events;
    // Each system exclusive message's bytes, without F0 and the closing F7.
    struct Range {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    std::vector<Range> sysex;
    std::vector<uint8_t> sysexBytes;
};

class TempoMap;

// The events of every track of a file that parseMidiFile accepted (info is
// its answer), at the map's frames.
MidiEvents mergeMidiEvents(std::span<const uint8_t> smf, const MidiFileInfo &info,
                           const TempoMap &map);

// Exact frame positions from the tempo map at a sample rate.
class TempoMap {
  public:
    TempoMap(const MidiFileInfo &info, uint32_t samplesPerSec);
    // The frame at which a tick sounds, rounded to the nearest frame.
    uint64_t frameOfTick(uint64_t tick) const;
    // The first tick that sounds at or after a frame.
    uint64_t firstTickAtOrAfter(uint64_t frame) const;
    uint64_t lengthFrames() const { return frameOfTick(endTick_); }

  private:
    struct Segment {
        uint64_t tick;
        uint32_t microsPerQuarter;
        // Elapsed time at `tick` in microsecond-ticks: microseconds times
        // ticksPerQuarter, so no division is needed until the end.
        unsigned __int128 scaledMicros;
    };
    unsigned __int128 scaledMicrosAt(uint64_t tick) const;

    std::vector<Segment> segments_;
    uint64_t endTick_ = 0;
    uint32_t ticksPerQuarter_ = 1;
    uint32_t samplesPerSec_ = 1;
};

} // namespace mci
