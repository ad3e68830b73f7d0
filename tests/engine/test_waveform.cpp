// The waveform of the open file: scanned by the worker when a file opens,
// handed to the main thread by UM_WAVEFORM, kept in the cache of envelopes
// and taken from it when the file is the same, recomputed when it is not;
// the cache's bound; a scan cancelled by the next open; MIDI has none.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/waveform.h"
#include "platform/core/testing.h"
#include "res/messages.h"
#include "rig/encode_audio.h"
#include "rig/files.h"
#include "rig/midi.h"
#include "rig/wav.h"
#include "settings/settings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/test_env.h"

namespace {

using enginetest::EngineTest;
using enginetest::openWave;
using wave::EnvelopeSlice;

// 2.5 s of 16-bit stereo: silence, a full-scale square on the left at
// 1.0 .. 1.5 s, silence; the burst covers slices 1600 .. 2399 exactly.
std::vector<rig::Frame> burstFrames(double seconds = 2.5)
{
    std::vector<rig::Frame> frames(static_cast<size_t>(seconds * rig::RIG_RATE));
    for (size_t f = rig::RIG_RATE; f < rig::RIG_RATE * 3 / 2 && f < frames.size(); ++f)
        frames[f].left = ((f - rig::RIG_RATE) / 20) % 2 == 0 ? 32767 : -32768;
    return frames;
}

bool isBurstEnvelope(const std::vector<EnvelopeSlice> &slices)
{
    if (slices.size() != wave::ENVELOPE_SLICES)
        return false;
    for (uint32_t i = 0; i < slices.size(); ++i) {
        const bool loud = i >= 1600 && i <= 2399;
        if (slices[i].min != (loud ? -32768 : 0) || slices[i].max != (loud ? 32767 : 0))
            return false;
    }
    return true;
}

// Delivers UM_WAVEFORM as the loop would, until the waveform is complete or
// the worker gave up; false when neither happened within the limit.
bool pumpWaveform(int limitMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    MSG msg;
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessage(&msg, nullptr, UM_WAVEFORM, UM_WAVEFORM, PM_REMOVE))
            takeWaveformProgress(msg.wParam, msg.lParam);
        if (waveform.ready || !waveform.scanning)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

WaveformKey keyOf(const std::string &path)
{
    WaveformKey key;
    EXPECT_TRUE(waveformKeyOf(path, &key)) << path;
    return key;
}

// Moves the file's modification time by a second, as a later save would.
void touchLater(const std::string &path)
{
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class WaveformTest : public EngineTest {
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        const char *old = std::getenv("XDG_CACHE_HOME");
        oldCache = old ? old : "";
        dir = testenv::makeTempDir();
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        burstPath = dir + "/burst.wav";
        ASSERT_TRUE(testenv::writeFile(burstPath, rig::wavOf(burstFrames())));
    }
    void TearDown() override
    {
        testing_hooks::hookWaveformScan(nullptr);
        EngineTest::TearDown();
        setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
    }
    std::string oldCache;
    std::string dir;
    std::string burstPath;
};

TEST_F(WaveformTest, OpenScansTheFileAndKeepsItsEnvelopeInTheCache)
{
    ASSERT_TRUE(openWave(burstPath));
    EXPECT_TRUE(waveform.scanning);
    ASSERT_TRUE(pumpWaveform());
    ASSERT_TRUE(waveform.ready);
    EXPECT_EQ(waveform.sliceCount, wave::ENVELOPE_SLICES);
    EXPECT_EQ(waveform.slicesDone, wave::ENVELOPE_SLICES);
    EXPECT_TRUE(isBurstEnvelope(waveform.slices));

    // The entry is written before the worker ends; closing waits for it.
    ASSERT_TRUE(closeMedia());
    EXPECT_FALSE(waveform.ready);
    EXPECT_TRUE(waveform.slices.empty());
    const WaveformKey key = keyOf(burstPath);
    std::vector<EnvelopeSlice> cached;
    ASSERT_TRUE(readWaveformCache(key, &cached));
    EXPECT_TRUE(isBurstEnvelope(cached));
    // Private to the user whatever the umask.
    struct stat st {};
    ASSERT_EQ(::stat(waveformCacheDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(waveformCachePath(key).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(waveformCacheDir(), dir + "/cache/lumeta");

    // Opened again, the envelope comes from the cache: an entry planted
    // for the same file, size and time is what arrives.
    std::vector<EnvelopeSlice> planted(wave::ENVELOPE_SLICES, EnvelopeSlice{-5, 5});
    ASSERT_TRUE(writeWaveformCache(key, planted));
    ASSERT_TRUE(openWave(burstPath));
    ASSERT_TRUE(pumpWaveform());
    ASSERT_TRUE(waveform.ready);
    EXPECT_EQ(waveform.slices[0].min, -5);
    EXPECT_EQ(waveform.slices[1800].max, 5);
}

TEST_F(WaveformTest, StaleOrBrokenEntriesAreScannedAgain)
{
    const std::vector<EnvelopeSlice> planted(wave::ENVELOPE_SLICES, EnvelopeSlice{-5, 5});
    struct Case {
        const char *name;
        void (*spoil)(const std::string &file, const std::string &entry);
        bool rootReadsIt = false; // root reads a file of any mode
    };
    const Case cases[] = {
        {"file touched", [](const std::string &file, const std::string &) { touchLater(file); }},
        {"file grew",
         [](const std::string &file, const std::string &) {
             std::string bytes = testenv::readFile(file);
             bytes.append(4, '\0'); // a stray byte after the data chunk
             ASSERT_TRUE(testenv::writeFile(file, bytes));
         }},
        {"entry cut short",
         [](const std::string &, const std::string &e) {
             const std::string bytes = testenv::readFile(e);
             ASSERT_TRUE(testenv::writeFile(e, bytes.substr(0, bytes.size() / 2)));
         }},
        {"entry with a flipped byte",
         [](const std::string &, const std::string &e) {
             std::string bytes = testenv::readFile(e);
             bytes[bytes.size() / 2] ^= 0x40;
             ASSERT_TRUE(testenv::writeFile(e, bytes));
         }},
        {"entry empty",
         [](const std::string &, const std::string &e) { ASSERT_TRUE(testenv::writeFile(e, "")); }},
        {"entry unreadable",
         [](const std::string &, const std::string &e) { ASSERT_EQ(::chmod(e.c_str(), 0), 0); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootReadsIt && ::geteuid() == 0)
            continue;
        ASSERT_TRUE(testenv::writeFile(burstPath, rig::wavOf(burstFrames())));
        const WaveformKey now = keyOf(burstPath);
        ASSERT_TRUE(writeWaveformCache(now, planted));
        c.spoil(burstPath, waveformCachePath(now));
        ASSERT_TRUE(openWave(burstPath));
        ASSERT_TRUE(pumpWaveform());
        ASSERT_TRUE(waveform.ready);
        EXPECT_TRUE(isBurstEnvelope(waveform.slices));
        ASSERT_TRUE(closeMedia());
        // The new scan's entry replaced it and reads back.
        std::vector<EnvelopeSlice> cached;
        EXPECT_TRUE(readWaveformCache(keyOf(burstPath), &cached));
        EXPECT_TRUE(isBurstEnvelope(cached));
        ::unlink(waveformCachePath(keyOf(burstPath)).c_str());
    }
}

TEST_F(WaveformTest, CacheKeepsTheMostRecentlyUsedEntriesOnly)
{
    const std::vector<EnvelopeSlice> slices(10, EnvelopeSlice{-1, 1});
    std::vector<WaveformKey> keys;
    for (size_t i = 0; i < WAVEFORM_CACHE_ENTRIES; ++i) {
        WaveformKey k{"/music/song" + std::to_string(i) + ".wav", 1000 + i, 1700000000, 0};
        ASSERT_TRUE(writeWaveformCache(k, slices));
        // Entries aged in the order written, a second apart.
        struct timespec times[2] = {{1000 + static_cast<time_t>(i), 0},
                                    {1000 + static_cast<time_t>(i), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, waveformCachePath(k).c_str(), times, 0), 0);
        keys.push_back(k);
    }
    std::vector<EnvelopeSlice> read;
    // Reading the oldest makes it the newest.
    ASSERT_TRUE(readWaveformCache(keys[0], &read));
    for (int extra = 0; extra < 2; ++extra) {
        WaveformKey k{"/music/new" + std::to_string(extra) + ".wav", 7, 1700000000, 0};
        ASSERT_TRUE(writeWaveformCache(k, slices));
        keys.push_back(k);
    }
    int kept = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool there = readWaveformCache(keys[i], &read);
        kept += there ? 1 : 0;
        const bool expected = !(i == 1 || i == 2);
        EXPECT_EQ(there, expected) << keys[i].path;
    }
    EXPECT_EQ(kept, static_cast<int>(WAVEFORM_CACHE_ENTRIES));
}

// A cache that cannot be written costs the cache, not the waveform.
TEST_F(WaveformTest, UnwritableCacheStillGivesTheWaveform)
{
    ASSERT_TRUE(testenv::writeFile(dir + "/cache", "not a directory"));
    ASSERT_TRUE(openWave(burstPath));
    ASSERT_TRUE(pumpWaveform());
    ASSERT_TRUE(waveform.ready);
    EXPECT_TRUE(isBurstEnvelope(waveform.slices));
}

// What someone planted under an entry's name (it follows from the file's
// path, size and time): a link to one of the user's files is never written
// through, even where the link cannot be removed, and a FIFO is never
// waited on. The waveform comes all the same.
TEST_F(WaveformTest, PlantedEntriesAreNeitherFollowedNorWaitedOn)
{
    const std::string cache = dir + "/cache/lumeta";
    ASSERT_TRUE(rig::makeDirs(cache));
    const std::string victim = dir + "/authorized_keys";
    ASSERT_TRUE(testenv::writeFile(victim, "ssh-ed25519 mine\n"));
    const std::string entry = waveformCachePath(keyOf(burstPath));
    struct Case {
        const char *name;
        bool fifo;
        mode_t folderMode;
        bool replaced; // the new entry takes the plant's place
    };
    const Case cases[] = {
        {"link", false, 0700, true},
        {"link in a folder the user may not write", false, 0500, ::geteuid() == 0},
        {"FIFO", true, 0700, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<rig::PlantedFifo> fifo;
        if (c.fifo) {
            fifo = std::make_unique<rig::PlantedFifo>(entry);
        } else {
            ASSERT_EQ(::symlink(victim.c_str(), entry.c_str()), 0);
        }
        ASSERT_EQ(::chmod(cache.c_str(), c.folderMode), 0);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(openWave(burstPath));
        ASSERT_TRUE(pumpWaveform());
        ASSERT_TRUE(closeMedia());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(isBurstEnvelope(waveform.slices) || waveform.slices.empty());
        ASSERT_EQ(::chmod(cache.c_str(), 0700), 0);
        EXPECT_EQ(testenv::readFile(victim), "ssh-ed25519 mine\n");
        struct stat st {};
        ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
        EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
        fifo.reset();
        ::unlink(entry.c_str());
    }
}

// A cache folder that is not the user's alone (others may write it, or it
// is another user's) is not used: an entry in it is not believed, none is
// written, and the waveform is scanned each time.
TEST_F(WaveformTest, ACacheFolderNotTheUsersAloneIsNotUsed)
{
    const std::string cache = dir + "/cache/lumeta";
    const WaveformKey key = keyOf(burstPath);
    const std::vector<EnvelopeSlice> planted(wave::ENVELOPE_SLICES, EnvelopeSlice{-5, 5});
    ASSERT_TRUE(writeWaveformCache(key, planted));
    const std::string entry = testenv::readFile(waveformCachePath(key));
    const auto onlyThePlant = [&] {
        int entries = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(cache))
            ++entries;
        return entries == 1 && testenv::readFile(waveformCachePath(key)) == entry;
    };
    struct Case {
        const char *name;
        mode_t mode;
        bool otherOwner;
    };
    const Case cases[] = {{"writable by all", 0777, false},
                          {"writable by the group", 0770, false},
                          {"another user's", 0755, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && rig::otherUserId() == 0)
            continue; // giving a folder away needs root
        if (c.otherOwner) {
            ASSERT_EQ(::chown(cache.c_str(), rig::otherUserId(), rig::otherUserId()), 0);
        }
        ASSERT_EQ(::chmod(cache.c_str(), c.mode), 0);
        for (int open = 0; open < 2; ++open) {
            ASSERT_TRUE(openWave(burstPath));
            ASSERT_TRUE(pumpWaveform());
            ASSERT_TRUE(waveform.ready);
            EXPECT_TRUE(isBurstEnvelope(waveform.slices));
            ASSERT_TRUE(closeMedia());
        }
        std::vector<EnvelopeSlice> cached;
        EXPECT_FALSE(readWaveformCache(key, &cached));
        EXPECT_TRUE(onlyThePlant());
        ASSERT_EQ(::chown(cache.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(cache.c_str(), 0700), 0);
    }
}

// A compressed file is scanned through a decoder of the worker's own.
TEST_F(WaveformTest, DecodedFileGetsItsWaveform)
{
    const std::vector<int16_t> pcm = rig::interleaved(burstFrames());
    const std::string flac = dir + "/burst.flac";
    ASSERT_EQ(rig::encodeAudio(flac, "flac", rig::RIG_RATE, 2, pcm), "");
    ASSERT_TRUE(openWave(flac));
    ASSERT_TRUE(pumpWaveform());
    ASSERT_TRUE(waveform.ready);
    EXPECT_TRUE(isBurstEnvelope(waveform.slices));
}

// MP3s joined end to end, stereo then mono as `cat` joins them: the scan
// reads through the change of channels to the end, and both parts show.
TEST_F(WaveformTest, JoinedFileWhoseChannelsChangeGetsItsWaveform)
{
    const std::string mp3 = dir + "/joined.mp3";
    ASSERT_EQ(
        rig::encodeJoined(mp3, "libmp3lame",
                          {{rig::RIG_RATE, 2, rig::interleaved(rig::sineFrames(2.0, 440))},
                           {rig::RIG_RATE, 1, rig::sweepFrames(rig::RIG_RATE, 1, 88200, 220)}}),
        "");
    ASSERT_TRUE(openWave(mp3));
    ASSERT_TRUE(pumpWaveform());
    ASSERT_TRUE(waveform.ready);
    ASSERT_EQ(waveform.slices.size(), wave::ENVELOPE_SLICES);
    // Every slice has sound but those of the short silence at the join.
    size_t loud = 0;
    for (const EnvelopeSlice &s : waveform.slices)
        loud += std::max<int>(s.max, -s.min) > 6000;
    EXPECT_GT(loud, wave::ENVELOPE_SLICES * 95 / 100);
}

std::atomic<int> hookCalls{0};
std::atomic<bool> hookSawCancel{false};

// Holds the worker at its first progress until it is cancelled.
void holdUntilCancelled(const std::atomic<bool> &cancel)
{
    if (hookCalls.fetch_add(1) != 0)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cancel.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hookSawCancel = cancel.load();
}

// The next scan stops after its first slices until it is cancelled.
void holdTheNextScan()
{
    hookCalls = 0;
    hookSawCancel = false;
    testing_hooks::hookWaveformScan(holdUntilCancelled);
}

void waitUntilHeld()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hookCalls.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(WaveformTest, OpeningAnotherFileCancelsTheScan)
{
    // A long file whose scan is held after its first slices.
    const std::string longPath = dir + "/long.wav";
    ASSERT_TRUE(testenv::writeFile(longPath, rig::wavOf(rig::sineFrames(60.0, 440.0, 30000))));
    holdTheNextScan();
    ASSERT_TRUE(openWave(longPath));
    waitUntilHeld();
    ASSERT_EQ(hookCalls.load(), 1);
    const uint32_t oldGeneration = waveform.generation;

    // The next open ends the held worker and waits for it.
    ASSERT_TRUE(openWave(burstPath));
    EXPECT_TRUE(hookSawCancel.load());
    testing_hooks::hookWaveformScan(nullptr);
    EXPECT_NE(waveform.generation, oldGeneration);
    // A message the old worker left in the queue finds nothing to change.
    PostMessage(engineFrame.window, UM_WAVEFORM, oldGeneration, 4000);
    ASSERT_TRUE(pumpWaveform());
    ASSERT_TRUE(waveform.ready);
    EXPECT_TRUE(isBurstEnvelope(waveform.slices));
    EXPECT_FALSE(takeWaveformProgress(oldGeneration, 4000));
    EXPECT_TRUE(isBurstEnvelope(waveform.slices));
    // The cancelled scan left no entry behind.
    std::vector<EnvelopeSlice> cached;
    EXPECT_FALSE(readWaveformCache(keyOf(longPath), &cached));
}

TEST_F(WaveformTest, ClosingCancelsTheScanAndEmptiesTheWaveform)
{
    holdTheNextScan();
    ASSERT_TRUE(openWave(burstPath));
    waitUntilHeld();
    ASSERT_EQ(hookCalls.load(), 1);
    ASSERT_TRUE(closeMedia());
    EXPECT_TRUE(hookSawCancel.load());
    EXPECT_FALSE(waveform.scanning);
    EXPECT_FALSE(waveform.ready);
    EXPECT_EQ(waveform.sliceCount, 0u);
}

TEST_F(WaveformTest, AudioFilePlayedThroughMciGetsItsWaveformToo)
{
    // Speed control off: MCI's waveaudio device plays it, not the engine.
    settings.speedCtrl = 0;
    ASSERT_TRUE(setCurrentFileName(burstPath));
    ASSERT_TRUE(openMedia());
    EXPECT_EQ(player.kind, MediaKind::Mci);
    EXPECT_TRUE(waveform.scanning);
    ASSERT_TRUE(pumpWaveform());
    ASSERT_TRUE(waveform.ready);
    EXPECT_TRUE(isBurstEnvelope(waveform.slices));
    ASSERT_TRUE(closeMedia());
    EXPECT_EQ(waveform.sliceCount, 0u);
}

TEST_F(WaveformTest, MidiAndSwitchedOffScansGetNoWaveform)
{
    const std::string midi = dir + "/tune.mid";
    rig::MidiTrack track;
    track.note(0, 60, 480).endAt(960);
    ASSERT_TRUE(testenv::writeFile(midi, rig::midiFile(0, 480, {track})));
    ASSERT_TRUE(setCurrentFileName(midi));
    ASSERT_TRUE(openMedia());
    EXPECT_EQ(player.kind, MediaKind::Mci);
    EXPECT_FALSE(waveform.scanning);
    EXPECT_EQ(waveform.sliceCount, 0u);
    ASSERT_TRUE(closeMedia());

    setenv("LUMETA_NO_WAVEFORM", "1", 1);
    const bool opened = openWave(burstPath);
    const bool scanning = waveform.scanning;
    unsetenv("LUMETA_NO_WAVEFORM");
    ASSERT_TRUE(opened);
    EXPECT_FALSE(scanning);
}

} // namespace
