// The Media Control Interface and MIDI output volume.
#pragma once

#include <cstdint>

#include "platform/core/mmresult.h"

constexpr uint32_t MCIERR_BASE = 256;
constexpr uint32_t MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
constexpr uint32_t MCIERR_HARDWARE = MCIERR_BASE + 6;
constexpr uint32_t MCIERR_CANNOT_LOAD_DRIVER = MCIERR_BASE + 10;
constexpr uint32_t MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 19;
constexpr uint32_t MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
constexpr uint32_t MCIERR_EXTENSION_NOT_FOUND = MCIERR_BASE + 25;

constexpr uint32_t MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr uint32_t MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr uint32_t MCI_NOTIFY_ABORTED = 0x0004;
constexpr uint32_t MCI_NOTIFY_FAILURE = 0x0008;

constexpr uint32_t MCI_STATUS_LENGTH = 0x00000001;
constexpr uint32_t MCI_STATUS_POSITION = 0x00000002;
constexpr uint32_t MCI_STATUS_READY = 0x00000007;
constexpr uint32_t MCI_DEVTYPE_CD_AUDIO = 0x204;
constexpr uint32_t MCI_DEVTYPE_WAVEFORM_AUDIO = 0x20A;
constexpr uint32_t MCI_DEVTYPE_SEQUENCER = 0x20B;

// TRUE with an English text for every code the MCI layer returns.
BOOL mciGetErrorString(uint32_t code, char *text, UINT size);
UINT midiOutGetErrorText(UINT code, char *text, UINT size);
UINT midiOutGetVolume(int deviceId, DWORD *volume);
UINT midiOutSetVolume(int deviceId, DWORD volume);
