// The sequencer's sound source: MIDI files that the test writes, played by
// the synthesizer with the small General MIDI SoundFont.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "platform/files/profile.h"
#include "platform/mci/src/midi_file.h"
#include "platform/mci/src/midi_source.h"
#include "rig/files.h"
#include "rig/midi.h"
#include "tests/support/test_env.h"

namespace {

constexpr uint32_t RATE = 44100;
// Below this a sample is silence: what is left of a reverberation tail.
constexpr int SILENT_LEVEL = 8;
// The player starts events between blocks of 64 frames: a note is heard
// within one block of its exact frame.
constexpr int64_t SYNTH_BLOCK = 64;

uint64_t framesOfMs(double ms)
{
    return uint64_t(std::llround(ms * RATE / 1000.0));
}

// The small SoundFont the tests use, whatever the system prefers.
std::string testSoundFont()
{
    const char *small = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    return access(small, R_OK) == 0 ? small : mci::findSoundFont();
}

std::unique_ptr<mci::PcmSource> open(const std::vector<uint8_t> &bytes, MCIERROR *error = nullptr)
{
    MCIERROR e = 0;
    auto source = mci::openMidiSourceFromBytes(bytes, testSoundFont(), &e);
    if (error)
        *error = e;
    return source;
}

std::vector<int16_t> readFrames(mci::PcmSource &source, size_t frames)
{
    std::vector<int16_t> out(frames * 2);
    size_t done = 0;
    // Odd-sized reads, so the source's own block bookkeeping is exercised.
    while (done < frames) {
        const size_t want = std::min<size_t>(frames - done, 1000 + done % 77);
        const int64_t n = source.read(out.data() + done * 2, want);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    out.resize(done * 2);
    return out;
}

double rms(const std::vector<int16_t> &s, size_t fromFrame, size_t toFrame)
{
    double sum = 0;
    for (size_t i = fromFrame * 2; i < toFrame * 2 && i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(std::max<size_t>(1, (toFrame - fromFrame) * 2)));
}

// The first frame at or after `from` whose sample is louder than silence;
// -1 when none.
int64_t firstSound(const std::vector<int16_t> &s, size_t from = 0)
{
    for (size_t i = from * 2; i < s.size(); ++i)
        if (std::abs(s[i]) > SILENT_LEVEL)
            return int64_t(i / 2);
    return -1;
}

// A held low note from 0 to 1000 ms and a high one at 1500 ms, 480 ticks a
// quarter at 120 beats a minute (one tick 1/960 s); the file ends at 2000 ms.
std::vector<uint8_t> twoNotes()
{
    rig::MidiTrack t;
    t.program(0, 0).note(0, 48, 960).note(1440, 72, 300).endAt(1920);
    return rig::midiFile(0, 480, {t});
}

TEST(MidiFile, LengthFollowsTheTempoMap)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        double ms;
    };
    rig::MidiTrack plain;
    plain.note(0, 60, 480).endAt(960);
    rig::MidiTrack faster;
    faster.note(0, 60, 480).tempo(480, 250000).note(480, 64, 960).endAt(1440);
    rig::MidiTrack conductor; // format 1: the tempo lives in its own track
    conductor.tempo(0, 1000000).tempo(48, 2000000);
    rig::MidiTrack voice;
    voice.note(0, 60, 96).endAt(96);
    rig::MidiTrack odd; // 96 ticks at 0.6 s a quarter: 625 ms, half a frame over
    odd.tempo(0, 600000).note(0, 60, 100).endAt(100);
    rig::MidiTrack laterEnd; // the End of Track after the last note counts
    laterEnd.note(0, 60, 10).endAt(4800);
    rig::MidiTrack sameTick; // two tempi at one tick: the later one holds
    sameTick.tempo(0, 1000000).tempo(0, 250000).endAt(480);
    const Case cases[] = {
        {"default tempo", rig::midiFile(0, 480, {plain}), 1000},
        {"tempo change", rig::midiFile(0, 480, {faster}), 1000},
        {"tempo in another track", rig::midiFile(1, 96, {conductor, voice}), 1500},
        {"rounding", rig::midiFile(0, 96, {odd}), 625},
        {"end of track", rig::midiFile(0, 480, {laterEnd}), 5000},
        {"two tempi at a tick", rig::midiFile(0, 480, {sameTick}), 250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = mci::parseMidiFile(c.file);
        ASSERT_TRUE(info);
        EXPECT_EQ(mci::TempoMap(*info, RATE).lengthFrames(), framesOfMs(c.ms));
        auto source = open(c.file);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->lengthFrames(), framesOfMs(c.ms));
        EXPECT_EQ(source->format().samplesPerSec, RATE);
        EXPECT_EQ(source->format().channels, 2);
    }
}

TEST(MidiFile, FrameAndTickConvertBothWays)
{
    rig::MidiTrack t;
    t.tempo(0, 612345).tempo(7, 1234567).tempo(30, 99999).endAt(200);
    const auto info = mci::parseMidiFile(rig::midiFile(0, 97, {t}));
    ASSERT_TRUE(info);
    const mci::TempoMap map(*info, RATE);
    for (uint64_t frame = 0; frame < map.lengthFrames(); frame += 37) {
        const uint64_t tick = map.firstTickAtOrAfter(frame);
        ASSERT_GE(map.frameOfTick(tick), frame) << frame;
        if (tick > 0) {
            ASSERT_LT(map.frameOfTick(tick - 1), frame) << frame;
        }
    }
}

// The tracks' messages merged as they sound: by tick, those at one tick in
// the order of their tracks; running status spelt out, a system exclusive
// message kept without its framing bytes, meta events left out.
TEST(MidiFile, EventsOfAllTracksAreMergedInTheOrderTheySound)
{
    rig::MidiTrack first;
    first.program(0, 5).raw(10, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}).endAt(20);
    rig::MidiTrack second;
    second.raw(0, {0x91, 60, 100}).raw(10, {60, 0}).tempo(10, 250000).raw(10, {0xB1, 7, 90});
    const std::vector<uint8_t> file = rig::midiFile(1, 96, {first, second});
    const auto info = mci::parseMidiFile(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->eventCount, 5u);
    const mci::TempoMap map(*info, RATE);
    const mci::MidiEvents merged = mci::mergeMidiEvents(file, *info, map);

    struct Expected {
        uint64_t tick;
        uint8_t status, data1, data2;
    };
    const Expected expected[] = {
        {0, 0xC0, 5, 0},   {0, 0x91, 60, 100}, {10, mci::SYSEX_STATUS, 0, 0},
        {10, 0x91, 60, 0}, {10, 0xB1, 7, 90},
    };
    ASSERT_EQ(merged.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const mci::MidiEvent &e = merged.events[i];
        EXPECT_EQ(e.frame, map.frameOfTick(expected[i].tick)) << i;
        EXPECT_EQ(e.status, expected[i].status) << i;
        if (e.status != mci::SYSEX_STATUS) {
            EXPECT_EQ(e.data1, expected[i].data1) << i;
            EXPECT_EQ(e.data2, expected[i].data2) << i;
        }
    }
    ASSERT_EQ(merged.sysex.size(), 1u);
    const mci::MidiEvents::Range r = merged.sysex[merged.events[2].sysex];
    EXPECT_EQ(std::vector<uint8_t>(merged.sysexBytes.begin() + r.offset,
                                   merged.sysexBytes.begin() + r.offset + r.length),
              (std::vector<uint8_t>{0x7E, 0x7F, 0x09, 0x01}));
}

TEST(MidiFile, BrokenFilesAreRefusedAtOpen)
{
    const std::vector<uint8_t> good = twoNotes();
    std::mt19937 random(1234);
    std::vector<uint8_t> noise(4000);
    for (auto &b : noise)
        b = uint8_t(random());
    std::vector<uint8_t> noiseWithHeader = noise;
    std::copy(good.begin(), good.begin() + 14, noiseWithHeader.begin());

    std::vector<uint8_t> longTrack = good;
    longTrack[21] += 10; // the track claims more bytes than the file has
    std::vector<uint8_t> cut(good.begin(), good.end() - 5);
    std::vector<uint8_t> smpte = good;
    smpte[12] = 0xE7; // -25 frames a second
    std::vector<uint8_t> moreTracks = good;
    moreTracks[11] = 2;
    rig::MidiTrack noStatus; // a data byte with no status before it
    noStatus.raw(0, {0x40, 0x40});
    rig::MidiTrack zeroTempo;
    zeroTempo.tempo(0, 0).note(0, 60, 10);
    rig::MidiTrack longSysex;
    longSysex.raw(0, {0xF0, 0x7F, 0x01});
    rig::MidiTrack systemMessage; // a real-time byte has no place in a file
    systemMessage.raw(0, {0xF8});
    std::vector<uint8_t> emptyRmid = rig::rmidOf(good);
    const char data[] = "data";
    *std::search(emptyRmid.begin(), emptyRmid.end(), data, data + 4) = 'x'; // no data chunk

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"random bytes", noise},
        {"header then noise", noiseWithHeader},
        {"track past the end", longTrack},
        {"file cut short", cut},
        {"SMPTE time", smpte},
        {"fewer tracks than promised", moreTracks},
        {"running status without status", rig::midiFile(0, 480, {noStatus})},
        {"tempo 0", rig::midiFile(0, 480, {zeroTempo})},
        {"sysex past the end", rig::midiFile(0, 480, {longSysex})},
        {"system message", rig::midiFile(0, 480, {systemMessage})},
        {"RMID without data", emptyRmid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MCIERROR error = 0;
        EXPECT_FALSE(open(c.bytes, &error));
        EXPECT_EQ(error, MCIERR_INVALID_FILE);
    }
}

TEST(MidiFile, DamagedCopiesNeverHangOrCrash)
{
    // Whatever the damage, the parser answers at once, and what it accepts
    // the synthesizer plays to its end.
    const std::vector<uint8_t> good = twoNotes();
    std::mt19937 random(99);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        for (int flips = 1 + int(random() % 4); flips > 0; --flips)
            bytes[random() % bytes.size()] = uint8_t(random());
        if (round % 3 == 0)
            bytes.resize(random() % bytes.size());
        const auto info = mci::parseMidiFile(bytes);
        if (info && round % 100 == 0) {
            ++accepted;
            MCIERROR error = 0;
            auto source = mci::openMidiSourceFromBytes(bytes, testSoundFont(), &error);
            if (source) {
                // A damaged delta time can make the piece hours long: its
                // last seconds are what is read.
                const uint64_t tail = std::min<uint64_t>(source->lengthFrames(), 3 * RATE);
                ASSERT_TRUE(source->seekFrame(source->lengthFrames() - tail));
                std::vector<int16_t> buffer(8192 * 2);
                uint64_t total = 0;
                int64_t n;
                while ((n = source->read(buffer.data(), 8192)) > 0)
                    total += uint64_t(n);
                EXPECT_EQ(n, 0);
                EXPECT_EQ(total, tail);
            } else {
                EXPECT_EQ(error, MCIERR_INVALID_FILE);
            }
        }
    }
    RecordProperty("accepted", accepted);
}

TEST(MidiSource, RenderIsAudibleAndEndsAtTheLength)
{
    auto source = open(twoNotes());
    ASSERT_TRUE(source);
    const auto pcm = readFrames(*source, source->lengthFrames() + 5000);
    ASSERT_EQ(pcm.size() / 2, source->lengthFrames());
    // The held note sounds, in both channels, well above the dither.
    const double level = rms(pcm, framesOfMs(100), framesOfMs(900));
    EXPECT_GT(level, 300) << level;
    EXPECT_GT(
        rms(std::vector<int16_t>(pcm.begin() + 1, pcm.end()), framesOfMs(100), framesOfMs(900)),
        100);
    // Its note off releases it: the stretch before the second note is far
    // quieter than the note itself.
    EXPECT_LT(rms(pcm, framesOfMs(1400), framesOfMs(1490)), level / 10);
    const int64_t onset = firstSound(pcm, framesOfMs(1300));
    int16_t out[64];
    EXPECT_EQ(source->read(out, 32), 0);
    RecordProperty("rms", int(level));
    RecordProperty("onset", int(onset));
}

TEST(MidiSource, SeekLandsOnTheFrameAndNothingFromBeforeSounds)
{
    auto source = open(twoNotes());
    ASSERT_TRUE(source);
    const uint64_t secondNote = framesOfMs(1500);
    const auto straight = readFrames(*source, source->lengthFrames());
    const int64_t straightOnset = firstSound(straight, framesOfMs(1400));
    ASSERT_GE(straightOnset, int64_t(secondNote));
    ASSERT_LT(straightOnset, int64_t(secondNote) + 2 * SYNTH_BLOCK);

    struct Case {
        const char *name;
        uint64_t frame;
    };
    const Case cases[] = {
        {"inside the held note, on a tick", framesOfMs(500)},
        {"inside the held note, between ticks", framesOfMs(500) + 17},
        {"after the held note", framesOfMs(1200) + 3},
        {"onto the second note", secondNote},
        {"back to the start", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sound first, so a seek has something to cut off.
        ASSERT_TRUE(source->seekFrame(framesOfMs(200)));
        readFrames(*source, 3000);
        ASSERT_TRUE(source->seekFrame(c.frame));
        const auto pcm = readFrames(*source, source->lengthFrames());
        ASSERT_EQ(pcm.size() / 2, source->lengthFrames() - c.frame);
        if (c.frame == 0) {
            // The same notes at the same frames, to the player's block (the
            // effects' inner state goes on from before, so the samples
            // differ a little).
            EXPECT_NEAR(double(firstSound(pcm)), double(firstSound(straight)), double(SYNTH_BLOCK));
            EXPECT_NEAR(double(firstSound(pcm, framesOfMs(1400))), double(straightOnset),
                        double(SYNTH_BLOCK));
            EXPECT_NEAR(rms(pcm, 0, pcm.size() / 2), rms(straight, 0, straight.size() / 2),
                        rms(straight, 0, straight.size() / 2) / 50);
            continue;
        }
        // The held note began before the frame: it does not sound; the
        // second note starts where it starts in a straight play.
        const int64_t onset = firstSound(pcm);
        ASSERT_GE(onset, 0);
        EXPECT_NEAR(double(onset + int64_t(c.frame)), double(straightOnset), double(SYNTH_BLOCK));
    }
}

TEST(MidiSource, SeekToTheEndAndBeyondReadsNothing)
{
    auto source = open(twoNotes());
    ASSERT_TRUE(source);
    int16_t out[128];
    for (uint64_t frame : {source->lengthFrames(), source->lengthFrames() + 100000}) {
        ASSERT_TRUE(source->seekFrame(frame));
        EXPECT_EQ(source->read(out, 64), 0);
    }
    ASSERT_TRUE(source->seekFrame(source->lengthFrames() - 10));
    EXPECT_EQ(source->read(out, 64), 10);
}

// Bytes the heap holds for the program now.
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// An open file's events take a few times the file's size, however densely it
// is written: a note in running status is three bytes of it.
TEST(MidiSource, MemoryIsAFewTimesTheFilesSize)
{
    constexpr uint32_t EVENTS = 600000;
    rig::MidiTrack dense;
    dense.raw(0, {0x90, 60, 64});
    for (uint32_t tick = 1; tick < EVENTS; ++tick)
        dense.raw(tick, {60, uint8_t(tick % 2 ? 0 : 64)});
    const std::vector<uint8_t> file = rig::midiFile(0, 480, {dense});
    ASSERT_LT(file.size(), 3 * EVENTS + 100);

    // Measured while playing: a player may read the file only once asked
    // for sound.
    const auto heldOpen = [](const std::vector<uint8_t> &bytes) {
        const size_t before = heapInUse();
        const auto source = open(bytes);
        EXPECT_TRUE(source);
        if (source)
            readFrames(*source, 4410);
        return heapInUse() - before;
    };
    const size_t small = heldOpen(twoNotes()); // the synthesizer and its SoundFont
    const size_t held = heldOpen(file) - small;
    EXPECT_LT(held, 8 * file.size()) << held << " bytes for " << file.size();

    // And it plays from anywhere: the note at an even tick sounds.
    auto source = open(file);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->seekFrame(source->lengthFrames() / 2));
    EXPECT_GE(firstSound(readFrames(*source, 4410)), 0);
}

TEST(MidiSource, RmidFileIsUnwrapped)
{
    const auto plain = open(twoNotes());
    const auto wrapped = open(rig::rmidOf(twoNotes()));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->lengthFrames(), plain->lengthFrames());
    EXPECT_EQ(readFrames(*wrapped, 20000), readFrames(*plain, 20000));
}

TEST(MidiSource, LevelsScaleEachChannel)
{
    // Two sources opened alike render alike, so the difference is the
    // levels alone.
    auto source = open(twoNotes());
    ASSERT_TRUE(source);
    const auto full = readFrames(*source, framesOfMs(800));
    mci::setSynthLevels(0x8000, 0);
    uint16_t left = 0, right = 1;
    mci::synthLevels(&left, &right);
    EXPECT_EQ(left, 0x8000);
    EXPECT_EQ(right, 0);
    auto second = open(twoNotes());
    ASSERT_TRUE(second);
    const auto scaled = readFrames(*second, framesOfMs(800));
    mci::setSynthLevels(0xFFFF, 0xFFFF);
    ASSERT_EQ(scaled.size(), full.size());
    for (size_t i = 0; i < full.size(); i += 2) {
        ASSERT_NEAR(scaled[i], full[i] * 0x8000 / 0xFFFF, 1) << i;
        ASSERT_EQ(scaled[i + 1], 0) << i;
    }
}

TEST(MidiSource, WithoutASoundFontTheOpenSaysSo)
{
    const std::string dir = testenv::makeTempDir();
    const std::string notAFont = dir + "/broken.sf2";
    ASSERT_TRUE(testenv::writeFile(notAFont, std::string("RIFF nonsense")));
    const rig::PlantedFifo fifo(dir + "/pipe.sf2"); // never waited on
    ASSERT_TRUE(fifo.made);
    for (const std::string &font : {std::string(), dir + "/missing.sf2", notAFont, fifo.path}) {
        SCOPED_TRACE(font);
        MCIERROR error = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(mci::openMidiSourceFromBytes(twoNotes(), font, &error));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(error, MCIERR_SEQ_NOMIDIPRESENT);
    }
}

TEST(MidiSource, SoundFontComesFromEnvironmentThenProgramThenSystem)
{
    const char *saved = std::getenv("LUMETA_SOUNDFONT");
    const std::string savedValue = saved ? saved : "";
    unsetenv("LUMETA_SOUNDFONT");
    mciSetSoundFont(nullptr);
    const std::string system = mci::findSoundFont();
    EXPECT_EQ(access(system.c_str(), R_OK), 0) << "no system SoundFont: " << system;

    // The settings file is the program's to read: one it names there counts
    // only once the program passes it on.
    const std::string settings = GetWindowsDirectory() + "/Lumeta.ini";
    ASSERT_TRUE(
        WritePrivateProfileString("Lumeta", "SoundFont", "/from/settings.sf2", settings.c_str()));
    EXPECT_EQ(mci::findSoundFont(), system);
    WritePrivateProfileString("Lumeta", "SoundFont", nullptr, settings.c_str());

    mciSetSoundFont("/from/program.sf2");
    EXPECT_EQ(mci::findSoundFont(), "/from/program.sf2");
    const char *home = std::getenv("HOME");
    mciSetSoundFont("~/fonts/piano.sf2");
    EXPECT_EQ(mci::findSoundFont(), std::string(home ? home : "") + "/fonts/piano.sf2");
    setenv("LUMETA_SOUNDFONT", "/from/environment.sf2", 1);
    EXPECT_EQ(mci::findSoundFont(), "/from/environment.sf2");
    unsetenv("LUMETA_SOUNDFONT");
    mciSetSoundFont("");
    EXPECT_EQ(mci::findSoundFont(), system);

    if (saved)
        setenv("LUMETA_SOUNDFONT", savedValue.c_str(), 1);
}

} // namespace
