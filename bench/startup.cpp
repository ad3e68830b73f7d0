// Start-up time: from the start of `lumeta` (no file) to its main window
// shown on a private X server, and to the first answer of
// `lumeta --send get-length`; then from the start of `lumeta FILE` to the
// first sound of a WAV, an MP3 and a FLAC, and from a second start handing
// the file to a running Lumeta to its first sound, with the window shown on
// the X server and offscreen. Medians of 10 runs; prints figures only.
// With LUMETA_BIN_VS naming another build, each first-sound run of this
// build is followed by one of that build, and both are printed with the
// ratio of each pair.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "rig/encode_audio.h"

using namespace bench;

namespace {

constexpr int RUNS = 10;
constexpr int TIMEOUT_MS = 15000;

// True when a window of the program is mapped and viewable on the display.
bool windowShown(const std::string &xwininfo, const std::string &display, const std::string &dir)
{
    const EnvOverrides env = {{"DISPLAY", display}};
    // The tree lists windows whether mapped or not, so a matching line gives only a candidate; the
    // -id query below settles whether it can be seen.
    const std::string tree = capture({xwininfo, "-root", "-tree"}, env, dir);
    // Group 1 captures the hexadecimal id for that second query. Static, so the pattern is
    // compiled once and not on each poll.
    static const std::regex line(R"(^\s*(0x[0-9a-f]+) .*\("lumeta" "Lumeta"\))", std::regex::icase);
    std::istringstream in(tree);
    std::string l;
    std::smatch m;
    // Several windows may match; one that is not viewable does not end the search.
    while (std::getline(in, l)) {
        if (!std::regex_search(l, m, line))
            continue;
        const std::string info = capture({xwininfo, "-id", m[1].str()}, env, dir);
        if (info.find("IsViewable") != std::string::npos)
            return true;
    }
    return false;
}

LumetaRun freshRun(const XServer &x)
{
    LumetaRun run;
    prepareRun(run);
    run.qpa = "xcb";
    run.display = x.display;
    return run;
}

struct SoundRig {
    PulseServer *server = nullptr;
    Recorder recorder;
    RecordingClock clock;
};

// One start of `binary FILE` (or, with handOff, of `binary FILE` beside a
// running instance with no media) to its first sound.
std::optional<double> oneStart(SoundRig &rig, const XServer *x, const std::string &binary,
                               const std::string &file, bool handOff)
{
    setenv("LUMETA_BIN", binary.c_str(), 1);
    LumetaRun run;
    prepareRun(run);
    if (x) {
        run.qpa = "xcb";
        run.display = x->display;
    }
    writeSettings(run, false);
    std::optional<double> ms;
    if (handOff) {
        startLumeta(run, rig.server, {});
        if (waitForInstance(run, rig.server, TIMEOUT_MS)) {
            sleepMs(500);
            const double t = secondsSince(rig.recorder.started);
            const pid_t second = spawn({binary, file}, runEnv(run, rig.server));
            ms = firstSoundAfter(rig.clock, rig.recorder.path, t);
            waitExit(second, 5000);
        }
    } else {
        const double t = secondsSince(rig.recorder.started);
        startLumeta(run, rig.server, file);
        ms = firstSoundAfter(rig.clock, rig.recorder.path, t);
    }
    finishRun(run);
    // The sink is quiet again before the next start.
    sleepMs(600);
    return ms;
}

void printFigure(const char *label, const std::vector<double> &v)
{
    std::printf("  %-28s median %6.1f ms  (min %6.1f, max %6.1f, %zu of %d)\n", label, median(v),
                minimum(v), maximum(v), v.size(), RUNS);
}

// First sound of each file and of a hand-off, on the X server (x) or
// offscreen (x null); with a second build, in alternation with it.
void firstSounds(SoundRig &rig, const XServer *x, const std::vector<std::string> &files,
                 const std::string &vs)
{
    const std::string self = lumetaBinary();
    static const char *const NAMES[] = {"WAV", "MP3", "FLAC"};
    std::printf(" first sound, %s:\n", x ? "window shown on Xvfb" : "offscreen");
    // The three files, then hand-offs of the WAV and the MP3.
    for (size_t k = 0; k < files.size() + 2; ++k) {
        const bool handOff = k >= files.size();
        const std::string &file = handOff ? files[k - files.size()] : files[k];
        std::vector<double> a, b, ratios;
        for (int i = 0; i < RUNS; ++i) {
            const std::optional<double> ta = oneStart(rig, x, self, file, handOff);
            if (ta)
                a.push_back(*ta);
            if (vs.empty())
                continue;
            const std::optional<double> tb = oneStart(rig, x, vs, file, handOff);
            if (tb)
                b.push_back(*tb);
            if (ta && tb && *tb > 0)
                ratios.push_back(*ta / *tb);
        }
        const std::string label = handOff
                                      ? "hand-off of the " + std::string(NAMES[k - files.size()])
                                      : std::string(NAMES[k]);
        printFigure(label.c_str(), a);
        if (vs.empty())
            continue;
        printFigure(("  " + label + " (vs build)").c_str(), b);
        std::printf("  %-28s median %6.2f  (min %.2f, max %.2f)\n", "  ratio this/vs",
                    median(ratios), minimum(ratios), maximum(ratios));
    }
    setenv("LUMETA_BIN", self.c_str(), 1);
}

} // namespace

int main()
{
    XServer x;
    const std::string xwininfo = findProgram("xwininfo");
    if (xwininfo.empty() || !startX(x)) {
        std::printf("bench_startup: needs Xvfb and xwininfo (x11-utils); skipped\n");
        return 0;
    }
    PulseServer server;
    const bool havePulse = soundServerInstalled() && startPulse(server);

    std::vector<double> shown, answered, sendCost;
    for (int i = 0; i < RUNS; ++i) {
        LumetaRun run = freshRun(x);
        const auto t0 = Clock::now();
        startLumeta(run, havePulse ? &server : nullptr, {});
        while (secondsSince(t0) * 1000 < TIMEOUT_MS) {
            if (windowShown(xwininfo, x.display, run.dir)) {
                shown.push_back(secondsSince(t0) * 1000);
                break;
            }
        }
        finishRun(run);
    }
    for (int i = 0; i < RUNS; ++i) {
        LumetaRun run = freshRun(x);
        const auto t0 = Clock::now();
        startLumeta(run, havePulse ? &server : nullptr, {});
        if (waitForInstance(run, havePulse ? &server : nullptr, TIMEOUT_MS)) {
            answered.push_back(secondsSince(t0) * 1000);
            const auto t1 = Clock::now();
            sendToLumeta(run, havePulse ? &server : nullptr, "get-length");
            sendCost.push_back(secondsSince(t1) * 1000);
        }
        finishRun(run);
    }

    std::printf("bench_startup (%d runs, Xvfb %s, sound: %s)\n", RUNS, x.display.c_str(),
                havePulse ? "private PulseAudio" : "default backend");
    std::printf("  main window shown:        median %7.1f ms  (min %.1f, max %.1f, %zu of %d)\n",
                median(shown), minimum(shown), maximum(shown), shown.size(), RUNS);
    std::printf("  --send get-length answers: median %7.1f ms  (min %.1f, max %.1f, %zu of %d)\n",
                median(answered), minimum(answered), maximum(answered), answered.size(), RUNS);
    std::printf("  one --send to a running instance: median %.1f ms (included above; polls "
                "follow each other, so the figure is late by up to one send)\n",
                median(sendCost));
    std::printf("  window polling: xwininfo -root -tree, then -id; each look takes a few ms\n");
    if (havePulse && !findProgram("pacat").empty()) {
        const std::string dir = makeTempDir("lumeta-startup");
        const std::vector<Frame> sine = sineFrames(60, 440);
        const std::vector<int16_t> pcm = interleaved(sine);
        const std::vector<std::string> files = {dir + "/sine.wav", dir + "/sine.mp3",
                                                dir + "/sine.flac"};
        writeFile(files[0], wavOf(sine));
        const std::string mp3 = rig::encodeAudio(files[1], "libmp3lame", RIG_RATE, 2, pcm);
        const std::string flac = rig::encodeAudio(files[2], "flac", RIG_RATE, 2, pcm);
        if (mp3.empty() && flac.empty()) {
            SoundRig rig;
            rig.server = &server;
            const pid_t keeper = startSilenceKeeper(server);
            startRecorder(rig.recorder, server, dir + "/sink.raw");
            rig.clock.start(rig.recorder);
            sleepMs(2500);
            const char *vs = std::getenv("LUMETA_BIN_VS");
            firstSounds(rig, &x, files, vs ? vs : "");
            firstSounds(rig, nullptr, files, vs ? vs : "");
            std::printf("  first sound is timed from the recording's growth, late by parec's "
                        "delivery and the monitor's first ms of a stream (~10-25 ms, the same for "
                        "every build); 60 s files of a sine, the sink kept running; the hand-off "
                        "includes starting the second process\n");
            rig.clock.stop();
            stopRecorder(rig.recorder);
            endProcess(keeper);
        } else {
            std::printf("  first sound: encoding failed: %s %s\n", mp3.c_str(), flac.c_str());
        }
        std::filesystem::remove_all(dir);
    }
    if (havePulse)
        stopPulse(server);
    stopX(x);
    return 0;
}
