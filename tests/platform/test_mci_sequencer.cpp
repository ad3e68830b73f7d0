// The sequencer through mciSendCommand on the simulated wave device, and the
// synthesizer's volume through the MIDI output calls.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/mci/mci.h"
#include "platform/wave/src/waveout_backend.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "rig/midi.h"
#include "tests/support/mci_device_test.h"
#include "tests/support/test_env.h"

namespace {

// Drives the sequencer device as a program would: it writes small MIDI files to a temporary
// directory, opens them by MCI command and compares the answers with what the simulated wave
// device recorded. One test follows a tune from open to its notification, the next two expect the
// open itself to fail, for a bad file or for want of a SoundFont. The last needs no file or
// fixture and calls the MIDI output functions directly.
HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0x5e9));

class Sequencer : public mcitest::MciDeviceTest {
  protected:
    // 750 ms: three notes at 120 beats a minute, then a tempo twice as
    // fast for the last quarter.
    std::string writeTune(const std::string &name)
    {
        rig::MidiTrack t;
        // With 480 ticks a quarter, ticks 0 to 480 take 500 ms at the default tempo. The 480 ticks
        // after the change to 250000 microseconds a quarter take 250 ms, which gives the 750 ms
        // the tests expect.
        t.note(0, 60, 240).note(240, 64, 240).tempo(480, 250000).note(480, 67, 480).endAt(960);
        std::vector<uint8_t> bytes = rig::midiFile(0, 480, {t});
        // The match is on lower case, and only this extension gets the RMID wrapping; the other
        // names hold the plain MIDI bytes.
        if (name.ends_with(".rmi"))
            bytes = rig::rmidOf(bytes);
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(testenv::writeFile(path, bytes));
        return path;
    }
};

TEST_F(Sequencer, OpensEveryMidiExtensionAndPlaysToItsEnd)
{
    for (const char *name : {"tune.mid", "TUNE.MIDI", "tune.rmi", "tune.kar"}) {
        SCOPED_TRACE(name);
        // Clears the records of the previous name, since the counts of opens and written bytes
        // below are for one file alone.
        sim::reset();
        MCIDEVICEID id = 0;
        ASSERT_EQ(open(writeTune(name), &id), 0u);
        MCI_GETDEVCAPS_PARMS caps;
        caps.dwItem = MCI_GETDEVCAPS_DEVICE_TYPE;
        ASSERT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, &caps), 0u);
        EXPECT_EQ(caps.dwReturn, MCI_DEVTYPE_SEQUENCER);
        caps.dwItem = MCI_GETDEVCAPS_CAN_PLAY;
        ASSERT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, &caps), 0u);
        EXPECT_EQ(caps.dwReturn, DWORD(TRUE));
        EXPECT_EQ(status(id, MCI_STATUS_LENGTH), 750u);
        EXPECT_EQ(status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
        // The wave output is already open here, before any play command.
        ASSERT_EQ(sim::opens().size(), 1u);
        EXPECT_EQ(sim::opens()[0].format.nSamplesPerSec, 44100u);
        EXPECT_EQ(sim::opens()[0].format.nChannels, 2);

        MCI_PLAY_PARMS p;
        p.dwCallback = WINDOW;
        ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, &p), 0u);
        EXPECT_EQ(runUntilNotice(5000), std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
        uint64_t bytes = 0;
        for (const sim::WriteRecord &w : sim::writes())
            bytes += w.bytes;
        // 750 ms at 44.1 frames a millisecond is 33075 frames, and at 4 bytes a stereo frame
        // 132300 bytes. Multiplying by 441 before dividing by 10 keeps the integer arithmetic
        // exact.
        EXPECT_EQ(bytes, 750u * 441 / 10 * 4) << "every frame was played, once";
        EXPECT_EQ(status(id, MCI_STATUS_POSITION), 750u);
        ASSERT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
    }
}

TEST_F(Sequencer, FilesThatCannotPlayAreRefusedAtOnce)
{
    std::vector<uint8_t> noise(5000);
    // A fixed seed gives the same noise on each run with the same C library.
    srand(11);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(rand());
    testenv::writeFile(dir + "/noise.mid", noise);
    testenv::writeFile(dir + "/empty.mid", std::string());
    std::vector<uint8_t> cut = rig::midiFile(0, 480, {rig::MidiTrack().note(0, 60, 480)});
    // Shortened after it was built, so the track's stated length now runs past the end of the
    // file.
    cut.resize(cut.size() - 6);
    testenv::writeFile(dir + "/cut.mid", cut);
    std::filesystem::create_directory(dir + "/folder.mid");
    // A directory exists under its name, so it counts as an invalid file; only the name with
    // nothing behind it is reported as not found.
    const std::pair<const char *, MCIERROR> cases[] = {
        {"noise.mid", MCIERR_INVALID_FILE},     {"empty.mid", MCIERR_INVALID_FILE},
        {"cut.mid", MCIERR_INVALID_FILE},       {"folder.mid", MCIERR_INVALID_FILE},
        {"missing.mid", MCIERR_FILE_NOT_FOUND},
    };
    for (const auto &[name, want] : cases) {
        MCIDEVICEID id = 0;
        EXPECT_EQ(open(dir + "/" + name, &id), want) << name;
    }
    EXPECT_TRUE(sim::opens().empty()) << "no wave output was opened for a refused file";
}

TEST_F(Sequencer, WithoutASoundFontTheErrorSaysWhereOneIsLookedFor)
{
    const char *saved = std::getenv("LUMETA_SOUNDFONT");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string savedValue = saved ? saved : "";
    setenv("LUMETA_SOUNDFONT", (dir + "/none.sf2").c_str(), 1);
    MCIDEVICEID id = 0;
    // The result is checked only after the environment is restored: a failing ASSERT returns from
    // the test at once and would leave the changed variable to later tests.
    const MCIERROR rc = open(writeTune("tune.mid"), &id);
    if (saved)
        setenv("LUMETA_SOUNDFONT", savedValue.c_str(), 1);
    else
        unsetenv("LUMETA_SOUNDFONT");
    ASSERT_EQ(rc, MCIERR_SEQ_NOMIDIPRESENT);
    char text[512];
    ASSERT_TRUE(mciGetErrorString(rc, text, sizeof text));
    const std::string message = text;
    // The program's settings are the program's to name (see the engine's
    // error texts).
    for (const char *part :
         {"SoundFont", "/usr/share/sounds/sf2/default-GM.sf2", "LUMETA_SOUNDFONT"})
        EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
}

TEST(MidiOut, VolumeIsTheSynthesizersLevelPerSide)
{
    struct Case {
        int device;
        UINT result;
    };
    // Device 0 and the mapper, -1, reach the same synthesizer; the numbers just outside them are
    // refused.
    const Case cases[] = {{0, MMSYSERR_NOERROR},
                          {-1, MMSYSERR_NOERROR},
                          {1, MMSYSERR_BADDEVICEID},
                          {-2, MMSYSERR_BADDEVICEID}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        // The low word is the left side, 0x1234, and the high word the right, 0x4000. They differ
        // so that swapped or merged sides would show in the value read back.
        EXPECT_EQ(midiOutSetVolume(c.device, 0x40001234), c.result);
        DWORD levels = 0;
        EXPECT_EQ(midiOutGetVolume(c.device, &levels), c.result);
        if (c.result == MMSYSERR_NOERROR) {
            EXPECT_EQ(levels, 0x40001234u);
        }
    }
    EXPECT_EQ(midiOutGetVolume(0, nullptr), MMSYSERR_INVALPARAM);
    // Puts both sides back to full, so the level set above does not carry over to later tests in
    // the process.
    EXPECT_EQ(midiOutSetVolume(-1, 0xFFFFFFFF), MMSYSERR_NOERROR);
    char text[128];
    EXPECT_EQ(midiOutGetErrorText(MMSYSERR_BADDEVICEID, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_STRNE(text, "");
}

} // namespace
