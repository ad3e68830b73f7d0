// Knobs and records of the scripted MCI device, for tests of the program's
// MCI side. It is never picked on its own: only while a test has armed it
// (and put mci::SCRIPTED_KIND before the device table) does it take the
// MCI_OPEN requests the test scripted, by the file's extension or by device
// type (as CD audio is opened); every other request goes on to MCI's own
// devices. Its device type is whatever the script says, so it also stands
// for the types the program treats apart (overlay, animation, digital
// video, CD audio with tracks, waveform audio, sequencer).
//
// Time: under a test clock (testing_hooks::useTestClock) a play advances
// with that clock, and advance() moves the clock and ends every play whose
// end has passed; without one it follows the monotonic clock and a play's
// end is noticed by the next status query or advance(). Everything here is
// called on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mci/mci.h"

namespace mci_script {

struct Track {
    DWORD startMs = 0; // position of the track's first millisecond on the disc
    DWORD lengthMs = 0;
};

struct Media {
    DWORD deviceType = MCI_DEVTYPE_SEQUENCER;
    DWORD lengthMs = 10000; // MCI_STATUS_LENGTH without a track
    DWORD startMs = 0;      // MCI_STATUS_START: the position of the first millisecond
    std::vector<Track> tracks;
    bool canPlay = true;
    bool ready = true;
    // Answered by a waveform-audio device (type 522) only.
    DWORD waveOutput = 0;
    DWORD formatTag = 1;
    DWORD channels = 2;
    DWORD samplesPerSec = 44100;
    DWORD avgBytesPerSec = 176400;
    DWORD blockAlign = 4;
    DWORD bitsPerSample = 16;
    // Non-zero: MCI_OPEN fails with this error (a file the device knows but
    // cannot read).
    MCIERROR openError = 0;
};

// One command as it reached the device. The flags are those that shape
// what the device does: MCI_FROM and MCI_TO for a play, MCI_TO for a seek,
// MCI_TRACK and MCI_STATUS_START for a status query, MCI_OPEN_ELEMENT or
// MCI_OPEN_TYPE_ID for an open.
struct Command {
    UINT command = 0;
    DWORD flags = 0;
    DWORD from = 0;  // MCI_PLAY with MCI_FROM
    DWORD to = 0;    // MCI_PLAY with MCI_TO, MCI_SEEK
    DWORD item = 0;  // MCI_STATUS, MCI_GETDEVCAPS
    DWORD track = 0; // MCI_STATUS with MCI_TRACK
    std::string element;
};

// Disarms the device and forgets every script, fault and record.
void reset();
// While armed, the scripted device takes the requests scripted below.
void arm(bool on = true);
// Element opens of files with this extension (without the dot, any case)
// open this media.
void scriptExtension(const std::string &extension, const Media &media);
// Opens by device type (openCdAudio's MCI_OPEN_TYPE_ID) open this media.
void scriptType(DWORD deviceType, const Media &media);
// The command fails with this error; item narrows MCI_STATUS and
// MCI_GETDEVCAPS to one item (0: every item). Error 0 removes the fault.
void fail(UINT command, MCIERROR error, DWORD item = 0);

const std::vector<Command> &commands();
void clearCommands();
// How many recorded commands were this one.
size_t countOf(UINT command);

// The open device (the most recently opened one still open): whether one
// is open, where it stands, and whether it plays.
bool deviceOpen();
DWORD position();
bool isPlaying();
// Takes the disc out of the open device: it reports itself not ready and a
// running play fails.
void eject();
// Moves the clock on and ends the plays whose end has passed.
void advance(uint32_t ms);

} // namespace mci_script
