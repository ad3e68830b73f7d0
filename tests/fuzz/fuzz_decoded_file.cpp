// Feeds arbitrary bytes, as a whole file, to the decoder of compressed audio
// files (the codec module's file functions, which platform/wave/decoded_file.h
// opens): MP3, FLAC, Ogg, MP4 and whatever else FFmpeg takes them for. A file
// it opens has a format and a length, a read from the start gives exactly
// that many frames unless it reports the file broken, and a seek anywhere,
// past the end included, is answered and reads within the length.
// AddressSanitizer catches any read outside a buffer and any leak, in the
// module's code and in FFmpeg's allocations.
//
// The input goes to a file of its own in a private directory, rewritten for
// each run: the decoder opens files by name, as the program does.
//
// The seeds (corpus-decoded_file/) are short sweeps made by
// rig::encodeAudio and rig::encodeJoined: MP3, FLAC (its padding block
// taken out), Ogg Vorbis, Opus and AAC in MP4, and MP3s joined end to end
// whose channels and rate change.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/wave/src/codec_module.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// More than any seed decodes to; a length beyond it (a damaged file can
// state hours) is read in part.
constexpr uint64_t MOST_FRAMES_READ = 1u << 22;

std::string dir;
std::string inputPath;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void removeDir()
{
    unlink(inputPath.c_str());
    rmdir(dir.c_str());
}

// FFmpeg's complaints about broken input: thousands a second here.
void quiet(void *, int, const char *, va_list) {}

bool writeInput(const uint8_t *data, size_t size)
{
    const int fd = open(inputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

// Reads from the current position in pieces of `step` frames until the end,
// a failure or `most` frames; what a read gives is checked against what
// was asked and what the length leaves.
uint64_t readOn(const wave::CodecApi &api, void *file, const wave::FileInfo &info, uint64_t from,
                size_t step, uint64_t most, bool *failed)
{
    std::vector<int16_t> buffer(step * info.channels);
    uint64_t done = 0;
    while (done < most) {
        const auto asked = static_cast<size_t>(std::min<uint64_t>(step, most - done));
        const int64_t n = api.readFile(file, buffer.data(), asked);
        if (n < 0) {
            *failed = true;
            break;
        }
        check(static_cast<uint64_t>(n) <= asked);
        check(from + done + static_cast<uint64_t>(n) <= info.frames);
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumeta-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    dir = pattern;
    inputPath = dir + "/input";
    std::atexit(removeDir);
    av_log_set_callback(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeInput(data, size))
        return 0;
    const wave::CodecApi &api = *lumetaCodecApi();
    wave::FileInfo info;
    bool invalid = false;
    void *file = api.openFile(inputPath.c_str(), &info, &invalid);
    if (!file)
        return 0;
    check(info.rate > 0 && info.channels >= 1 && info.channels <= 2 && info.frames > 0);
    check(info.codecName[sizeof info.codecName - 1] == '\0');

    // The whole file from the start, in pieces of a size the input picks.
    const size_t step = 1 + size % 4099;
    bool failed = false;
    const uint64_t most = std::min<uint64_t>(info.frames, MOST_FRAMES_READ);
    const uint64_t got = readOn(api, file, info, 0, step, most, &failed);
    check(failed || got == most);

    // Seeks: into the middle, the last frame, a frame the input picks, past
    // the end, and back to the start.
    const uint64_t picked = size > 8 ? (uint64_t{data[size / 2]} << 16 | data[size - 1]) : 1;
    for (uint64_t target :
         {info.frames / 2, info.frames - 1, picked % info.frames, info.frames + 5, uint64_t{0}}) {
        if (!api.seekFile(file, target))
            continue;
        const uint64_t at = std::min(target, info.frames);
        failed = false;
        readOn(api, file, info, at, 1024, 4096, &failed);
    }
    api.closeFile(file);
    return 0;
}
