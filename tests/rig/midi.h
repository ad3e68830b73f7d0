// Standard MIDI files for tests and benchmarks: notes, tempo changes and raw
// events at absolute ticks, written as the tracks of a file.
#pragma once

#include <cstdint>
#include <vector>

namespace rig {

class MidiTrack {
  public:
    // A note on at `tick` and its note off `duration` ticks later.
    MidiTrack &note(uint32_t tick, uint8_t key, uint32_t duration, uint8_t velocity = 100,
                    uint8_t channel = 0);
    MidiTrack &tempo(uint32_t tick, uint32_t microsPerQuarter);
    MidiTrack &program(uint32_t tick, uint8_t program, uint8_t channel = 0);
    // Any event, status byte included, written as given.
    MidiTrack &raw(uint32_t tick, std::vector<uint8_t> bytes);
    // The End of Track event: at `tick`, or at the last event when earlier.
    MidiTrack &endAt(uint32_t tick);

    // The MTrk chunk: events in tick order (those at one tick in the order
    // they were added), delta times, and the End of Track.
    std::vector<uint8_t> chunk() const;

  private:
    struct Event {
        uint32_t tick;
        std::vector<uint8_t> bytes;
    };
    std::vector<Event> events_;
    uint32_t endTick_ = 0;
};

std::vector<uint8_t> midiFile(uint16_t format, uint16_t ticksPerQuarter,
                              const std::vector<MidiTrack> &tracks);
// The file wrapped as RIFF RMID, with an INFO list before its data chunk.
std::vector<uint8_t> rmidOf(const std::vector<uint8_t> &smf);

} // namespace rig
