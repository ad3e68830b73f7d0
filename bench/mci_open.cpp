// The waveform-audio device: how long MCI_OPEN takes on a 10-minute MP3 and
// a 10-minute FLAC (median of 10), and the CPU one second of MP3 playback
// costs the player (decoding and feeding the wave output).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench_common.h"
#include "platform/mci/mci.h"
#include "platform/wave/waveout.h"
#include "rig/encode_audio.h"

namespace {

constexpr uint32_t RATE = 44100;
// Frames per channel: 44100 * 600 = 26,460,000.
constexpr uint64_t TEN_MINUTES = uint64_t(RATE) * 600;
constexpr int RUNS = 10;
constexpr int PLAY_SECONDS = 5;

// User plus system time of the whole process, so work done on the player's own threads is counted
// too. Only the difference between two calls is of use.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns the device id, or 0 after printing the error. MCI_WAIT keeps the call from returning
// before the open is complete, which is what lets timeOpens time it from outside.
MCIDEVICEID openFile(const std::string &path)
{
    MCI_OPEN_PARMS p;
    p.lpstrElementName = path.c_str();
    const MCIERROR rc = mciSendCommand(0, MCI_OPEN, MCI_OPEN_ELEMENT | MCI_WAIT, &p);
    if (rc != 0) {
        std::fprintf(stderr, "MCI_OPEN %s: error %u\n", path.c_str(), rc);
        return 0;
    }
    return p.wDeviceID;
}

// Opens and closes the file RUNS times. The first failed open ends the function without a result
// line, so the minimum and maximum are never taken of an empty list.
void timeOpens(const char *what, const std::string &path)
{
    std::vector<double> ms;
    for (int i = 0; i < RUNS; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const MCIDEVICEID id = openFile(path);
        const auto t1 = std::chrono::steady_clock::now();
        if (!id)
            return;
        // The close comes after t1 and stays out of the figure, and it frees the device before the
        // next open.
        mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("  MCI_OPEN, 10-minute %-5s median %7.1f ms  (min %.1f, max %.1f)\n", what,
                bench::median(ms), *std::min_element(ms.begin(), ms.end()),
                *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main()
{
    // The player's own work is measured, so the simulated device stands in
    // for the sound server unless LUMETA_AUDIO names another.
    setenv("LUMETA_AUDIO", "sim", 0);
    std::printf("MCI waveform-audio device (wave output: %s)\n", waveOutBackendName());
    const std::string dir = bench::makeTempDir();
    const std::vector<int16_t> pcm = rig::sweepFrames(RATE, 2, TEN_MINUTES, 220.0);
    const std::string mp3 = dir + "/ten.mp3";
    const std::string flac = dir + "/ten.flac";
    for (const auto &[path, encoder] : {std::pair{mp3, "libmp3lame"}, std::pair{flac, "flac"}}) {
        const std::string made = rig::encodeAudio(path, encoder, RATE, 2, pcm);
        // An empty string means that the file was made; anything else is the encoder's error text.
        if (!made.empty()) {
            std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), made.c_str());
            return 1;
        }
    }
    timeOpens("MP3", mp3);
    timeOpens("FLAC", flac);

    // A fresh open, done before the first CPU reading, keeps the cost of opening out of the
    // playback figure.
    const MCIDEVICEID id = openFile(mp3);
    if (!id)
        return 1;
    MCI_PLAY_PARMS p;
    const double before = cpuSeconds();
    // Without MCI_WAIT the call returns while the file plays on; with it, the program would sit
    // here until the ten minutes were over.
    mciSendCommand(id, MCI_PLAY, 0, &p);
    std::this_thread::sleep_for(std::chrono::seconds(PLAY_SECONDS));
    const double used = cpuSeconds() - before;
    MCI_STATUS_PARMS s;
    // The position is asked for before the close, while the device still exists. A value near
    // PLAY_SECONDS shows that playback kept to real time.
    s.dwItem = MCI_STATUS_POSITION;
    mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, &s);
    mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr);
    // The divisor is the nominal play time: 0.05 s of CPU over 5 s prints as 10 ms per second.
    std::printf("  MP3 playback: %.2f ms CPU per second played (%d s, position %.2f s)\n",
                used * 1000.0 / PLAY_SECONDS, PLAY_SECONDS, s.dwReturn / 1000.0);
    std::filesystem::remove_all(dir);
    return 0;
}
