// The Media Control Interface: one call, mciSendCommand, drives the devices
// that play what the program does not stream itself (MIDI through the
// sequencer, CD audio, and every audio file through the waveform-audio
// device). Positions are milliseconds once MCI_SET_TIME_FORMAT has chosen
// MCI_FORMAT_MILLISECONDS. A play with MCI_NOTIFY ends with MM_MCINOTIFY
// (wParam: one of the MCI_NOTIFY_ codes, lParam: the device id) posted to
// dwCallback. Everything here is called on the main thread.
#pragma once

#include <cstdint>

#include "platform/core/mmresult.h"

using MCIDEVICEID = UINT;
using MCIERROR = uint32_t;

// MCI_CLOSE to this id closes every open device (at exit).
constexpr MCIDEVICEID MCI_ALL_DEVICE_ID = 0xFFFF;

// ---- Commands and flags ------------------------------------------------------

constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_SEEK = 0x0807;
constexpr UINT MCI_STOP = 0x0808;
constexpr UINT MCI_PAUSE = 0x0809;
constexpr UINT MCI_GETDEVCAPS = 0x080B;
constexpr UINT MCI_SET = 0x080D;
constexpr UINT MCI_STATUS = 0x0814;

constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_TO = 0x00000008;
constexpr DWORD MCI_TRACK = 0x00000010;

constexpr DWORD MCI_OPEN_SHAREABLE = 0x00000100;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_TYPE_ID = 0x00001000;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;

constexpr DWORD MCI_SEEK_TO_START = 0x00000100;
constexpr DWORD MCI_SEEK_TO_END = 0x00000200;

constexpr DWORD MCI_STATUS_ITEM = 0x00000100;
constexpr DWORD MCI_STATUS_START = 0x00000200;

constexpr DWORD MCI_GETDEVCAPS_ITEM = 0x00000100;

constexpr DWORD MCI_SET_TIME_FORMAT = 0x00000400;
constexpr DWORD MCI_FORMAT_MILLISECONDS = 0;

// ---- Status and capability items ----------------------------------------------

constexpr DWORD MCI_STATUS_LENGTH = 0x00000001;
constexpr DWORD MCI_STATUS_POSITION = 0x00000002;
constexpr DWORD MCI_STATUS_NUMBER_OF_TRACKS = 0x00000003;
constexpr DWORD MCI_STATUS_MODE = 0x00000004;
constexpr DWORD MCI_STATUS_MEDIA_PRESENT = 0x00000005;
constexpr DWORD MCI_STATUS_TIME_FORMAT = 0x00000006;
constexpr DWORD MCI_STATUS_READY = 0x00000007;
constexpr DWORD MCI_STATUS_CURRENT_TRACK = 0x00000008;
// The wave output device id a waveform-audio device plays through.
constexpr DWORD MCI_WAVE_OUTPUT = 0x00800000;
constexpr DWORD MCI_WAVE_STATUS_FORMATTAG = 0x00004001;
constexpr DWORD MCI_WAVE_STATUS_CHANNELS = 0x00004002;
constexpr DWORD MCI_WAVE_STATUS_SAMPLESPERSEC = 0x00004003;
constexpr DWORD MCI_WAVE_STATUS_AVGBYTESPERSEC = 0x00004004;
constexpr DWORD MCI_WAVE_STATUS_BLOCKALIGN = 0x00004005;
constexpr DWORD MCI_WAVE_STATUS_BITSPERSAMPLE = 0x00004006;

// Answers of MCI_STATUS_MODE.
constexpr DWORD MCI_MODE_NOT_READY = 524;
constexpr DWORD MCI_MODE_STOP = 525;
constexpr DWORD MCI_MODE_PLAY = 526;
constexpr DWORD MCI_MODE_SEEK = 528;
constexpr DWORD MCI_MODE_OPEN = 530;

constexpr DWORD MCI_GETDEVCAPS_CAN_RECORD = 0x00000001;
constexpr DWORD MCI_GETDEVCAPS_HAS_AUDIO = 0x00000002;
constexpr DWORD MCI_GETDEVCAPS_HAS_VIDEO = 0x00000003;
constexpr DWORD MCI_GETDEVCAPS_DEVICE_TYPE = 0x00000004;
constexpr DWORD MCI_GETDEVCAPS_USES_FILES = 0x00000005;
constexpr DWORD MCI_GETDEVCAPS_CAN_EJECT = 0x00000007;
constexpr DWORD MCI_GETDEVCAPS_CAN_PLAY = 0x00000008;

// ---- Device types ---------------------------------------------------------------

constexpr DWORD MCI_DEVTYPE_OVERLAY = 0x203;
constexpr DWORD MCI_DEVTYPE_CD_AUDIO = 0x204;
constexpr DWORD MCI_DEVTYPE_ANIMATION = 0x207;
constexpr DWORD MCI_DEVTYPE_DIGITAL_VIDEO = 0x208;
constexpr DWORD MCI_DEVTYPE_OTHER = 0x209;
constexpr DWORD MCI_DEVTYPE_WAVEFORM_AUDIO = 0x20A;
constexpr DWORD MCI_DEVTYPE_SEQUENCER = 0x20B;

// ---- Notification (MM_MCINOTIFY itself is in win_types.h, beside MM_WOM_DONE) ---

constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr WPARAM MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr WPARAM MCI_NOTIFY_ABORTED = 0x0004;
constexpr WPARAM MCI_NOTIFY_FAILURE = 0x0008;

// ---- Errors ---------------------------------------------------------------------------

constexpr MCIERROR MCIERR_BASE = 256;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 6;
constexpr MCIERROR MCIERR_OUT_OF_MEMORY = MCIERR_BASE + 8;
constexpr MCIERROR MCIERR_DEVICE_OPEN = MCIERR_BASE + 9;
constexpr MCIERROR MCIERR_CANNOT_LOAD_DRIVER = MCIERR_BASE + 10;
constexpr MCIERROR MCIERR_DRIVER_INTERNAL = MCIERR_BASE + 16;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 19;
constexpr MCIERROR MCIERR_DEVICE_NOT_READY = MCIERR_BASE + 20;
constexpr MCIERROR MCIERR_INTERNAL = MCIERR_BASE + 21;
constexpr MCIERROR MCIERR_EXTENSION_NOT_FOUND = MCIERR_BASE + 25;
constexpr MCIERROR MCIERR_OUTOFRANGE = MCIERR_BASE + 26;
constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28;
constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = MCIERR_BASE + 37;
constexpr MCIERROR MCIERR_INVALID_FILE = MCIERR_BASE + 40;
constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 41;
constexpr MCIERROR MCIERR_DEVICE_NOT_INSTALLED = MCIERR_BASE + 50;
constexpr MCIERROR MCIERR_WAVE_OUTPUTSUNSUITABLE = MCIERR_BASE + 66;
constexpr MCIERROR MCIERR_SEQ_NOMIDIPRESENT = MCIERR_BASE + 87;

// ---- Parameter records ------------------------------------------------------------------

struct MCI_GENERIC_PARMS {
    HWND dwCallback = nullptr;
};

struct MCI_OPEN_PARMS {
    HWND dwCallback = nullptr;
    MCIDEVICEID wDeviceID = 0;
    // With MCI_OPEN_TYPE_ID: the device type in the low word (MCI_DEVTYPE_...).
    uintptr_t lpstrDeviceType = 0;
    // With MCI_OPEN_ELEMENT: the file to open; MCI picks the device from
    // its extension.
    const char *lpstrElementName = nullptr;
};

struct MCI_PLAY_PARMS {
    HWND dwCallback = nullptr;
    DWORD dwFrom = 0;
    DWORD dwTo = 0;
};

struct MCI_SEEK_PARMS {
    HWND dwCallback = nullptr;
    DWORD dwTo = 0;
};

struct MCI_STATUS_PARMS {
    HWND dwCallback = nullptr;
    DWORD dwReturn = 0;
    DWORD dwItem = 0;
    DWORD dwTrack = 0;
};

struct MCI_GETDEVCAPS_PARMS {
    HWND dwCallback = nullptr;
    DWORD dwReturn = 0;
    DWORD dwItem = 0;
};

struct MCI_SET_PARMS {
    HWND dwCallback = nullptr;
    DWORD dwTimeFormat = 0;
    DWORD dwAudio = 0;
};

// Sends one command. params points to the record the command takes; 0 on
// success, else an MCIERR_ code (out fields are written only on success).
MCIERROR mciSendCommand(MCIDEVICEID device, UINT command, DWORD flags, void *params);
// TRUE with an English text for every code the MCI layer returns.
BOOL mciGetErrorString(MCIERROR code, char *text, UINT size);

// ---- The sequencer's SoundFont ---------------------------------------------------------

// The General MIDI SoundFont the sequencer opens MIDI files with from now on,
// as the program's settings name it ("~/" at its start is the home folder);
// null or empty leaves the choice to the first of the system's usual
// SoundFonts that exists. The LUMETA_SOUNDFONT environment variable, when
// set, comes before either. A named file is used as named: a missing one is
// not replaced by another.
void mciSetSoundFont(const char *path);

// ---- MIDI output volume: the sequencer's synthesizer --------------------------------------

UINT midiOutGetErrorText(UINT code, char *text, UINT size);
// Left level in the low word, right in the high word, 0..0xFFFF each.
UINT midiOutGetVolume(int deviceId, DWORD *volume);
UINT midiOutSetVolume(int deviceId, DWORD volume);
