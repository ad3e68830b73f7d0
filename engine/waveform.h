// The waveform of the open wave file: its peak envelope, computed once per
// file by a worker thread and kept in a cache of envelopes on disk, so that
// a file opened again has its waveform at once. The record below is the main
// thread's; the worker hands slices over through UM_WAVEFORM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/win_types.h"
#include "platform/wave/envelope.h"

struct Waveform {
    // sliceCount entries once the scan has begun; those before slicesDone
    // are final, the rest silent for now.
    std::vector<wave::EnvelopeSlice> slices;
    uint32_t sliceCount = 0;
    uint32_t slicesDone = 0;
    bool ready = false;      // every slice is there
    bool scanning = false;   // a worker is on it
    uint32_t generation = 0; // which scan the record belongs to
};

extern Waveform waveform;

// Most envelopes the cache keeps; past it the least recently used go.
constexpr size_t WAVEFORM_CACHE_ENTRIES = 64;

// Starts the scan of the file just opened (currentFileName): through the
// engine's reader (waveFile) for a file the engine plays, through a decoder
// for an audio file that MCI plays; MIDI and CD tracks get none. Ends any
// scan before it. Nothing when the environment sets
// LUMETA_NO_WAVEFORM (to 1 or any value but 0).
void startWaveformScan();
// Stops the worker, waits for it and empties the record: opening another
// file, closing and quitting all come through here.
void cancelWaveformScan();
// UM_WAVEFORM on the main thread: takes what the worker has done since the
// last message. False when nothing changed (a message of an ended scan).
bool takeWaveformProgress(WPARAM generation, LPARAM state);

// The cache: $XDG_CACHE_HOME/lumeta (default ~/.cache/lumeta), one file per
// envelope named by the key in hex with ".wfm".
std::string waveformCacheDir();
struct WaveformKey {
    std::string path;
    uint64_t size = 0;
    int64_t mtimeSec = 0;
    uint32_t mtimeNsec = 0;
};
// False when the file cannot be looked at.
bool waveformKeyOf(const std::string &path, WaveformKey *key);
// FNV-1a 64 of the path bytes, then size, seconds and nanoseconds as
// little-endian 8, 8 and 4 bytes.
uint64_t waveformKeyHash(const WaveformKey &key);
std::string waveformCachePath(const WaveformKey &key);
// False for no entry, or one that is short, corrupt or of another file.
bool readWaveformCache(const WaveformKey &key, std::vector<wave::EnvelopeSlice> *slices);
// Writes the entry atomically, then removes the oldest past the bound.
bool writeWaveformCache(const WaveformKey &key, const std::vector<wave::EnvelopeSlice> &slices);
