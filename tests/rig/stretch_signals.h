// What a time stretcher is measured with: a chord, a click train, and what
// is read back from a recording of them (how much of the sound stays in the
// partials, and whether each click stays one short click).
#pragma once

#include <vector>

#include "rig/sound.h"

namespace rig {

// The C major triad the stretch tests play.
inline const std::vector<double> TRIAD_HZ = {261.63, 329.63, 392.0};

// Sines of the given frequencies, each at `amplitude`, summed.
std::vector<Frame> chordFrames(double seconds, const std::vector<double> &hz,
                               double amplitude = 6000);
// One click (a single sample of `level`, the rest silence) every periodSec,
// the first at periodSec / 2.
std::vector<Frame> clickFrames(double seconds, double periodSec, int16_t level = 20000);

// The power within the partials' bins over everything else, in dB, over span
// of both channels: 8192-frame blocks at half overlap with a Blackman-Harris
// window (sidelobes below -92 dB), each partial's bins within 32 Hz of it.
// Noise, other partials, sidebands of a wavering pitch or level all count
// against it; 16-bit sound reaches about 90 dB for a tone at a third of full
// scale.
double partialPurityDb(const std::vector<Frame> &rec, Span span, const std::vector<double> &hz);

// The clicks of a click train heard over span (left channel): a click is a
// run of samples above a tenth of the loudest one (-20 dB), with gaps of at
// most 5 ms inside; its smear is the length of that run.
struct ClickTrain {
    size_t clicks = 0;
    size_t first = 0;        // the first click's loudest sample
    double meanPeriodMs = 0; // between the clicks' loudest samples
    double minPeriodMs = 0;  // a doubled click shows here
    double maxPeriodMs = 0;
    double smearMs = 0; // the longest click
};
ClickTrain clickTrain(const std::vector<Frame> &rec, Span span);

} // namespace rig
