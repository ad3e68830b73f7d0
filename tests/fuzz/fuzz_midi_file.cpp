// Feeds arbitrary bytes to the MIDI file checks and the tempo map. Whatever
// the input, they answer without reading outside it, and a file they accept
// has a tempo map whose frames and ticks agree.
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
    return 0;
}
