// The waveform worker and its cache of envelopes.
#include "engine/waveform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/mci.h"
#include "engine/player.h"
#include "engine/wave_file.h"
#include "platform/core/bytes.h"
#include "platform/core/regular_file.h"
#include "platform/core/testing.h"
#include "platform/core/user_dirs.h"
#include "platform/files/mmio.h"
#include "platform/files/private_files.h"
#include "platform/queue/queue.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "settings/recent.h"

Waveform waveform;

namespace {

// Set by tests from the main thread while the worker may read it.
std::atomic<testing_hooks::WaveformScanHook> scanHook{nullptr};

constexpr char WAVEFORM_MAGIC[4] = {'L', 'M', 'W', 'V'};
constexpr uint32_t WAVEFORM_VERSION = 1;
constexpr const char *WAVEFORM_SUFFIX = ".wfm";
// An entry is about 16 KB; anything far larger is not one of ours.
constexpr size_t WAVEFORM_ENTRY_LIMIT = 1 << 20;
constexpr LPARAM WAVEFORM_FAILED = -1;
constexpr int WAVEFORM_NICE = 10;
// A file not in the cache is read this long after it opened: by then a file
// opened to play has made its first sound, which the scan must not delay.
constexpr auto WAVEFORM_START_DELAY = std::chrono::milliseconds(250);

// What the worker shares with the main thread. The worker fills its own
// slices and copies each finished stretch in here under the lock.
struct WaveformWorker {
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::mutex waitLock; // cancel is set under it, so a waiting worker wakes
    std::condition_variable wake;
    // Set while a UM_WAVEFORM is on its way, so that a fast scan posts one
    // message per turn of the loop, not one per chunk.
    std::atomic<bool> posted{false};
    std::mutex lock;
    std::vector<wave::EnvelopeSlice> slices;
    uint32_t sliceCount = 0;
    uint32_t slicesDone = 0;
    bool failed = false;
    // A program that ends without closing its file still waits for the
    // worker: a thread left running at exit would end the process abnormally.
    ~WaveformWorker()
    {
        {
            std::lock_guard guard(waitLock);
            cancel.store(true);
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

WaveformWorker worker;

// What the worker needs, copied before it starts: the engine's record
// belongs to the main thread.
struct ScanJob {
    std::string path;
    std::vector<uint8_t> formatBlock;
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;
    bool decoded = false;
    uint32_t generation = 0;
    const std::vector<wave::EnvelopeSlice> *slices = nullptr;
};

uint64_t fnv1a(uint64_t h, const void *bytes, size_t size)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;

void putLe(std::string *out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t readLe64(const uint8_t *p)
{
    return readLe32(p) | (uint64_t{readLe32(p + 4)} << 32);
}

std::string keyFields(const WaveformKey &key)
{
    std::string out;
    putLe(&out, key.size, 8);
    putLe(&out, static_cast<uint64_t>(key.mtimeSec), 8);
    putLe(&out, key.mtimeNsec, 4);
    return out;
}

void post(uint32_t generation, LPARAM state)
{
    if (!worker.posted.exchange(true))
        PostMessage(engineFrame.window, UM_WAVEFORM, generation, state);
}

void publish(const std::vector<wave::EnvelopeSlice> &slices, uint32_t done, uint32_t generation)
{
    {
        std::lock_guard guard(worker.lock);
        if (worker.slices.size() != slices.size()) {
            worker.slices.assign(slices.size(), wave::EnvelopeSlice{});
            worker.sliceCount = static_cast<uint32_t>(slices.size());
        }
        std::copy(slices.begin() + worker.slicesDone, slices.begin() + done,
                  worker.slices.begin() + worker.slicesDone);
        worker.slicesDone = done;
    }
    post(generation, done);
}

void onScanProgress(void *context, uint32_t done)
{
    const ScanJob &job = *static_cast<const ScanJob *>(context);
    if (const testing_hooks::WaveformScanHook hook = scanHook.load())
        hook(worker.cancel);
    publish(*job.slices, done, job.generation);
}

int64_t readFromMmio(void *context, uint8_t *buffer, size_t count)
{
    const auto n = static_cast<int32_t>(std::min<size_t>(count, 1u << 30));
    return mmioRead(static_cast<HMMIO>(context), buffer, n);
}

wave::EnvelopeResult scanFile(const ScanJob &job, std::vector<wave::EnvelopeSlice> *slices)
{
    wave::EnvelopeScan scan;
    scan.cancel = &worker.cancel;
    scan.progress = onScanProgress;
    scan.progressContext = const_cast<ScanJob *>(&job);
    if (job.decoded) {
        // A decoder of its own: the player's belongs to the main thread.
        wave::DecodeError error = wave::DecodeError::None;
        auto file = wave::openDecodedFile(job.path.c_str(), &error);
        if (!file)
            return wave::EnvelopeResult::Failed;
        return wave::scanDecodedFile(*file, scan, slices);
    }
    HMMIO io = mmioOpen(job.path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    if (!io)
        return wave::EnvelopeResult::Failed;
    wave::EnvelopeResult r = wave::EnvelopeResult::Failed;
    if (mmioSeek(io, job.dataOffset, SEEK_SET) == job.dataOffset)
        r = wave::scanWaveData(job.formatBlock, job.dataSize, readFromMmio, io, scan, slices);
    mmioClose(io, 0);
    return r;
}

void runScan(ScanJob job)
{
    // Behind the player: on a busy machine the sound's first buffers come
    // before the picture of it.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WAVEFORM_NICE);
    std::vector<wave::EnvelopeSlice> slices;
    job.slices = &slices;
    WaveformKey key;
    const bool keyed = waveformKeyOf(job.path, &key);
    if (keyed && readWaveformCache(key, &slices)) {
        publish(slices, static_cast<uint32_t>(slices.size()), job.generation);
        return;
    }
    {
        std::unique_lock wait(worker.waitLock);
        if (worker.wake.wait_for(wait, WAVEFORM_START_DELAY, [] { return worker.cancel.load(); }))
            return;
    }
    const wave::EnvelopeResult r = scanFile(job, &slices);
    if (r == wave::EnvelopeResult::Cancelled)
        return;
    if (r == wave::EnvelopeResult::Failed) {
        {
            std::lock_guard guard(worker.lock);
            worker.failed = true;
        }
        post(job.generation, WAVEFORM_FAILED);
        return;
    }
    // The file changed while it was read: this envelope may be of neither
    // version, so it is shown but not kept.
    WaveformKey after;
    if (keyed && waveformKeyOf(job.path, &after) && after.size == key.size &&
        after.mtimeSec == key.mtimeSec && after.mtimeNsec == key.mtimeNsec)
        (void)writeWaveformCache(key, slices);
}

bool scanSwitchedOff()
{
    const char *off = std::getenv("LUMETA_NO_WAVEFORM");
    return off && off[0] && std::strcmp(off, "0") != 0;
}

// Entries by age, oldest first; past the bound they go.
void pruneCache(int dir)
{
    struct Entry {
        std::string name;
        struct timespec mtime;
    };
    std::vector<Entry> entries;
    const size_t suffix = std::strlen(WAVEFORM_SUFFIX);
    for (std::string &name : files::entryNames(dir)) {
        if (name.size() != 16 + suffix || name.compare(16, suffix, WAVEFORM_SUFFIX) != 0)
            continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            entries.push_back({std::move(name), st.st_mtim});
    }
    if (entries.size() <= WAVEFORM_CACHE_ENTRIES)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec
                                                : a.mtime.tv_nsec < b.mtime.tv_nsec;
    });
    for (size_t i = 0; i + WAVEFORM_CACHE_ENTRIES < entries.size(); ++i)
        (void)::unlinkat(dir, entries[i].name.c_str(), 0);
}

// The cache folder, or -1 when there is none to use. One that is there but
// not the user's alone is said once: the waveforms are then scanned every
// time.
int openCacheFolder(bool create)
{
    static std::atomic<bool> refusalTold{false};
    const std::string dir = waveformCacheDir();
    files::FolderState state = files::FolderState::Unavailable;
    const int fd = files::openPrivateFolder(dir, create, &state);
    if (state == files::FolderState::Refused && !refusalTold.exchange(true))
        std::fprintf(stderr,
                     "lumeta: waveforms are not cached: %s is not a folder of yours that only you "
                     "may write\n",
                     dir.c_str());
    return fd;
}

std::string cacheEntryName(const WaveformKey &key)
{
    char name[17];
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(waveformKeyHash(key)));
    return std::string(name) + WAVEFORM_SUFFIX;
}

// The entry's bytes, up to one more than the limit; false when it could not
// be read.
bool readEntry(int fd, std::vector<uint8_t> *bytes)
{
    uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        bytes->insert(bytes->end(), buffer, buffer + n);
        if (bytes->size() > WAVEFORM_ENTRY_LIMIT)
            return false;
    }
}

} // namespace

void startWaveformScan()
{
    cancelWaveformScan();
    if (scanSwitchedOff())
        return;
    ScanJob job;
    job.path = currentFileName;
    if (player.kind == MediaKind::Wave && waveFile.ioHandle && !waveFile.formatBlock.empty()) {
        job.formatBlock = waveFile.formatBlock;
        job.dataOffset = waveFile.dataOffset;
        job.dataSize = waveFile.dataSize;
        job.decoded = waveFile.decoded != nullptr;
    } else if (player.kind == MediaKind::Mci &&
               mciDevice.deviceType == MCI_DEVTYPE_WAVEFORM_AUDIO && !mciDevice.cdTrackMode) {
        // Played by the MCI's waveaudio device (speed control is off): its
        // decoder reads the file, so the worker reads it through one too.
        job.decoded = true;
    } else {
        return;
    }
    job.generation = ++waveform.generation;
    waveform.scanning = true;
    worker.cancel.store(false);
    worker.posted.store(false);
    worker.thread = std::thread(runScan, std::move(job));
}

void cancelWaveformScan()
{
    if (worker.thread.joinable()) {
        {
            std::lock_guard guard(worker.waitLock);
            worker.cancel.store(true);
        }
        worker.wake.notify_all();
        worker.thread.join();
    }
    {
        std::lock_guard guard(worker.lock);
        worker.slices.clear();
        worker.sliceCount = 0;
        worker.slicesDone = 0;
        worker.failed = false;
    }
    // A message of this scan still queued finds another generation.
    const uint32_t generation = waveform.generation + 1;
    waveform = Waveform{};
    waveform.generation = generation;
}

bool takeWaveformProgress(WPARAM generation, LPARAM)
{
    if (static_cast<uint32_t>(generation) != waveform.generation || !waveform.scanning)
        return false;
    // Cleared before the look, so that what the worker adds after it is
    // announced by a message of its own.
    worker.posted.store(false);
    std::lock_guard guard(worker.lock);
    if (worker.failed) {
        const uint32_t keep = waveform.generation;
        waveform = Waveform{};
        waveform.generation = keep;
        return true;
    }
    if (worker.sliceCount != waveform.sliceCount) {
        waveform.slices.assign(worker.sliceCount, wave::EnvelopeSlice{});
        waveform.sliceCount = worker.sliceCount;
        waveform.slicesDone = 0;
    }
    if (worker.slicesDone == waveform.slicesDone && waveform.ready)
        return false;
    const uint32_t done = std::min(worker.slicesDone, worker.sliceCount);
    if (done < waveform.slicesDone)
        return false;
    std::copy(worker.slices.begin() + waveform.slicesDone, worker.slices.begin() + done,
              waveform.slices.begin() + waveform.slicesDone);
    const bool changed = done != waveform.slicesDone || done == waveform.sliceCount;
    waveform.slicesDone = done;
    if (done == waveform.sliceCount) {
        waveform.ready = true;
        waveform.scanning = false;
    }
    return changed;
}

std::string waveformCacheDir()
{
    return lumetaUserDir("XDG_CACHE_HOME", ".cache");
}

bool waveformKeyOf(const std::string &path, WaveformKey *key)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    key->path = path;
    key->size = static_cast<uint64_t>(st.st_size);
    key->mtimeSec = st.st_mtim.tv_sec;
    key->mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return true;
}

uint64_t waveformKeyHash(const WaveformKey &key)
{
    const std::string fields = keyFields(key);
    return fnv1a(fnv1a(FNV_OFFSET, key.path.data(), key.path.size()), fields.data(), fields.size());
}

std::string waveformCachePath(const WaveformKey &key)
{
    return waveformCacheDir() + "/" + cacheEntryName(key);
}

// The entry: "LMWV", version, the key's fields, the path's length and bytes,
// the slice count and the slices (min, max as 16-bit), all little-endian,
// then the FNV-1a 64 of everything before it.
bool writeWaveformCache(const WaveformKey &key, const std::vector<wave::EnvelopeSlice> &slices)
{
    std::string out(WAVEFORM_MAGIC, 4);
    putLe(&out, WAVEFORM_VERSION, 4);
    out += keyFields(key);
    putLe(&out, key.path.size(), 4);
    out += key.path;
    putLe(&out, slices.size(), 4);
    for (const wave::EnvelopeSlice &s : slices) {
        putLe(&out, static_cast<uint16_t>(s.min), 2);
        putLe(&out, static_cast<uint16_t>(s.max), 2);
    }
    putLe(&out, fnv1a(FNV_OFFSET, out.data(), out.size()), 8);
    // Whatever is there under the entry's name is replaced, never followed
    // or opened, and whatever its mode (a read-only entry would otherwise be
    // kept broken for good).
    const int dir = openCacheFolder(true);
    if (dir < 0)
        return false;
    const bool written = files::replaceEntry(dir, cacheEntryName(key), out, 0600);
    if (written)
        pruneCache(dir);
    ::close(dir);
    return written;
}

namespace {
// The slices of an entry's bytes when they are whole and of this file.
bool parseEntry(const WaveformKey &key, const std::vector<uint8_t> &bytes,
                std::vector<wave::EnvelopeSlice> *slices)
{
    const uint8_t *p = bytes.data();
    const std::string fields = keyFields(key);
    const size_t head = 8 + fields.size() + 4;
    if (bytes.size() < head + key.path.size() + 4 + 8)
        return false;
    if (std::memcmp(p, WAVEFORM_MAGIC, 4) != 0 || readLe32(p + 4) != WAVEFORM_VERSION ||
        std::memcmp(p + 8, fields.data(), fields.size()) != 0 ||
        readLe32(p + 8 + fields.size()) != key.path.size() ||
        std::memcmp(p + head, key.path.data(), key.path.size()) != 0)
        return false;
    const size_t countAt = head + key.path.size();
    const uint32_t count = readLe32(p + countAt);
    if (count > wave::ENVELOPE_SLICES || bytes.size() != countAt + 4 + size_t{count} * 4 + 8)
        return false;
    const size_t sumAt = bytes.size() - 8;
    if (readLe64(p + sumAt) != fnv1a(FNV_OFFSET, p, sumAt))
        return false;
    slices->resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        (*slices)[i].min = static_cast<int16_t>(readLe16(p + countAt + 4 + 4 * i));
        (*slices)[i].max = static_cast<int16_t>(readLe16(p + countAt + 6 + 4 * i));
    }
    return true;
}
} // namespace

bool readWaveformCache(const WaveformKey &key, std::vector<wave::EnvelopeSlice> *slices)
{
    const int dir = openCacheFolder(false);
    if (dir < 0)
        return false;
    // Unfollowed, and only a regular file: a FIFO planted here would hold
    // the worker, and with it the next open and the quit, for good.
    const int fd = openRegularFileAt(dir, cacheEntryName(key).c_str(), O_NOFOLLOW);
    ::close(dir);
    if (fd < 0)
        return false;
    std::vector<uint8_t> bytes;
    const bool ok = readEntry(fd, &bytes) && parseEntry(key, bytes, slices);
    // Used again: the bound removes the least recently used first.
    if (ok)
        (void)::futimens(fd, nullptr);
    ::close(fd);
    return ok;
}

void testing_hooks::hookWaveformScan(WaveformScanHook hook)
{
    scanHook.store(hook);
}
