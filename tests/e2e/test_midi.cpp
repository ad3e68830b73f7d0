// A MIDI file through the real program: the sequencer's synthesizer is heard
// on the same sound server as wave files, and other programs are told the
// length that the file's own tempo map gives.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rig/midi.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

TEST_F(SoundTest, MidiFilePlaysAudiblyAndReportsItsLength)
{
    // 1750 ms: a chord for a second at 120 beats a minute, then a tempo
    // half as fast for a last quarter note of 750 ms.
    rig::MidiTrack t;
    t.program(0, 0).note(0, 60, 960).note(0, 64, 960).note(0, 67, 960);
    t.tempo(960, 1000000).note(960, 72, 360).endAt(1320);
    const std::string file = run.dir + "/tune.mid";
    ASSERT_TRUE(writeFile(file, rig::midiFile(0, 480, {t})));
    writeSettings(run, false, file);
    play(file);
    const std::vector<Frame> rec = recordSound(0.5);
    EXPECT_GE(soundSpan(rec).size(), RIG_RATE / 2) << "the synthesizer was not heard";
    EXPECT_EQ(sendToLumeta(run, &server, "get-length"), std::optional<std::string>("1750"));
}

} // namespace
} // namespace e2e
