// The sequencer's costs: opening a MIDI file (the SoundFont load and the
// file's checks) and the CPU time the synthesizer takes per second of music.
// Prints figures; no thresholds.
#include "rig/midi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/mci/src/midi_source.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr int OPEN_RUNS = 10;
constexpr int PIECE_SECONDS = 60;

// CPU time of all threads of the process, so a synthesizer that works on several threads is still
// counted in full.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The steady clock has no meaningful zero, so only differences between two calls count.
double wallMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A dense General MIDI arrangement: four-note chords on strings, a piano
// line in eighths and a drum pattern, 120 beats a minute.
std::vector<uint8_t> densePiece(int seconds)
{
    const uint32_t tpq = 480;
    // Two beats a second at 120 a minute: 60 s gives 120 beats of 480 ticks, 57,600 ticks in all.
    const uint32_t beats = uint32_t(seconds) * 2;
    rig::MidiTrack strings, piano, drums;
    strings.program(0, 48, 1);
    piano.program(0, 0, 0);
    for (uint32_t b = 0; b < beats; ++b) {
        const uint32_t t = b * tpq;
        // A chord every four beats, moved up by 0 to 4 semitones in turn. It lasts 1910 of the
        // 1920 ticks, so its notes end before the next chord starts. That matters when the shift
        // wraps from 4 to 0: key 64 is in both chords, and a late note-off could cut the new note.
        if (b % 4 == 0)
            for (uint8_t k : {48, 55, 60, 64})
                strings.note(t, uint8_t(k + (b / 4) % 5), 4 * tpq - 10, 80, 1);
        piano.note(t, uint8_t(60 + b % 12), tpq / 2, 90)
            .note(t + tpq / 2, uint8_t(67 + b % 7), tpq / 2, 90);
        // Channel 9, counted from zero, is the General MIDI drum channel: bass drum and snare take
        // turns, with a closed hi-hat on each beat.
        drums.note(t, b % 2 ? 38 : 36, tpq / 4, 100, 9).note(t, 42, tpq / 8, 70, 9);
    }
    // All tracks end on the same tick, past their last notes, so the piece fills its whole length.
    const uint32_t end = beats * tpq;
    strings.endAt(end);
    piano.endAt(end);
    drums.endAt(end);
    return rig::midiFile(1, tpq, {strings, piano, drums});
}

// Takes a copy, as sorting would reorder the caller's list. With an even count it gives the upper
// of the two middle values, the sixth smallest of 10; an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main()
{
    const std::string font = mci::findSoundFont();
    if (font.empty() || access(font.c_str(), R_OK) != 0) {
        std::printf("midi: no SoundFont found, skipped\n");
        return 0;
    }
    std::printf("midi: SoundFont %s\n", font.c_str());
    const std::vector<uint8_t> piece = densePiece(PIECE_SECONDS);

    std::vector<double> opens;
    for (int i = 0; i < OPEN_RUNS; ++i) {
        MCIERROR error = 0;
        const double start = wallMs();
        auto source = mci::openMidiSourceFromBytes(piece, font, &error);
        // The time is taken before the source is destroyed at the end of the pass, so freeing it
        // is not counted.
        opens.push_back(wallMs() - start);
        if (!source) {
            std::printf("midi: open failed with MCI error %u\n", error);
            return 1;
        }
    }
    std::printf("open of a %d s file: median %.1f ms, min %.1f ms over %d runs\n", PIECE_SECONDS,
                median(opens), *std::min_element(opens.begin(), opens.end()), OPEN_RUNS);

    MCIERROR error = 0;
    auto source = mci::openMidiSourceFromBytes(piece, font, &error);
    // Two samples per frame for stereo: 4410 frames need 8820 values.
    std::vector<int16_t> buffer(RATE / 10 * 2); // the player reads 100 ms at a time
    const double cpuStart = processCpuMs();
    const double wallStart = wallMs();
    uint64_t frames = 0;
    int64_t n;
    // read returns the number of frames it wrote; zero or a negative value ends the loop.
    while ((n = source->read(buffer.data(), RATE / 10)) > 0)
        frames += uint64_t(n);
    const double cpu = processCpuMs() - cpuStart;
    // The length comes from the frames really rendered, which need not match PIECE_SECONDS
    // exactly.
    const double seconds = double(frames) / RATE;
    std::printf("render of %.1f s (strings, piano, drums): CPU %.1f ms per second of music, "
                "%.0fx faster than real time\n",
                seconds, cpu / seconds, seconds * 1000 / (wallMs() - wallStart));

    std::vector<double> seeks;
    for (int i = 1; i <= OPEN_RUNS; ++i) {
        const double start = wallMs();
        // The targets lie at 1/11 to 10/11 of the length, so neither end is tried. Multiplying
        // first matters, as i / 11 alone would be 0 in integers.
        source->seekFrame(uint64_t(i) * source->lengthFrames() / (OPEN_RUNS + 1));
        // A short read belongs to the timing, so work that a seek puts off until the next read is
        // counted as well.
        source->read(buffer.data(), 64);
        seeks.push_back(wallMs() - start);
    }
    std::printf("seek and first block: median %.2f ms\n", median(seeks));
    return 0;
}
