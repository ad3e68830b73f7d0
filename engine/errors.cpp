#include "engine/errors.h"

#include <string>

#include "engine/player.h"
#include "platform/mci/mci.h"
#include "platform/wave/waveout.h"
#include "platform/win/win.h"
#include "res/strings.h"
#include "settings/settings.h"

PendingError pendingError;

namespace {
constexpr const char *PROGRAM_NAME = "Lumeta";
constexpr const char *UNKNOWN_ERROR = "Unknown Error";
constexpr int TEXT_SIZE = 256;

// The program's message id with subject put in place of its "%s" as it
// stands, never read as a format: a folder's name may hold a '%' too.
// Empty when the message is unknown.
std::string withSubject(unsigned id, const std::string &subject)
{
    char buffer[TEXT_SIZE] = {};
    if (LoadString(id, buffer, TEXT_SIZE) == 0)
        return {};
    std::string text = buffer;
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, subject);
    return text;
}

// The caption names the class of the problem; the text is the program's
// own message or the platform's text for its code.
void describe(const PendingError &e, std::string &caption, std::string &text)
{
    char buffer[TEXT_SIZE] = {};
    caption = PROGRAM_NAME;
    bool ok = false;
    switch (e.source) {
    case ERR_PROGRAM:
        ok = LoadString(e.code, buffer, TEXT_SIZE) != 0;
        if (ok && !e.subject.empty()) {
            text = withSubject(e.code, e.subject);
            return;
        }
        break;
    case ERR_MCI:
        caption += " (MCI)";
        ok = mciGetErrorString(e.code, buffer, TEXT_SIZE) == TRUE;
        if (ok && e.code == MCIERR_SEQ_NOMIDIPRESENT) {
            // The device knows no settings file; the program says where in
            // its own a SoundFont can be named.
            text = buffer;
            text += '\n';
            text += withSubject(IDS_SOUNDFONT_SETTING,
                                settings.writeFile.empty() ? "Lumeta.ini" : settings.writeFile);
            return;
        }
        break;
    case ERR_WAVE:
        caption += " (Wave Audio)";
        ok = waveOutGetErrorText(e.code & 0xFFFF, buffer, TEXT_SIZE) == MMSYSERR_NOERROR;
        break;
    case ERR_MIDI:
        caption += " (MIDI Audio)";
        ok = midiOutGetErrorText(e.code & 0xFFFF, buffer, TEXT_SIZE) == MMSYSERR_NOERROR;
        break;
    default:
        break;
    }
    text = ok ? buffer : UNKNOWN_ERROR;
}

void showBox(const std::string &text, const std::string &caption)
{
    MessageBox(GetLastActivePopup(engineFrame.window), text, caption, MB_OK);
}
} // namespace

void recordError(int severity, uint16_t source, uint32_t code, std::string_view subject)
{
    if (severity <= pendingError.severity)
        return;
    pendingError.severity = static_cast<int16_t>(severity);
    pendingError.source = source;
    pendingError.code = code;
    pendingError.subject = subject;
}

void flushError(bool show)
{
    if (pendingError.severity == SEVERITY_NONE)
        return;
    std::string caption, text;
    // The text is fetched before a close runs, so it names the first failure
    // even when the close fails too.
    if (show)
        describe(pendingError, caption, text);
    const int severity = pendingError.severity;
    pendingError = PendingError{};

    switch (severity) {
    case SEVERITY_FATAL:
        if (!engineFrame.messageBoxesAllowed)
            return;
        if (show)
            showBox(text, caption);
        PostMessage(engineFrame.window, WM_CLOSE, 0, 0);
        return;
    case SEVERITY_CLOSES_MEDIA:
        closeMedia();
        [[fallthrough]];
    default:
        if (engineFrame.messageBoxesAllowed && show)
            showBox(text, caption);
        return;
    }
}

void discardError()
{
    // Lowers a pending 3 or 4 to a severity whose flush neither closes the media nor posts
    // WM_CLOSE.
    pendingError.severity = SEVERITY_ERROR;
    flushError(false);
}
