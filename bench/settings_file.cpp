// A large settings file: 240 000 sections (about 48 MB) beside the program's
// own. In process, the time to parse it and to write it back (median of 5);
// then the real program with it: from its start to the first answer of
// `lumeta --send get-length`, and from SIGTERM (which saves the settings) to
// its exit, with the peak resident memory (median of 3 runs each).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "platform/files/profile.h"

using namespace bench;

namespace {

constexpr int SECTIONS = 240000;
constexpr int PARSE_RUNS = 5;
constexpr int PROGRAM_RUNS = 3;
constexpr int TIMEOUT_MS = 600000;

std::string largeSettings()
{
    std::string text = "[Lumeta]\nPosLeft=10\nPosTop=10\n\n";
    for (int i = 0; i < SECTIONS; ++i) {
        char section[320];
        std::snprintf(section, sizeof section,
                      "[Archive%d]\nPath=/home/user/Music/Collections/Some Artist Name/Some Album "
                      "Title (Remastered)/%03d Some long track name.mp3\nFrom=3E8\nThru=7D0\n"
                      "Volume=FFFFFFFF\nSpeed=100\nOther=0\nLoop1=3E8,7D0,verse one\n\n",
                      i, i % 1000);
        text += section;
    }
    return text;
}

double msSince(Clock::time_point t0)
{
    return secondsSince(t0) * 1000;
}

} // namespace

int main()
{
    const std::string text = largeSettings();
    std::printf("settings file: %d sections, %.1f MB\n", SECTIONS, double(text.size()) / 1e6);

    std::vector<double> parseMs, writeMs;
    for (int i = 0; i < PARSE_RUNS; ++i) {
        const auto t0 = Clock::now();
        const profile::Document doc = profile::parse(text);
        parseMs.push_back(msSince(t0));
        const auto t1 = Clock::now();
        const std::string back = profile::serialize(doc);
        writeMs.push_back(msSince(t1));
        if (back.size() != text.size())
            std::printf("  the text written back differs in size: %zu\n", back.size());
    }
    std::printf("  parse   median %8.1f ms  (min %.1f, max %.1f)\n", median(parseMs),
                minimum(parseMs), maximum(parseMs));
    std::printf("  write   median %8.1f ms  (min %.1f, max %.1f)\n", median(writeMs),
                minimum(writeMs), maximum(writeMs));

    std::vector<double> startMs, exitMs, peakMb;
    for (int i = 0; i < PROGRAM_RUNS; ++i) {
        LumetaRun run;
        run.audio = "sim";
        if (!prepareRun(run) || !writeFile(run.settingsPath(), text)) {
            std::printf("bench_settings_file: cannot prepare a run; skipped\n");
            return 0;
        }
        const auto t0 = Clock::now();
        startLumeta(run, nullptr, {});
        if (!waitForInstance(run, nullptr, TIMEOUT_MS)) {
            std::printf("  the program did not answer\n");
            finishRun(run);
            continue;
        }
        startMs.push_back(msSince(t0));
        const long peakKb = statusKb(run.pid, "VmHWM");
        const auto t1 = Clock::now();
        const std::optional<int> status = endProcess(run.pid, TIMEOUT_MS);
        if (status)
            exitMs.push_back(msSince(t1));
        run.pid = -1;
        if (peakKb > 0)
            peakMb.push_back(double(peakKb) / 1024);
        // The save adds the program's own keys; every section must be there.
        const size_t saved =
            profile::sectionNames(profile::parse(readFile(run.settingsPath()))).size();
        if (saved != size_t(SECTIONS) + 1)
            std::printf("  the saved file has %zu sections\n", saved);
        finishRun(run);
    }
    std::printf("  program start to first answer  median %8.1f ms  (min %.1f, max %.1f)\n",
                median(startMs), minimum(startMs), maximum(startMs));
    std::printf("  SIGTERM to exit (with the save) median %8.1f ms  (min %.1f, max %.1f)\n",
                median(exitMs), minimum(exitMs), maximum(exitMs));
    std::printf("  peak resident memory at the first answer  median %.0f MB\n", median(peakMb));
    return 0;
}
