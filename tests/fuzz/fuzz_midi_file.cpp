// Feeds arbitrary bytes to the MIDI file checks, the tempo map and the merge
// of the tracks' events. Whatever the input, they answer without reading
// outside it; a file they accept has a tempo map whose frames and ticks
// agree, and events in the order they sound, within the file's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/mci/src/midi_file.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's length, so a read one byte past it is
    // caught even when the fuzzer's own buffer is larger.
    const std::vector<uint8_t> bytes(data, data + size);
    const auto info = mci::parseMidiFile(mci::unwrapMidiFile(bytes));
    if (!info)
        return 0;
    check(!info->tempo.empty() && info->tempo.front().tick == 0);
    const mci::TempoMap map(*info, 44100);
    const uint64_t length = map.lengthFrames();
    for (uint64_t frame : {uint64_t(0), uint64_t(1), length / 3, length / 2, length}) {
        const uint64_t tick = map.firstTickAtOrAfter(frame);
        check(map.frameOfTick(tick) >= frame);
        check(tick == 0 || map.frameOfTick(tick - 1) < frame);
    }
    const mci::MidiEvents merged = mci::mergeMidiEvents(mci::unwrapMidiFile(bytes), *info, map);
    check(merged.events.size() <= info->eventCount);
    uint64_t last = 0;
    for (const mci::MidiEvent &e : merged.events) {
        check(e.frame >= last && e.frame <= length);
        last = e.frame;
        check(e.status >= 0x80 && e.data1 < 0x80 && e.data2 < 0x80);
        if (e.status == mci::SYSEX_STATUS) {
            check(e.sysex < merged.sysex.size());
            const mci::MidiEvents::Range r = merged.sysex[e.sysex];
            check(r.length > 0 && size_t(r.offset) + r.length <= merged.sysexBytes.size());
        }
    }
    return 0;
}
