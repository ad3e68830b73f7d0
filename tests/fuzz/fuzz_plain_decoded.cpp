// Feeds arbitrary bytes, as a whole file, to the readers of plain FLAC and
// MP3 files that need no codec module (platform/wave/decoded_file.h opens
// them first): the walk over MP3 frame headers, libFLAC's and libmpg123's
// reading, and the hand-over to the module, which this target does not
// carry, so a hand-over fails as it would without the module installed. A
// file that opens has a format and a length, a read from the start never
// gives more than that length, and a seek anywhere, past the end included,
// is answered and reads within the length. AddressSanitizer catches any
// read outside a buffer and any leak.
//
// The seeds (corpus-plain_decoded/) are those of the decoder of compressed
// files: a FLAC and an MP3 sweep, and MP3s joined with a change of rate.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/wave/decoded_file.h"

namespace {

// More than any seed decodes to; a longer stated length is read in part.
constexpr uint64_t MOST_FRAMES_READ = 1u << 20;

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

// Reads on in pieces of `step` frames to the end, a failure or `most`
// frames, checking each read against what was asked and the length left.
uint64_t readOn(wave::DecodedFile &file, uint64_t from, size_t step, uint64_t most)
{
    const wave::DecodedFormat f = file.format();
    std::vector<int16_t> buffer(step * f.channels);
    uint64_t done = 0;
    while (done < most) {
        const auto asked = static_cast<size_t>(std::min<uint64_t>(step, most - done));
        const int64_t n = file.read(buffer.data(), asked);
        if (n <= 0)
            break;
        check(static_cast<uint64_t>(n) <= asked);
        check(from + done + static_cast<uint64_t>(n) <= file.lengthFrames());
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeInput(data, size))
        return 0;
    wave::DecodeError why = wave::DecodeError::None;
    auto file = wave::openDecodedFile(inputPath.c_str(), &why);
    if (!file)
        return 0;
    const wave::DecodedFormat f = file->format();
    check(f.rate > 0 && f.channels >= 1 && f.channels <= 2 && file->lengthFrames() > 0);
    const uint64_t length = file->lengthFrames();
    readOn(*file, 0, 1 + size % 4099, std::min<uint64_t>(length, MOST_FRAMES_READ));
    const uint64_t picked = size > 8 ? (uint64_t{data[size / 2]} << 16 | data[size - 1]) : 1;
    for (uint64_t target : {length / 2, length - 1, picked % length, length + 5, uint64_t{0}}) {
        if (!file->seekFrame(target))
            continue;
        readOn(*file, std::min(target, length), 1024, 4096);
    }
    return 0;
}
