// The seam of Auto Repeat (From 1.000 s .. Thru 2.000 s), measured on the
// null sink's recording. At 100 % with the index file: for each repeat the
// gap between the last frame before Thru and the first frame at From (frames
// that are silence or not from the file), and how far the cut at Thru and
// the resume at From lie from the marks. At 50 % (the server resamples) with
// the ramp file: the longest silence around each seam and the file positions
// read from the ramp on both sides. Prints figures only.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_common.h"

using namespace bench;

namespace {

constexpr uint32_t FROM_MS = 1000;
constexpr uint32_t THRU_MS = 2000;
constexpr double MS_PER_FRAME = 1000.0 / RIG_RATE;

// Plays file with the marks and speed and returns seconds of recording.
std::vector<Frame> record(PulseServer &server, const std::vector<Frame> &frames, unsigned speed,
                          int seconds)
{
    LumetaRun run;
    prepareRun(run);
    const std::string file = run.dir + "/seam.wav";
    writeFile(file, wavOf(frames));
    writeSettings(run, true, file, FROM_MS, THRU_MS, speed);
    Recorder rec;
    startRecorder(rec, server, run.dir + "/sink.raw");
    startLumeta(run, &server, file);
    // The idle sink may take up to 2 s to take the stream.
    const auto t0 = Clock::now();
    while (secondsSince(t0) < 5 && soundSpan(loadRaw(rec.path)).size() == 0)
        sleepMs(20);
    sleepMs(seconds * 1000);
    std::vector<Frame> out = loadRaw(rec.path);
    stopRecorder(rec);
    finishRun(run);
    return out;
}

void normalSpeed(PulseServer &server)
{
    const std::vector<Frame> rec = record(server, indexFrames(3.0), 100, 10);
    const std::vector<IndexRun> runs = indexRuns(rec);
    const double fromFrame = FROM_MS * RIG_RATE / 1000.0, thruFrame = THRU_MS * RIG_RATE / 1000.0;
    std::printf("  100 %%, index file, %zu runs heard (%.1f s recorded)\n", runs.size(),
                static_cast<double>(rec.size()) / RIG_RATE);
    std::printf("    seam   gap ms   cut at Thru, ms off   resume at From, ms off   period ms\n");
    for (size_t k = 0; k + 1 < runs.size(); ++k) {
        const IndexRun &a = runs[k], &b = runs[k + 1];
        const double gap = static_cast<double>(b.recStart - a.recEnd()) * MS_PER_FRAME;
        const double cut = (static_cast<double>(a.fileEnd()) - thruFrame) * MS_PER_FRAME;
        const double resume = (static_cast<double>(b.fileStart) - fromFrame) * MS_PER_FRAME;
        std::printf("    %4zu   %6.3f   %+19.3f   %+22.3f", k + 1, gap, cut, resume);
        if (k > 0)
            std::printf("   %9.3f", static_cast<double>(b.recStart - a.recStart) * MS_PER_FRAME);
        std::printf("\n");
    }
    std::printf("    (1 frame = %.4f ms; a run starts 1 ms before From, rounded down to a frame)\n",
                MS_PER_FRAME);
}

void halfSpeed(PulseServer &server)
{
    const std::vector<Frame> rec = record(server, rampFrames(3.0, 1000), 50, 10);
    const Span span = soundSpan(rec);
    const std::vector<RampSeam> seams = rampSeams(rec, span, 50);
    std::printf("  50 %%, ramp file, %zu seams heard (%.1f s recorded)\n", seams.size(),
                static_cast<double>(rec.size()) / RIG_RATE);
    std::printf("    seam   silence ms   cut at Thru, ms off   resume at From, ms off   "
                "period (file) ms\n");
    for (size_t k = 0; k < seams.size(); ++k) {
        const size_t around = RIG_RATE / 20; // 50 ms either side
        const Span near{std::max(span.begin, seams[k].recFrame - around),
                        std::min(span.end, seams[k].recFrame + around)};
        std::printf("    %4zu   %10.3f   %+19.3f   %+22.3f", k + 1,
                    static_cast<double>(longestSilence(rec, near)) * MS_PER_FRAME,
                    seams[k].cutAtSec * 1000 - THRU_MS, seams[k].resumeSec * 1000 - FROM_MS);
        if (k > 0)
            std::printf("   %16.3f",
                        static_cast<double>(seams[k].recFrame - seams[k - 1].recFrame) *
                            MS_PER_FRAME / 2);
        std::printf("\n");
    }
    std::printf("    longest silence anywhere in the sound: %.3f ms; positions read from the "
                "ramp (0.1 ms a step) fitted beside each seam\n",
                static_cast<double>(longestSilence(rec, span)) * MS_PER_FRAME);
}

} // namespace

int main()
{
    if (!soundServerInstalled()) {
        std::printf("bench_seam: needs pulseaudio and parec; skipped\n");
        return 0;
    }
    PulseServer server;
    if (!startPulse(server)) {
        std::printf("bench_seam: the private PulseAudio did not start\n");
        return 1;
    }
    std::printf("bench_seam (Auto Repeat %u .. %u ms, null sink at 44.1 kHz)\n", FROM_MS, THRU_MS);
    normalSpeed(server);
    halfSpeed(server);
    stopPulse(server);
    return 0;
}
