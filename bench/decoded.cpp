// Compressed files through the own engine beside a WAV of the same sound: a
// 10-minute MP3, FLAC and WAV (a 440 Hz sine, 44.1 kHz stereo, made here).
// For each: the time from the start of `lumeta FILE` to the first sound
// (median of 10, the sink kept running by a silent stream), the program's
// CPU per second of playback at 100 % and at 50 %, and its peak resident
// memory (VmHWM) after those runs. Prints figures only.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "rig/encode_audio.h"

using namespace bench;

namespace {

constexpr int RUNS = 10;
// Long enough that playback can't run out mid-measurement: a CPU run takes at most about 10 s of
// waiting for sound, 1.5 s of settling and 5 s of measuring.
constexpr double FILE_SECONDS = 600;
constexpr int CPU_SECONDS = 5;

// The clock's thread reads the recorder through a pointer, so both live here together and are
// passed by reference.
struct Rig {
    PulseServer server;
    Recorder recorder;
    RecordingClock clock;
    std::string dir;
};

// Runs in which no sound was heard add no entry to firstSoundMs, so it may hold fewer than RUNS
// values; the other figures stay at -1 when nothing could be measured.
struct Figures {
    std::vector<double> firstSoundMs;
    double cpuPerSec[2] = {-1, -1}; // 100 %, 50 %
    long peakKb = -1;
};

Figures measure(Rig &rig, const std::string &file)
{
    Figures out;
    for (int i = 0; i < RUNS; ++i) {
        LumetaRun run;
        prepareRun(run);
        writeSettings(run, false, file);
        // Taken before the launch, so process start-up and opening the file count towards the
        // delay.
        const double t = secondsSince(rig.recorder.started);
        startLumeta(run, &rig.server, file);
        if (const std::optional<double> ms = firstSoundAfter(rig.clock, rig.recorder.path, t))
            out.firstSoundMs.push_back(*ms);
        finishRun(run);
        // Lets the sink fall quiet, since sound left over from this run would be taken for the
        // next one's first sound.
        sleepMs(500);
    }
    const unsigned speeds[2] = {100, 50};
    for (int s = 0; s < 2; ++s) {
        LumetaRun run;
        prepareRun(run);
        writeSettings(run, false, file, 0, 0, speeds[s]);
        const double t = secondsSince(rig.recorder.started);
        const pid_t pid = startLumeta(run, &rig.server, file);
        if (firstSoundAfter(rig.clock, rig.recorder.path, t)) {
            // Past the first buffers, which are filled at once.
            sleepMs(1500);
            const double before = cpuMs(pid);
            const auto t0 = Clock::now();
            sleepMs(CPU_SECONDS * 1000);
            const double after = cpuMs(pid);
            // CPU milliseconds per second of wall time, divided by the time really slept: 50 ms
            // used over 5.0 s gives 10 ms/s. At 50 % speed such a second covers only half a second
            // of the file.
            if (before >= 0 && after >= 0)
                out.cpuPerSec[s] = (after - before) / secondsSince(t0);
            // Read before finishRun, while the process still has its /proc entry. The larger peak
            // of the two speeds is kept, and a failed read (-1) can't replace a real one.
            out.peakKb = std::max(out.peakKb, statusKb(pid, "VmHWM"));
        }
        finishRun(run);
        sleepMs(500);
    }
    return out;
}

} // namespace

int main()
{
    if (!soundServerInstalled() || findProgram("pacat").empty()) {
        std::printf("bench_decoded: needs pulseaudio, parec and pacat; skipped\n");
        return 0;
    }
    Rig rig;
    if (!startPulse(rig.server)) {
        std::printf("bench_decoded: the private PulseAudio did not start\n");
        return 1;
    }
    rig.dir = makeTempDir("lumeta-decoded");
    const std::vector<Frame> sine = sineFrames(FILE_SECONDS, 440);
    const std::vector<int16_t> pcm = interleaved(sine);
    struct Format {
        const char *name;
        std::string path;
    };
    std::vector<Format> formats = {{"WAV", rig.dir + "/long.wav"},
                                   {"MP3", rig.dir + "/long.mp3"},
                                   {"FLAC", rig.dir + "/long.flac"}};
    writeFile(formats[0].path, wavOf(sine));
    const std::string mp3 = rig::encodeAudio(formats[1].path, "libmp3lame", RIG_RATE, 2, pcm);
    const std::string flac = rig::encodeAudio(formats[2].path, "flac", RIG_RATE, 2, pcm);
    // encodeAudio returns an empty string on success, otherwise the error text.
    if (!mp3.empty() || !flac.empty()) {
        std::printf("bench_decoded: encoding failed: %s %s\n", mp3.c_str(), flac.c_str());
        return 1;
    }

    const pid_t keeper = startSilenceKeeper(rig.server);
    startRecorder(rig.recorder, rig.server, rig.dir + "/sink.raw");
    rig.clock.start(rig.recorder);
    // The clock's origin starts at 1e18 and only shrinks as the recording is looked at, so times
    // read before the first looks would be meaningless.
    sleepMs(2500);
    std::printf("bench_decoded (10-minute 44.1 kHz stereo files, speed control on, private "
                "PulseAudio)\n");
    std::printf("  %-5s %28s %14s %14s %10s\n", "file", "start -> first sound (ms)", "CPU 100 %",
                "CPU 50 %", "peak");
    for (const Format &f : formats) {
        const Figures r = measure(rig, f.path);
        std::printf("  %-5s  median %6.1f (min %6.1f, max %6.1f) %8.2f ms/s %8.2f ms/s %7ld kB\n",
                    f.name, median(r.firstSoundMs), minimum(r.firstSoundMs),
                    maximum(r.firstSoundMs), r.cpuPerSec[0], r.cpuPerSec[1], r.peakKb);
    }
    std::printf("  first sound is timed from the recording's growth, late by parec's delivery "
                "and the monitor's first ms of a stream (~10-25 ms, the same for every file)\n");
    // Joins the thread that polls the recording before the recorder it reads is stopped; the
    // server goes last, after its clients.
    rig.clock.stop();
    stopRecorder(rig.recorder);
    endProcess(keeper);
    stopPulse(rig.server);
    std::filesystem::remove_all(rig.dir);
    return 0;
}
