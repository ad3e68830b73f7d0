// The ring of one-second buffers that streams the open wave file to the
// output device, refilled from the buffer-done notices and the idle hook.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/files/mmio.h"
#include "platform/wave/waveout.h"

constexpr int MAX_WAVE_BUFFERS = 9;

// Ceilings of one buffer. A second of uncompressed audio of 192 kHz, 8
// channels of 32 bits (6.1 MB) fits whole; faster formats stream in shorter
// buffers. The byte rate of a compressed format is only the encoder's word,
// and a real one is far below 1 MiB per second (48 kHz 8-channel A-law is
// 384 kB): the lower ceiling keeps a false header from sizing buffers that
// the decoder then multiplies.
constexpr uint32_t WAVE_BUFFER_MAX_UNCOMPRESSED = 8 * 1024 * 1024;
constexpr uint32_t WAVE_BUFFER_MAX_COMPRESSED = 1024 * 1024;

enum class SlotState : uint8_t { Queued = 0, NeedsFill = 1 };

// One filled slot: the header queued on the device and its audio. The
// header's dwUser points back to the record.
struct SlotRecord {
    WAVEHDR header;
    std::vector<uint8_t> data; // one second at the file's own byte rate
    uint32_t endOffset = 0;    // data offset just past this buffer's audio
};

struct BufferSlot {
    SlotRecord *record = nullptr; // null: the slot holds no buffers
    SlotState state = SlotState::Queued;
};

struct StreamRange {
    uint32_t startByte = 0;
    uint32_t readByte = 0;
    uint32_t endByte = 0; // exclusive
};

// The end of a run that the server still plays out after a repeat has
// reset the device: the new run's count stays at its start until its first
// frame is heard, so meanwhile the tail is followed on the clock.
struct RunTail {
    bool active = false;
    uint32_t endMs = 0;   // where the run ends, in the file's time
    uint32_t heardMs = 0; // heard when the device was reset
    uint32_t tick = 0;    // GetTickCount at the reset
    uint16_t speed = 100; // per cent: file time passes this much faster
};

struct StreamState {
    std::array<BufferSlot, MAX_WAVE_BUFFERS> bufferSlots;
    StreamRange range;
    uint32_t cacheEndByte = 0;
    RunTail tail;
    // A write was refused because the sound server went away: the run
    // pauses where its sound stopped, the file stays open.
    bool deviceLost = false;
};

extern StreamState stream;

uint32_t msToStartByte(uint32_t ms);
uint32_t msToEndByte(uint32_t ms);
// offset may be the sum of a run's start and the bytes heard since.
uint32_t bytesToMs(uint64_t offset);
// The data offset the running run has been heard to, in the file's bytes at
// every speed. False when the device gives no count.
bool heardOffset(uint64_t *offset);
// The position heard, in ms of the file, the tail of the run before a
// repeat included. False when the device gives no count.
bool heardPositionMs(uint32_t *ms);

// file null: the probe of the volume fallback (one block, contents silence).
bool fillBuffer(HMMIO file, int slot);
bool releaseBuffer(SlotRecord *record, bool unprepare);
bool resetAndDrain();
// The running run ends at endByte instead (Thru moved while playing).
void endRunAt(uint32_t endByte);
int allocatedBufferCount();
bool streamIdle();
// After a write the lost device refused: pauses at the sound heard, so the
// next Play opens a device again (the server may be back by then). True
// when it did.
bool pauseIfDeviceLost();
LRESULT onWaveDone(HWAVEOUT device, WAVEHDR *header);
