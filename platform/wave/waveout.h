// Wave output: the calls the program makes. Devices 0..n-1 and WAVE_MAPPER.
// A device plays PCM (8, 16, 24, 32-bit integer, 32/64-bit float) directly
// and every other WAVE format tag that FFmpeg decodes, one block of
// nBlockAlign bytes at a time. Finished buffers come back to the callback
// window as MM_WOM_DONE (wParam = device handle, lParam = WAVEHDR*).
//
// Timing contract (what makes a repeat seamless): a buffer is returned as soon
// as the sound server holds all of it, shortly before it is heard, and the
// server's stream keeps running. waveOutPause silences at once.
// waveOutReset returns every queued buffer at once; if some were still queued
// it also silences what the server holds, but with none queued the held sound
// plays out, so a run restarted on the same device follows without a gap.
// waveOutClose lets the held sound finish unless a pause or reset has just
// silenced it. waveOutGetPosition counts the bytes heard since open or reset.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/mmresult.h"

// Handles are numbers that are never reused, so a late notice from a closed
// device can never be taken for one from the open device.
using HWAVEOUT = uint32_t;

constexpr int WAVE_MAPPER = -1;

constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The published fields of a stored format (the first 14 bytes of a `fmt `
// chunk). The whole chunk is passed to waveOutOpen as bytes, since decoders
// need the fields after these.
struct WAVEFORMAT {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
};
constexpr size_t WAVEFORMAT_SIZE = 14;

// Little-endian reads and writes of those fields; false when the block is
// shorter than 14 bytes.
bool readWaveFormat(std::span<const uint8_t> block, WAVEFORMAT *out);
bool writeWaveFormat(std::span<uint8_t> block, const WAVEFORMAT &fmt);

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEHDR {
    uint8_t *lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    DWORD dwFlags = 0;
    DWORD dwLoops = 0;
};

constexpr UINT TIME_MS = 0x0001;
constexpr UINT TIME_SAMPLES = 0x0002;
constexpr UINT TIME_BYTES = 0x0004;

struct MMTIME {
    UINT wType = TIME_BYTES;
    DWORD cb = 0; // bytes (TIME_BYTES), samples or ms
};

constexpr DWORD WAVECAPS_VOLUME = 0x0004;
constexpr DWORD WAVECAPS_LRVOLUME = 0x0008;

struct WAVEOUTCAPS {
    char szPname[32] = {};
    DWORD dwSupport = 0;
    uint16_t wChannels = 0;
};

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(int deviceId, WAVEOUTCAPS *caps);
// With WAVE_FORMAT_QUERY only answers whether the format can be played
// (handle may be null). Otherwise opens the device; callback is the window
// that receives MM_WOM_DONE.
MMRESULT waveOutOpen(HWAVEOUT *handle, int deviceId, std::span<const uint8_t> format, HWND callback,
                     uintptr_t instance, DWORD flags);
// CALLBACK_FUNCTION: proc is called with WOM_DONE (MM_WOM_DONE) and the
// header instead of a message being posted, on the backend's own thread, or
// on the caller's thread for the buffers waveOutReset returns. It may run
// while the backend holds its own lock, so it must not call waveOut...; it
// should only note the buffer and wake whoever refills it.
using WaveOutProc = void (*)(HWAVEOUT h, UINT message, uintptr_t instance, WAVEHDR *hdr);
MMRESULT waveOutOpenWithProc(HWAVEOUT *handle, int deviceId, std::span<const uint8_t> format,
                             WaveOutProc proc, uintptr_t instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT h);
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR *hdr, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR *hdr, UINT size);
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR *hdr, UINT size);
MMRESULT waveOutPause(HWAVEOUT h);
MMRESULT waveOutRestart(HWAVEOUT h);
MMRESULT waveOutReset(HWAVEOUT h);
MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME *time, UINT size);
MMRESULT waveOutGetID(HWAVEOUT h, int *deviceId);
// Left level in the low word, right in the high word, 0..0xFFFF each.
MMRESULT waveOutGetVolume(int deviceId, DWORD *volume);
MMRESULT waveOutSetVolume(int deviceId, DWORD volume);
// English text for every code above; 0 on success.
MMRESULT waveOutGetErrorText(MMRESULT code, char *text, UINT size);

// Keeping the pitch. A device opened at the file's own rate can stretch the
// frames it is given in time instead of playing them at a scaled rate: the
// caller still writes source bytes, and waveOutGetPosition still counts the
// source bytes heard, the stretcher's delay accounted for. A reset that lets
// the held sound play out keeps the stretcher running, so the next data
// continues the same signal.
constexpr uint32_t WAVE_STRETCH_MIN_PERCENT = 25;
constexpr uint32_t WAVE_STRETCH_MAX_PERCENT = 400;
// True when a device opened with this format can keep the pitch (the
// stretcher is installed and takes the format).
bool waveOutCanStretch(std::span<const uint8_t> format);
// True when the stretcher is installed at all.
bool waveOutStretchInstalled();
// Plays the device's data at speedPercent with the pitch kept. The first
// call must come before anything is written after the open or a reset that
// silenced; later calls change the speed of what is written from then on.
// MMSYSERR_NOTSUPPORTED without a stretcher for the format,
// MMSYSERR_INVALPARAM outside WAVE_STRETCH_MIN_PERCENT..MAX_PERCENT.
MMRESULT waveOutSetStretch(HWAVEOUT h, uint32_t speedPercent);

// Moving playback to another open device without a break: the next reset of
// `from` returns every buffer but lets the sound the server holds play on,
// and closing `from` afterwards leaves that sound playing until `to` has
// handed its first sound to the server, then cuts it. The two overlap for
// that moment instead of leaving a gap.
MMRESULT waveOutHandOver(HWAVEOUT from, HWAVEOUT to);

// Which backend runs: "pulse", "alsa" or "sim". Chosen at the first call:
// LUMETA_AUDIO if set, else pulse when a server answers, else alsa.
const char *waveOutBackendName();
// Lets what the server still holds play out before the process ends (at
// most timeoutMs). Called once at exit.
void waveOutShutdown(uint32_t timeoutMs);
