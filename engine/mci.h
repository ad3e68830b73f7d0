// The one MCI device that plays media the program does not stream itself
// (MIDI, CD audio, other types), and the thin wrappers that drive it.
#pragma once

#include <cstdint>

#include "platform/mci/mci.h"

struct MciDevice {
    UINT deviceId = 0;
    uint32_t deviceType = 0;
    bool cdTrackMode = false; // opened as a track of the CD audio device
    uint32_t mciOrigin = 0;   // the device position of the program's position 0
};

// Read anywhere in the engine; written only by mci.cpp.
extern MciDevice mciDevice;

// The device position that stands for the program's position 0.
void setMciOrigin(uint32_t origin);
// Whether the open device plays one track of a CD.
void setCdTrackMode(bool on);

// Each wrapper sends one command with a zeroed record and returns 0 or the
// MCI error; none records or shows anything, the callers do. Out values are
// written only on success.
uint32_t openMciElement(const char *name);
uint32_t openCdAudio();
uint32_t stopMciDevice();
uint32_t closeMciDevice();
// Seeks overlay, CD audio, animation and digital-video devices; every other
// type is positioned by its next play, and gets no command at all.
uint32_t seekMciIfPositional(uint32_t position, bool wait);
// Plays from..to (device positions) with a notice to the main window; a
// device that already stands at `from` is not told to seek again.
uint32_t playMciRange(uint32_t from, uint32_t to);
uint32_t playMciTo(uint32_t to);
uint32_t queryMciStatus(uint32_t item, uint32_t *answer);
uint32_t queryMciTrackStatus(uint32_t item, uint32_t track, uint32_t *answer);
uint32_t queryMciStartPosition(uint32_t *answer);
uint32_t queryMciDevCaps(uint32_t item, uint32_t *answer);
uint32_t setMciTimeFormatMs();

// True for the types that are sought explicitly after an open, a stop and a
// pause; CD audio is among them but is not sought after a seek-bar move.
bool isPositionalMciType(uint32_t type);
// The seek after a move of the seek bar while stopped or paused: positional
// types but CD audio, whose drive would spin up for every step of the thumb.
uint32_t seekMciAfterMove(uint32_t position);

// MM_MCINOTIFY: the end of a play. Only a play that ran to its end while the
// program still plays counts; it repeats from From or stops at Thru.
LRESULT onMciNotify(WPARAM flags);
// The position timer's tick while an MCI device plays: a CD drive that is
// no longer ready closes the media silently, otherwise the position moves.
void onMciTimer();
