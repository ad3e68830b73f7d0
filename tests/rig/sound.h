// Test signals and what is read back from a recording of them: raw s16le
// stereo at RIG_RATE, as the private sound server's recorder writes it.
//
// Two signals make a recording tell where in the source each frame came from:
// - the index signal: frame i of a source carries index first + i (left = the
//   low 15 bits, right = the next 15 bits), exact as long as nobody resamples
//   or scales it. Index 0 reads the same as silence, so it never counts as a
//   frame of the signal: a file whose index is its frame number has an
//   unreadable first frame, and device tests that must hear their first frame
//   start their buffers at index 1;
// - the ramp: a sine on the left and a slow straight ramp on the right whose
//   level is the file position; a resampler passes a smooth ramp almost
//   unchanged, so it still tells the position when the speed is not 100 %.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rig {

constexpr uint32_t RIG_RATE = 44100;
constexpr uint32_t RIG_FRAME_BYTES = 4; // 16-bit stereo
// Below this level a frame counts as silence: the sine signals never stay
// there for more than a sample or two around a zero crossing.
constexpr int RIG_SILENCE_LEVEL = 64;
// The ramp's right channel climbs by RIG_RAMP_STEPS_PER_SEC each second, one
// step per 0.1 ms of the file, and crosses zero at RIG_RAMP_ZERO_SEC. The
// server's resampler has a gain a little off 1 (about 2e-4 here); levels near
// zero keep that error far below a step where the marks lie.
constexpr double RIG_RAMP_ZERO_SEC = 1.5;
constexpr double RIG_RAMP_STEPS_PER_SEC = 10000.0;
// Shorter contiguous stretches of the index signal than this are noise or
// silence, not source.
constexpr size_t RIG_MIN_RUN = 32;

struct Frame {
    int16_t left = 0;
    int16_t right = 0;
    bool operator==(const Frame &) const = default;
};

// The signals, at RIG_RATE.
std::vector<Frame> sineFrames(double seconds, double hz, double amplitude = 12000);
// The frames as interleaved 16-bit samples, left first, as an encoder takes them.
std::vector<int16_t> interleaved(const std::vector<Frame> &frames);
Frame indexFrame(int64_t index);
// count frames of the index signal from index first on.
std::vector<Frame> indexFrames(int64_t first, size_t count);
// The index file: each frame's index is its frame number.
std::vector<Frame> indexFrames(double seconds);
std::vector<Frame> rampFrames(double seconds, double hz);

// A raw recording from frame `from` on; loading only the tail keeps a long
// recording cheap to poll.
std::vector<Frame> loadRaw(const std::string &path, size_t from = 0);

bool isSilent(const Frame &f, int level = RIG_SILENCE_LEVEL);

// First and one past the last frame that is not silence; {0, 0} if none is.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
};
Span soundSpan(const std::vector<Frame> &rec, int level = RIG_SILENCE_LEVEL);
// The longest run of silent frames inside span.
size_t longestSilence(const std::vector<Frame> &rec, Span span, int level = RIG_SILENCE_LEVEL);
// Frequency of the left channel from its rising zero crossings, interpolated
// between samples; 0 when fewer than two crossings.
double dominantFrequency(const std::vector<Frame> &rec, Span span);
// How clean a tone of `hz` is on the left channel over span: the share of the
// signal's energy that a sine of that frequency fitted to each 20 ms block
// explains (1 for a pure tone; noise, other partials, a wavering pitch or
// amplitude lower it). Blocks let a slow drift of phase count as clean.
double tonePurity(const std::vector<Frame> &rec, Span span, double hz);

// The index a frame carries, or -1 when it carries none (silence included).
int64_t indexOf(const Frame &f);
// Per recorded frame its index, or -1.
std::vector<int64_t> decodeIndices(const std::vector<Frame> &rec);

// Where the recording first carries expected[0], and how many of the frames
// from there differ from expected (a gap or a repeat shows as differences).
struct Match {
    bool found = false;
    size_t start = 0;      // recorded frame of expected[0]
    size_t wrong = 0;      // frames that differ, a short recording included
    size_t firstWrong = 0; // index into expected of the first difference
};
Match matchIndices(const std::vector<int64_t> &recorded, const std::vector<int64_t> &expected);

// A stretch of the recording that is a contiguous stretch of the index file.
struct IndexRun {
    size_t recStart = 0;   // first recorded frame
    int64_t fileStart = 0; // file frame heard there
    size_t length = 0;
    int64_t fileEnd() const { return fileStart + static_cast<int64_t>(length); }
    size_t recEnd() const { return recStart + length; }
};
std::vector<IndexRun> indexRuns(const std::vector<Frame> &rec);

// Where a seam is in a ramp recording: the file position (seconds) just
// before the jump back and just after it, each extrapolated from a straight
// fit over the frames beside the jump (the resampler rings right at it).
struct RampSeam {
    size_t recFrame = 0;  // first recorded frame after the jump
    double cutAtSec = 0;  // file position where the run was cut
    double resumeSec = 0; // file position where the next run begins
};
double rampSeconds(double level);
// The file position at recorded frame `at` from a straight fit of the ramp
// over [from, to), corrected for the resampler's gain.
double rampPositionAt(const std::vector<Frame> &rec, size_t from, size_t to, double at,
                      double speedPercent);
std::vector<RampSeam> rampSeams(const std::vector<Frame> &rec, Span span, double speedPercent);

} // namespace rig
