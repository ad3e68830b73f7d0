#include "platform/mci/mci.h"

#include <cstdio>
#include <cstring>

namespace {
struct ErrorText {
    uint32_t code;
    const char *text;
};

constexpr ErrorText MCI_TEXTS[] = {
    {MCIERR_UNRECOGNIZED_COMMAND, "The driver cannot recognize the specified command."},
    {MCIERR_HARDWARE, "The specified device is not ready or is not responding."},
    {MCIERR_CANNOT_LOAD_DRIVER, "The specified device driver cannot be loaded."},
    {MCIERR_FILE_NOT_FOUND, "The specified file cannot be found."},
    {MCIERR_UNSUPPORTED_FUNCTION, "The driver cannot perform the requested action."},
    {MCIERR_EXTENSION_NOT_FOUND, "No media device is known for this kind of file."},
};

void copyText(const char *text, char *out, UINT size)
{
    if (size == 0)
        return;
    std::snprintf(out, size, "%s", text);
}
} // namespace

BOOL mciGetErrorString(uint32_t code, char *text, UINT size)
{
    for (const auto &e : MCI_TEXTS) {
        if (e.code == code) {
            copyText(e.text, text, size);
            return TRUE;
        }
    }
    if (size)
        text[0] = '\0';
    return FALSE;
}

UINT midiOutGetErrorText(UINT code, char *text, UINT size)
{
    // No MIDI output exists yet; codes carry no text.
    if (size)
        text[0] = '\0';
    return MMSYSERR_INVALPARAM;
}

UINT midiOutGetVolume(int, DWORD *volume)
{
    if (volume)
        *volume = 0;
    return MMSYSERR_NOTSUPPORTED;
}

UINT midiOutSetVolume(int, DWORD) { return MMSYSERR_NOTSUPPORTED; }
