// The waveform scan on its own: a 10-minute WAV and a 10-minute MP3 (a
// 440 Hz sine, 44.1 kHz stereo, made here) scanned into their envelopes as
// the worker does it, through the engine's reader or the decoder. For each:
// wall time and the scanning thread's CPU time (median of 3), and the time
// to write and read back the cache entry. In process, no sound server.
// Prints figures only.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

#include "bench/bench_common.h"
#include "engine/waveform.h"
#include "platform/files/mmio.h"
#include "platform/wave/decoded_file.h"
#include "platform/wave/envelope.h"
#include "rig/encode_audio.h"

using namespace bench;

namespace {

constexpr int RUNS = 3;
constexpr double FILE_SECONDS = 600;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int64_t readMmio(void *context, uint8_t *buffer, size_t count)
{
    return mmioRead(static_cast<HMMIO>(context), buffer, static_cast<int32_t>(count));
}

// The `fmt ` and `data` chunks of the WAV the rig writes: canonical, the
// format at 12, the data at 44.
bool scanWav(const std::string &path, std::vector<wave::EnvelopeSlice> *slices)
{
    HMMIO io = mmioOpen(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    uint8_t p[44];
    if (!io || mmioRead(io, p, 44) != 44) {
        if (io)
            mmioClose(io, 0);
        return false;
    }
    const std::vector<uint8_t> fmt(p + 20, p + 36);
    const uint32_t dataSize = p[40] | (p[41] << 8) | (p[42] << 16) | (uint32_t(p[43]) << 24);
    const wave::EnvelopeResult r = wave::scanWaveData(fmt, dataSize, readMmio, io, {}, slices);
    mmioClose(io, 0);
    return r == wave::EnvelopeResult::Done;
}

bool scanDecoded(const std::string &path, std::vector<wave::EnvelopeSlice> *slices)
{
    wave::DecodeError error = wave::DecodeError::None;
    auto file = wave::openDecodedFile(path.c_str(), &error);
    return file && wave::scanDecodedFile(*file, {}, slices) == wave::EnvelopeResult::Done;
}

} // namespace

int main()
{
    const std::string dir = makeTempDir("lumeta-waveform");
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    const std::vector<Frame> sine = sineFrames(FILE_SECONDS, 440);
    const std::vector<int16_t> pcm = interleaved(sine);
    const std::string wav = dir + "/long.wav";
    const std::string mp3 = dir + "/long.mp3";
    writeFile(wav, wavOf(sine));
    const std::string encoded = rig::encodeAudio(mp3, "libmp3lame", RIG_RATE, 2, pcm);
    if (!encoded.empty()) {
        std::printf("bench_waveform_scan: encoding failed: %s\n", encoded.c_str());
        return 1;
    }
    struct File {
        const char *name;
        std::string path;
        bool (*scan)(const std::string &, std::vector<wave::EnvelopeSlice> *);
    };
    const File files[] = {{"WAV", wav, scanWav}, {"MP3", mp3, scanDecoded}};
    std::printf("bench_waveform_scan (10-minute 44.1 kHz stereo files, %u slices; median of %d, "
                "file in the page cache)\n",
                wave::ENVELOPE_SLICES, RUNS);
    std::printf("  %-4s %12s %12s %16s %16s\n", "file", "wall (ms)", "CPU (ms)", "cache write (ms)",
                "cache read (ms)");
    for (const File &f : files) {
        std::vector<double> wall, cpu;
        std::vector<wave::EnvelopeSlice> slices;
        bool ok = true;
        for (int i = 0; i < RUNS && ok; ++i) {
            const auto t0 = Clock::now();
            const double c0 = threadCpuMs();
            ok = f.scan(f.path, &slices);
            cpu.push_back(threadCpuMs() - c0);
            wall.push_back(secondsSince(t0) * 1000);
        }
        if (!ok) {
            std::printf("  %-4s scan failed\n", f.name);
            continue;
        }
        WaveformKey key;
        std::vector<wave::EnvelopeSlice> back;
        std::vector<double> writeMs, readMs;
        for (int i = 0; i < RUNS && waveformKeyOf(f.path, &key); ++i) {
            auto t0 = Clock::now();
            ok = writeWaveformCache(key, slices) && ok;
            writeMs.push_back(secondsSince(t0) * 1000);
            t0 = Clock::now();
            ok = readWaveformCache(key, &back) && ok;
            readMs.push_back(secondsSince(t0) * 1000);
        }
        std::printf("  %-4s %12.1f %12.1f %16.2f %16.3f%s\n", f.name, median(wall), median(cpu),
                    median(writeMs), median(readMs), ok ? "" : "  (cache failed)");
    }
    std::printf("  time to first sound with and without the scan: bench_decoded, run once as it "
                "is and once with LUMETA_NO_WAVEFORM=1\n");
    std::filesystem::remove_all(dir);
    return 0;
}
