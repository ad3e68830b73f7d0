// Knobs and records of the simulated wave device (LUMETA_AUDIO=sim). Under a
// test clock (testing_hooks::useTestClock) it follows that clock: advance()
// moves it and returns the buffers whose time has passed. Without one it
// follows the wall clock, like a real device that makes no sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave/waveout.h"

namespace sim {

struct Faults {
    bool refuseMapper = false;       // the mapper refuses every format
    int onlyDevice = -1;             // >= 0: only this device accepts formats
    uint32_t maxRate = 384000;       // rates above are refused at open
    bool refuseClose = false;        // waveOutClose answers an error
    bool neverReturnBuffers = false; // nothing comes back, not even on reset
    bool failPause = false;
    bool failReset = false;
    bool zeroVolumeWhileClosed = false; // volume reads 0 while no device is open
    bool failGetId = false;
    bool noVolume = false; // devices report no volume control
    // The sound server went away: every write from now on is refused with
    // MMSYSERR_NODRIVER, as a real device lost for good refuses them.
    bool serverLost = false;
};

struct OpenRecord {
    int deviceId = 0;
    WAVEFORMAT format;
    HWAVEOUT handle = 0;
};

struct WriteRecord {
    HWAVEOUT handle = 0;
    uint32_t bytes = 0;      // source bytes of the header
    uint32_t firstBytes = 0; // the first 4 source bytes, little-endian
};

// Forgets every record and fault and sets the device count (default 2) and
// the time the server holds before a buffer is heard. Buffers still queued on
// a device left open never come back.
void reset(int deviceCount = 2, uint32_t holdMs = 0);
Faults &faults();
// Copies of the records so far: the device's threads add to them while a
// test reads, so a test keeps a copy, never a reference into the device.
std::vector<OpenRecord> opens();
std::vector<WriteRecord> writes();
// How many there are, without the copy (for a check after every message).
size_t openCount();
size_t writeCount();
// Moves the test clock on by ms and returns the buffers that are due.
void advance(uint32_t ms);
// Source bytes the open device has played (by the virtual clock).
uint64_t bytesPlayed(HWAVEOUT h);
uint32_t deviceVolume(int deviceId);

} // namespace sim
