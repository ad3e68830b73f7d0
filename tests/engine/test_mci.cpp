// The program's MCI side on the scripted device: the open sequence and what
// it identifies, the commands the transport sends, the end-of-play notices
// and the CD readiness check.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/mci.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_file.h"
#include "platform/mci/mci_scripted.h"
#include "platform/mci/src/scripted_device.h"
#include "platform/win/win.h"
#include "res/strings.h"
#include "rig/wav.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/test_env.h"

namespace {

using mci_script::Command;
using mci_script::Media;

Media sequencer(DWORD lengthMs = 10000)
{
    Media m;
    m.deviceType = MCI_DEVTYPE_SEQUENCER;
    m.lengthMs = lengthMs;
    return m;
}

// A disc that starts after a two-second lead-in: four tracks back to back,
// ending at 182000.
Media disc()
{
    Media m;
    m.deviceType = MCI_DEVTYPE_CD_AUDIO;
    m.startMs = 2000;
    m.lengthMs = 180000;
    m.tracks = {{2000, 60000}, {62000, 50000}, {112000, 40000}, {152000, 30000}};
    return m;
}

// The id the transport gives its one-second timer; the window does not
// look at it.
constexpr WPARAM POSITION_TIMER = 1;

const std::vector<uint8_t> MIDI_HEADER = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};

std::string mciText(MCIERROR code)
{
    char text[256] = {};
    if (!mciGetErrorString(code, text, sizeof text))
        return "Unknown Error";
    return text;
}

std::string programText(UINT id)
{
    char text[256] = {};
    LoadString(id, text, sizeof text);
    return text;
}

struct MciTest : enginetest::EngineTest {
    std::string dir;
    std::vector<testing_hooks::ShownBox> boxes;

    void SetUp() override
    {
        EngineTest::SetUp();
        mci_script::reset();
        mci_script::arm();
        mci::useExtraDeviceKinds(&mci::SCRIPTED_KIND, 1);
        dir = testenv::makeTempDir();
        testing_hooks::catchMessageBoxes(&boxes);
        allowMessageBoxes(true);
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        mci::useExtraDeviceKinds(nullptr, 0);
        mci_script::reset();
    }

    // A file in the test's directory, with these bytes (empty by default).
    std::string file(const std::string &name, const std::vector<uint8_t> *bytes = nullptr)
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(testenv::writeFile(path, bytes ? *bytes : std::vector<uint8_t>{}));
        return path;
    }

    // The open as UM_OPEN_CURRENT runs it: openMedia, then the flush that
    // shows what went wrong.
    bool open(const std::string &path)
    {
        if (!setCurrentFileName(path))
            return false;
        const bool ok = openMedia();
        flushError(true);
        return ok;
    }

    void pumpNotices()
    {
        MSG msg;
        while (PeekMessage(&msg, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE))
            DispatchMessage(&msg);
    }

    // Moves the clock on as the running program would see it: the device's
    // notices delivered, the position timer ticking once a second.
    void run(uint32_t ms)
    {
        for (uint32_t done = 0; done < ms; done += 100) {
            mci_script::advance(100);
            pumpNotices();
            if ((done + 100) % 1000 == 0 && player.state == PlayState::Playing &&
                player.kind == MediaKind::Mci)
                onMciTimer();
        }
    }

    std::vector<Command> sent(UINT command) const
    {
        std::vector<Command> out;
        for (const Command &c : mci_script::commands())
            if (c.command == command)
                out.push_back(c);
        return out;
    }
};

// ---- Open and identification ------------------------------------------------------

TEST_F(MciTest, SpeedControlOffOpensAWaveFileThroughMci)
{
    settings.speedCtrl = 0;
    Media wave;
    wave.deviceType = MCI_DEVTYPE_WAVEFORM_AUDIO;
    wave.lengthMs = 1001;
    wave.waveOutput = 1;
    wave.formatTag = 1;
    wave.channels = 2;
    wave.samplesPerSec = 22050;
    wave.avgBytesPerSec = 44100;
    wave.blockAlign = 2;
    wave.bitsPerSample = 8;
    mci_script::scriptExtension("wav", wave);
    const auto riff = rig::buildWav(rig::cdQuality(), std::vector<uint8_t>(400, 0));
    ASSERT_TRUE(open(file("song.wav", &riff)));

    EXPECT_EQ(player.kind, MediaKind::Mci);
    EXPECT_EQ(mciDevice.deviceType, MCI_DEVTYPE_WAVEFORM_AUDIO);
    EXPECT_EQ(mediaInfo.speedAvailable, 0);
    // 1001 ms are 44144.1 bytes: 44144 whole frames, which last 1000.99 ms.
    EXPECT_EQ(waveFile.dataSize, 44144u);
    EXPECT_EQ(player.lengthMs, 1000u);
    EXPECT_EQ(player.thruMs, 1000u);
    EXPECT_EQ(mediaInfo.blockAlign, 2);
    EXPECT_EQ(mediaInfo.bitsPerSample, 8);
    EXPECT_EQ(mediaInfo.avgBytesPerSec, 44100u);
    EXPECT_EQ(mediaInfo.channels, 2);
    EXPECT_EQ(mediaInfo.samplesPerSec, 22050u);
    EXPECT_STREQ(mediaInfo.formatName, "PCM");
    // The volume follows the wave output the device plays through, as for a
    // wave file the program streams itself.
    EXPECT_EQ(mediaInfo.volumeDeviceClass, 1);
    EXPECT_EQ(mediaInfo.volumeDeviceId, 1);
    WAVEOUTCAPS caps;
    ASSERT_EQ(waveOutGetDevCaps(1, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(mediaInfo.volumeAvailable, (caps.dwSupport & WAVECAPS_VOLUME) ? 1 : 0);
    EXPECT_EQ(mediaInfo.balanceAvailable, (caps.dwSupport & WAVECAPS_LRVOLUME) ? 1 : 0);
    EXPECT_TRUE(boxes.empty());
}

// Block align and bits per sample may be missing; the other format items
// describe the media, and without one of them it does not open.
TEST_F(MciTest, WaveformAudioFormatQueries)
{
    struct Case {
        DWORD failingItem;
        bool opens;
        uint32_t lengthMs; // of 1001 ms at 44100 bytes a second, 2 per frame
    };
    const Case cases[] = {
        {MCI_WAVE_STATUS_BLOCKALIGN, true, 1001}, // not cut to frames
        {MCI_WAVE_STATUS_BITSPERSAMPLE, true, 1000}, {MCI_WAVE_OUTPUT, true, 1000},
        {MCI_WAVE_STATUS_AVGBYTESPERSEC, false, 0},  {MCI_WAVE_STATUS_CHANNELS, false, 0},
        {MCI_WAVE_STATUS_FORMATTAG, false, 0},       {MCI_WAVE_STATUS_SAMPLESPERSEC, false, 0},
    };
    settings.speedCtrl = 0;
    Media wave;
    wave.deviceType = MCI_DEVTYPE_WAVEFORM_AUDIO;
    wave.lengthMs = 1001;
    wave.avgBytesPerSec = 44100;
    wave.blockAlign = 2;
    mci_script::scriptExtension("wav", wave);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failingItem);
        mci_script::fail(MCI_STATUS, MCIERR_UNSUPPORTED_FUNCTION, c.failingItem);
        boxes.clear();
        EXPECT_EQ(open(file("song.wav")), c.opens);
        if (c.opens) {
            EXPECT_EQ(player.lengthMs, c.lengthMs);
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(player.state, PlayState::Closed);
            EXPECT_FALSE(mci_script::deviceOpen());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Lumeta (MCI)");
        }
        if (c.failingItem == MCI_WAVE_OUTPUT) {
            EXPECT_EQ(mediaInfo.volumeDeviceClass, 0);
        }
        mci_script::fail(MCI_STATUS, 0, c.failingItem);
        EXPECT_TRUE(closeMedia());
    }
}

TEST_F(MciTest, MidiFileFailsInTheWaveReaderSilentlyAndOpensThroughMci)
{
    mci_script::scriptExtension("mid", sequencer(5000));
    const std::string path = file("tune.mid", &MIDI_HEADER);
    // A speed remembered from before must not follow the file to a device
    // that has no speed control.
    ASSERT_TRUE(open(path));
    recentFiles[0].speed = 150;
    ASSERT_TRUE(closeMedia());
    ASSERT_TRUE(setCurrentFileName(path));
    ASSERT_TRUE(openMedia());
    EXPECT_EQ(pendingError.severity, 0);
    flushError(true);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(player.kind, MediaKind::Mci);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.lengthMs, 5000u);
    EXPECT_EQ(currentRecentFile().speed, 100);
    EXPECT_EQ(mediaInfo.speedAvailable, 0);
    EXPECT_EQ(mediaInfo.volumeDeviceClass, 2);
    EXPECT_EQ(mediaInfo.volumeDeviceId, -1);
    // The synthesizer's levels, when it reports them, give the volume and
    // balance controls.
    DWORD levels = 0;
    const uint16_t synthHasVolume = midiOutGetVolume(-1, &levels) == MMSYSERR_NOERROR ? 1 : 0;
    EXPECT_EQ(mediaInfo.volumeAvailable, synthHasVolume);
    EXPECT_EQ(mediaInfo.balanceAvailable, synthHasVolume);
}

// Position 0 of a CD pseudo-file is the start of its track; a name without
// a track number is the whole disc; no track runs past the disc's end.
TEST_F(MciTest, CdPseudoFilesOpenTheirTrackOrTheWholeDisc)
{
    struct Case {
        const char *name;
        uint32_t origin;
        uint32_t length;
    };
    const Case cases[] = {
        {"TRACK03.CDA", 112000, 40000},
        {"track1.cda", 2000, 60000},
        {"DISC.CDA", 2000, 180000},
        {"TRACK04.CDA", 152000, 30000}, // reported 45000, cut at 182000
    };
    Media cd = disc();
    cd.tracks[3].lengthMs = 45000;
    mci_script::scriptType(MCI_DEVTYPE_CD_AUDIO, cd);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mci_script::clearCommands();
        ASSERT_TRUE(open(file(c.name)));
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(mciDevice.cdTrackMode);
        EXPECT_EQ(mciDevice.mciOrigin, c.origin);
        EXPECT_EQ(player.lengthMs, c.length);
        EXPECT_EQ(player.positionMs, 0u);
        // MCI knew no device for the name; the CD audio device was opened
        // by its type.
        const auto opens = sent(MCI_OPEN);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].flags, MCI_OPEN_TYPE_ID);
        EXPECT_EQ(opens[0].item, MCI_DEVTYPE_CD_AUDIO);
        // A CD is parked at the track's start after the open.
        const auto seeks = sent(MCI_SEEK);
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].to, c.origin);

        // Play from the track's start: a seek there, then a play that
        // needs no MCI_FROM, up to the track's end.
        mci_script::clearCommands();
        ASSERT_TRUE(playMedia());
        const auto plays = sent(MCI_PLAY);
        ASSERT_EQ(plays.size(), 1u);
        EXPECT_EQ(plays[0].flags, MCI_TO);
        EXPECT_EQ(plays[0].to, c.origin + c.length);
        ASSERT_EQ(sent(MCI_SEEK).size(), 1u);
        EXPECT_EQ(sent(MCI_SEEK)[0].to, c.origin);
        run(3000);
        EXPECT_EQ(player.positionMs, 3000u);
        EXPECT_TRUE(closeMedia());
    }
}

TEST_F(MciTest, ATrackTheDiscDoesNotHaveCannotBePlayed)
{
    mci_script::scriptType(MCI_DEVTYPE_CD_AUDIO, disc());
    EXPECT_FALSE(open(file("TRACK09.CDA")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, programText(IDS_CANNOT_PLAY));
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_FALSE(mci_script::deviceOpen());
}

// What the user reads for each file that does not open, and that nothing
// stays open behind the message.
TEST_F(MciTest, FilesThatDoNotOpenSayWhyAndLeaveNothingOpen)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *caption;
        std::string text;
    };
    Media broken = sequencer();
    broken.deviceType = MCI_DEVTYPE_WAVEFORM_AUDIO;
    broken.openError = MCIERR_INVALID_FILE;
    mci_script::scriptExtension("mp3", broken);
    Media brokenMidi = sequencer();
    brokenMidi.openError = MCIERR_INVALID_FILE;
    mci_script::scriptExtension("mid", brokenMidi);
    Media gone = sequencer();
    gone.openError = MCIERR_FILE_NOT_FOUND;
    mci_script::scriptExtension("rmi", gone);
    Media unreadableWave = broken;
    mci_script::scriptExtension("wav", unreadableWave);
    Media silent = sequencer(0);
    mci_script::scriptExtension("kar", silent);
    Media mute = sequencer();
    mute.canPlay = false;
    mci_script::scriptExtension("snd", mute);

    std::vector<uint8_t> midiBrokenTrack = MIDI_HEADER;
    for (uint8_t b : std::vector<uint8_t>{'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0x90})
        midiBrokenTrack.push_back(b);
    const Case cases[] = {
        {"SONG.LNK", {1, 2, 3}, "Lumeta", programText(IDS_NO_SHORTCUTS)},
        {"NOTES.XYZ", {1, 2, 3}, "Lumeta (MCI)", mciText(MCIERR_EXTENSION_NOT_FOUND)},
        {"empty.mp3", {}, "Lumeta (MCI)", mciText(MCIERR_INVALID_FILE)},
        {"noise.mp3",
         {0x13, 0x37, 0xC0, 0xDE, 0x00, 0xFF},
         "Lumeta (MCI)",
         mciText(MCIERR_INVALID_FILE)},
        // The wave reader refuses it for its own reason; what the user
        // reads is why MCI could not open it either.
        {"cut.wav",
         {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0, 0, 'W', 'A', 'V', 'E'},
         "Lumeta (MCI)",
         mciText(MCIERR_INVALID_FILE)},
        {"broken.mid", midiBrokenTrack, "Lumeta (MCI)", mciText(MCIERR_INVALID_FILE)},
        {"deleted.rmi", {}, "Lumeta (MCI)", mciText(MCIERR_FILE_NOT_FOUND)},
        {"silence.kar", {1}, "Lumeta", programText(IDS_CANNOT_PLAY)},
        {"mute.snd", {1}, "Lumeta", programText(IDS_CANNOT_PLAY)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file(c.name, &c.bytes);
        if (std::string(c.name) == "deleted.rmi")
            std::remove(path.c_str());
        boxes.clear();
        EXPECT_FALSE(open(path));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_NE(boxes[0].text, "Unknown Error");
        EXPECT_EQ(player.state, PlayState::Closed);
        EXPECT_FALSE(mci_script::deviceOpen());
        EXPECT_EQ(pendingError.severity, 0);
    }
    // A file no device knows and a file a device cannot read are told apart.
    EXPECT_NE(mciText(MCIERR_EXTENSION_NOT_FOUND), mciText(MCIERR_INVALID_FILE));
}

// A file that opened but could not be identified has been entered at the
// head of the recent files all the same.
TEST_F(MciTest, AnUnplayableFileStaysAtTheHeadOfTheRecentFiles)
{
    mci_script::scriptExtension("kar", sequencer(0));
    const std::string path = file("silence.kar");
    EXPECT_FALSE(open(path));
    EXPECT_EQ(recentFiles[0].path, path);
}

TEST_F(MciTest, AReopenedFileGetsItsMarksBackUnlessItBecameShorter)
{
    mci_script::scriptExtension("mid", sequencer(10000));
    const std::string path = file("tune.mid", &MIDI_HEADER);
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(setMarks(2000, 6000));
    ASSERT_TRUE(closeMedia());

    ASSERT_TRUE(open(path));
    EXPECT_EQ(player.fromMs, 2000u);
    EXPECT_EQ(player.thruMs, 6000u);
    EXPECT_EQ(player.positionMs, 2000u);
    // The play starts at From.
    mci_script::clearCommands();
    ASSERT_TRUE(playMedia());
    ASSERT_EQ(sent(MCI_PLAY).size(), 1u);
    EXPECT_EQ(sent(MCI_PLAY)[0].flags, MCI_FROM | MCI_TO);
    EXPECT_EQ(sent(MCI_PLAY)[0].from, 2000u);
    EXPECT_EQ(sent(MCI_PLAY)[0].to, 6000u);
    ASSERT_TRUE(closeMedia());

    // Shorter than its Thru mark now: the whole file is selected.
    mci_script::scriptExtension("mid", sequencer(5000));
    ASSERT_TRUE(open(path));
    EXPECT_EQ(player.lengthMs, 5000u);
    EXPECT_EQ(player.fromMs, 0u);
    EXPECT_EQ(player.thruMs, 5000u);
    EXPECT_EQ(player.positionMs, 0u);
    EXPECT_EQ(currentRecentFile().fromMark, 0u);
    EXPECT_EQ(currentRecentFile().thruMark, 5000u);
}

// ---- The transport's commands --------------------------------------------------------

// Overlay, CD audio, animation and digital video are parked explicitly
// after an open, a pause and a stop; a seek-bar move parks all of them but
// CD audio. Other types are positioned by their next play.
TEST_F(MciTest, OnlyPositionalTypesAreSought)
{
    struct Case {
        DWORD type;
        bool positional;
        bool afterMove;
    };
    const Case cases[] = {
        {MCI_DEVTYPE_OVERLAY, true, true},
        {MCI_DEVTYPE_CD_AUDIO, true, false},
        {MCI_DEVTYPE_ANIMATION, true, true},
        {MCI_DEVTYPE_DIGITAL_VIDEO, true, true},
        {MCI_DEVTYPE_WAVEFORM_AUDIO, false, false},
        {MCI_DEVTYPE_SEQUENCER, false, false},
        {MCI_DEVTYPE_OTHER, false, false},
        {0x10000 | MCI_DEVTYPE_CD_AUDIO, false, false}, // high word set: none of them
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Media m = sequencer(10000);
        m.deviceType = c.type;
        mci_script::scriptExtension("dev", m);
        mci_script::clearCommands();
        ASSERT_TRUE(open(file("media.dev")));
        EXPECT_EQ(mci_script::countOf(MCI_SEEK), c.positional ? 1u : 0u) << "open";

        ASSERT_TRUE(playMedia());
        run(2000);
        mci_script::clearCommands();
        ASSERT_TRUE(pauseMedia());
        EXPECT_EQ(player.state, PlayState::Paused);
        EXPECT_EQ(mci_script::countOf(MCI_SEEK), c.positional ? 1u : 0u) << "pause";
        if (c.positional) {
            EXPECT_EQ(sent(MCI_SEEK)[0].to, 2000u);
        }

        mci_script::clearCommands();
        ASSERT_TRUE(stopMedia());
        EXPECT_EQ(mci_script::countOf(MCI_SEEK), c.positional ? 1u : 0u) << "stop";
        if (c.positional) {
            EXPECT_EQ(sent(MCI_SEEK)[0].to, 0u);
        }

        mci_script::clearCommands();
        EXPECT_EQ(seekMciAfterMove(4000), 0u);
        EXPECT_EQ(mci_script::countOf(MCI_SEEK), c.afterMove ? 1u : 0u) << "move";
        EXPECT_TRUE(closeMedia());
    }
}

TEST_F(MciTest, APlayNamesItsStartOnlyWhenTheDeviceStandsElsewhere)
{
    mci_script::scriptExtension("mid", sequencer(10000));
    ASSERT_TRUE(open(file("tune.mid", &MIDI_HEADER)));

    // From the very start: the device is sought there, asked where it
    // stands, and plays on from there.
    mci_script::clearCommands();
    ASSERT_TRUE(playMedia());
    const auto &all = mci_script::commands();
    const auto at = [&](size_t from, auto match) {
        for (size_t i = from; i < all.size(); ++i)
            if (match(all[i]))
                return i;
        return all.size();
    };
    const size_t seek = at(0, [](const Command &c) { return c.command == MCI_SEEK; });
    const size_t asked = at(seek, [](const Command &c) {
        return c.command == MCI_STATUS && c.item == MCI_STATUS_POSITION &&
               !(c.flags & MCI_STATUS_START);
    });
    const size_t play = at(asked, [](const Command &c) { return c.command == MCI_PLAY; });
    ASSERT_LT(play, all.size());
    EXPECT_EQ(all[seek].to, 0u);
    EXPECT_EQ(all[play].flags, MCI_TO);
    EXPECT_EQ(all[play].to, 10000u);
    EXPECT_EQ(mci_script::countOf(MCI_SEEK), 1u);
    EXPECT_EQ(mci_script::countOf(MCI_PLAY), 1u);
    EXPECT_NE(player.positionTimerId, 0u);

    // A paused sequencer still stands where it stopped: no seek, no MCI_FROM.
    run(3000);
    ASSERT_TRUE(pauseMedia());
    EXPECT_EQ(player.positionMs, 3000u);
    EXPECT_EQ(player.positionTimerId, 0u);
    mci_script::clearCommands();
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(mci_script::countOf(MCI_SEEK), 0u);
    ASSERT_EQ(sent(MCI_PLAY).size(), 1u);
    EXPECT_EQ(sent(MCI_PLAY)[0].flags, MCI_TO);

    // Stopped, the position goes back to From but the sequencer stays put:
    // the play names where it starts.
    run(1000);
    ASSERT_TRUE(stopMedia());
    EXPECT_EQ(player.positionMs, 0u);
    ASSERT_TRUE(setMarks(1500, 8000));
    ASSERT_TRUE(stopMedia());
    EXPECT_EQ(player.positionMs, 1500u);
    mci_script::clearCommands();
    ASSERT_TRUE(playMedia());
    ASSERT_EQ(sent(MCI_PLAY).size(), 1u);
    EXPECT_EQ(sent(MCI_PLAY)[0].flags, MCI_FROM | MCI_TO);
    EXPECT_EQ(sent(MCI_PLAY)[0].from, 1500u);
    EXPECT_EQ(sent(MCI_PLAY)[0].to, 8000u);

    // Where the device cannot say where it stands, the play says it.
    ASSERT_TRUE(pauseMedia());
    mci_script::fail(MCI_STATUS, MCIERR_HARDWARE, MCI_STATUS_POSITION);
    mci_script::clearCommands();
    ASSERT_TRUE(playMedia());
    ASSERT_EQ(sent(MCI_PLAY).size(), 1u);
    EXPECT_EQ(sent(MCI_PLAY)[0].flags, MCI_FROM | MCI_TO);
}

// Positions of a device whose media starts later than 0 are shown from the
// media's start and never beyond its length.
TEST_F(MciTest, DevicePositionsAreShownFromTheMediaStart)
{
    Media m = sequencer(10000);
    m.deviceType = MCI_DEVTYPE_DIGITAL_VIDEO;
    m.startMs = 500;
    mci_script::scriptExtension("avi", m);
    ASSERT_TRUE(open(file("clip.avi")));
    EXPECT_EQ(mciDevice.mciOrigin, 500u);
    EXPECT_EQ(player.lengthMs, 10000u);
    ASSERT_TRUE(playMedia());
    EXPECT_EQ(sent(MCI_PLAY).back().to, 10500u);
    run(2000);
    EXPECT_EQ(player.positionMs, 2000u);
    // A position that cannot be read leaves the shown one alone.
    mci_script::fail(MCI_STATUS, MCIERR_HARDWARE, MCI_STATUS_POSITION);
    run(1000);
    EXPECT_EQ(player.positionMs, 2000u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MciTest, RefusedStopsAndPlaysAreReportedBySeverity)
{
    mci_script::scriptExtension("mid", sequencer(10000));
    ASSERT_TRUE(open(file("tune.mid", &MIDI_HEADER)));

    // A play the device refuses: shown, the media stays open and stopped.
    mci_script::fail(MCI_PLAY, MCIERR_HARDWARE);
    EXPECT_FALSE(playMedia());
    EXPECT_EQ(pendingError.severity, 2);
    flushError(true);
    EXPECT_EQ(player.state, PlayState::Stopped);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, mciText(MCIERR_HARDWARE));
    mci_script::fail(MCI_PLAY, 0);

    // A pause whose stop is refused closes the media when shown.
    ASSERT_TRUE(playMedia());
    mci_script::fail(MCI_STOP, MCIERR_HARDWARE);
    EXPECT_FALSE(pauseMedia());
    EXPECT_EQ(pendingError.severity, 3);
    flushError(true);
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_FALSE(mci_script::deviceOpen());
}

TEST_F(MciTest, CloseWhilePlayingStopsThenClosesTheDevice)
{
    mci_script::scriptExtension("mid", sequencer(10000));
    ASSERT_TRUE(open(file("tune.mid", &MIDI_HEADER)));
    ASSERT_TRUE(playMedia());
    mci_script::clearCommands();
    EXPECT_TRUE(closeMedia());
    ASSERT_EQ(mci_script::commands().size(), 2u);
    EXPECT_EQ(mci_script::commands()[0].command, MCI_STOP);
    EXPECT_EQ(mci_script::commands()[1].command, MCI_CLOSE);
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_EQ(player.positionTimerId, 0u);
}

// A new Thru while playing: still ahead of the device, the play is sent on
// to it; behind it, the device stops, and a repeat starts at From.
TEST_F(MciTest, MarksMovedWhilePlaying)
{
    struct Case {
        uint16_t repeat;
        uint32_t thru;
        PlayState state;
        uint32_t position;
    };
    const Case cases[] = {
        {0, 6000, PlayState::Playing, 3000},
        {0, 2000, PlayState::Stopped, 3000},
        {1, 2000, PlayState::Playing, 500},
    };
    mci_script::scriptExtension("mid", sequencer(10000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thru + c.repeat);
        settings.repeat = c.repeat;
        ASSERT_TRUE(open(file("tune.mid", &MIDI_HEADER)));
        ASSERT_TRUE(setMarks(0, 10000));
        ASSERT_TRUE(stopMedia());
        ASSERT_TRUE(playMedia());
        run(3000);
        mci_script::clearCommands();
        EXPECT_TRUE(setMarks(500, c.thru));
        EXPECT_EQ(player.state, c.state);
        EXPECT_EQ(player.positionMs, c.position);
        EXPECT_EQ(player.fromMs, 500u);
        EXPECT_EQ(player.thruMs, c.thru);
        const auto plays = sent(MCI_PLAY);
        if (c.state == PlayState::Playing) {
            ASSERT_EQ(plays.size(), 1u);
            EXPECT_EQ(plays[0].to, c.thru);
            EXPECT_EQ(plays[0].flags & MCI_FROM, c.repeat ? MCI_FROM : 0u);
        } else {
            EXPECT_TRUE(plays.empty());
            EXPECT_EQ(mci_script::countOf(MCI_STOP), 1u);
            EXPECT_EQ(player.positionTimerId, 0u);
        }
        EXPECT_TRUE(closeMedia());
    }
}

// ---- End of play and the position timer ------------------------------------------------

TEST_F(MciTest, ThePlayRunsToThruAndStopsThereOrRepeats)
{
    mci_script::scriptExtension("mid", sequencer(10000));
    ASSERT_TRUE(open(file("tune.mid", &MIDI_HEADER)));
    ASSERT_TRUE(setMarks(1000, 4000));
    ASSERT_TRUE(stopMedia());
    ASSERT_TRUE(playMedia());
    run(3500);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 4000u);
    EXPECT_EQ(player.positionTimerId, 0u);

    settings.repeat = 1;
    ASSERT_TRUE(playMedia()); // at Thru: starts at From
    run(3100);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_GE(sent(MCI_PLAY).size(), 3u);
    EXPECT_EQ(sent(MCI_PLAY).back().from, 1000u);
    EXPECT_EQ(sent(MCI_PLAY).back().to, 4000u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MciTest, NoticesThatChangeNothing)
{
    struct Case {
        const char *what;
        WPARAM flags;
        bool pausedFirst;
        bool dragging;
        uint16_t repeat;
        PlayState state;
    };
    const Case cases[] = {
        {"aborted", MCI_NOTIFY_ABORTED, false, false, 0, PlayState::Playing},
        {"superseded", MCI_NOTIFY_SUPERSEDED, false, false, 0, PlayState::Playing},
        {"failure", MCI_NOTIFY_FAILURE, false, false, 0, PlayState::Playing},
        {"after a pause", MCI_NOTIFY_SUCCESSFUL, true, false, 0, PlayState::Paused},
        // The drag's end starts the repeat; until then the state stays.
        {"while dragging", MCI_NOTIFY_SUCCESSFUL, false, true, 1, PlayState::Playing},
    };
    mci_script::scriptExtension("mid", sequencer(10000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        settings.repeat = c.repeat;
        ASSERT_TRUE(open(file("tune.mid", &MIDI_HEADER)));
        ASSERT_TRUE(playMedia());
        run(2000);
        if (c.pausedFirst) {
            ASSERT_TRUE(pauseMedia());
        }
        setSeekTracking(c.dragging);
        const uint32_t position = player.positionMs;
        mci_script::clearCommands();
        onMciNotify(c.flags);
        EXPECT_EQ(player.state, c.state);
        EXPECT_EQ(player.positionMs, position);
        EXPECT_TRUE(mci_script::commands().empty());
        setSeekTracking(false);
        EXPECT_TRUE(closeMedia());
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MciTest, EjectingTheDiscWhilePlayingClosesAtTheNextTickWithoutAMessage)
{
    mci_script::scriptType(MCI_DEVTYPE_CD_AUDIO, disc());
    ASSERT_TRUE(open(file("TRACK03.CDA")));
    ASSERT_TRUE(playMedia());
    run(2000);
    ASSERT_EQ(player.state, PlayState::Playing);

    mci_script::eject();
    pumpNotices(); // the failed play's notice changes nothing
    EXPECT_EQ(player.state, PlayState::Playing);
    onMciTimer();
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_FALSE(mci_script::deviceOpen());
    EXPECT_EQ(pendingError.severity, 0);
    EXPECT_TRUE(boxes.empty());

    // Other devices are not asked whether they are ready.
    mci_script::scriptExtension("mid", sequencer(10000));
    ASSERT_TRUE(open(file("tune.mid", &MIDI_HEADER)));
    ASSERT_TRUE(playMedia());
    mci_script::clearCommands();
    onMciTimer();
    ASSERT_EQ(mci_script::commands().size(), 1u);
    EXPECT_EQ(mci_script::commands()[0].item, MCI_STATUS_POSITION);
}

// The main window hands the end of a play and the timer's ticks to the MCI
// side: a play that reaches Thru stops there, and an ejected disc closes.
TEST_F(MciTest, TheMainWindowPassesNoticesAndTicksOn)
{
    mci_script::scriptType(MCI_DEVTYPE_CD_AUDIO, disc());
    ASSERT_TRUE(open(file("TRACK02.CDA")));
    ASSERT_TRUE(setMarks(0, 1000));
    ASSERT_TRUE(playMedia());
    mci_script::advance(1000);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
    EXPECT_EQ(msg.wParam, MCI_NOTIFY_SUCCESSFUL);
    MainWindowProc(engineFrame.window, msg.message, msg.wParam, msg.lParam);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, 1000u);

    ASSERT_TRUE(playMedia());
    mci_script::advance(500);
    MainWindowProc(engineFrame.window, WM_TIMER, POSITION_TIMER, 0);
    EXPECT_EQ(player.positionMs, 500u);
    mci_script::eject();
    MainWindowProc(engineFrame.window, WM_TIMER, POSITION_TIMER, 0);
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
