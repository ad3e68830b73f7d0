// MIDI output: one device, the sequencer's synthesizer, reached as device 0
// or through the MIDI mapper. Its volume is a level per side that holds for
// every MIDI file, open now or later.
#include <cstdio>

#include "platform/mci/mci.h"
#include "platform/mci/src/midi_source.h"

namespace {

constexpr int MIDI_MAPPER = -1;
constexpr int SYNTH_DEVICE = 0;

bool isSynth(int deviceId)
{
    return deviceId == SYNTH_DEVICE || deviceId == MIDI_MAPPER;
}

struct ErrorText {
    UINT code;
    const char *text;
};

constexpr ErrorText MIDI_TEXTS[] = {
    {MMSYSERR_NOERROR, "The operation completed successfully."},
    {MMSYSERR_BADDEVICEID, "The MIDI output device number is out of range."},
    {MMSYSERR_NOTSUPPORTED, "The MIDI output device does not support this function."},
    {MMSYSERR_INVALPARAM, "An invalid parameter was passed to the MIDI output device."},
};

} // namespace

UINT midiOutGetErrorText(UINT code, char *text, UINT size)
{
    if (!text || size == 0)
        return MMSYSERR_INVALPARAM;
    for (const ErrorText &e : MIDI_TEXTS) {
        if (e.code == code) {
            std::snprintf(text, size, "%s", e.text);
            return MMSYSERR_NOERROR;
        }
    }
    text[0] = '\0';
    return MMSYSERR_BADERRNUM;
}

UINT midiOutGetVolume(int deviceId, DWORD *volume)
{
    if (!isSynth(deviceId))
        return MMSYSERR_BADDEVICEID;
    if (!volume)
        return MMSYSERR_INVALPARAM;
    uint16_t left = 0, right = 0;
    mci::synthLevels(&left, &right);
    *volume = DWORD(left) | (DWORD(right) << 16);
    return MMSYSERR_NOERROR;
}

UINT midiOutSetVolume(int deviceId, DWORD volume)
{
    if (!isSynth(deviceId))
        return MMSYSERR_BADDEVICEID;
    mci::setSynthLevels(uint16_t(volume & 0xFFFF), uint16_t(volume >> 16));
    return MMSYSERR_NOERROR;
}
