// The one pending-error slot. Failing operations record; the handler that
// ends the user's action flushes once, with a box or silently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum ErrorSource : uint16_t {
    ERR_PROGRAM = 1, // code is a string id of the program's table
    ERR_MCI = 2,     // code is an MCI error
    ERR_WAVE = 3,    // code is a wave output error
    ERR_MIDI = 4,    // code is a MIDI output error
};

// How bad a recorded error is, and what flushing it does. A later error
// replaces the pending one only when it is strictly worse.
enum ErrorSeverity : int16_t {
    SEVERITY_NONE = 0,         // nothing pending
    SEVERITY_NOTE = 1,         // a message only; the lowest
    SEVERITY_ERROR = 2,        // a message; the open media stays open
    SEVERITY_CLOSES_MEDIA = 3, // the open media is closed, then the message shown
    SEVERITY_FATAL = 4,        // the message, then the main window is closed
};

struct PendingError {
    int16_t severity = SEVERITY_NONE;
    uint16_t source = 0;
    uint32_t code = 0;
    // What the program's message names (a folder, say): it stands for the
    // "%s" in the text. Empty for most.
    std::string detail;
};

extern PendingError pendingError;

// Keeps the new error only when it is strictly more severe than the pending
// one; detail, if any, is what the message names.
void recordError(int severity, uint16_t source, uint32_t code, std::string_view detail = {});
// Shows (when show) and clears the pending error, then acts on its severity:
// SEVERITY_CLOSES_MEDIA closes the media, SEVERITY_FATAL posts WM_CLOSE to the
// main window.
void flushError(bool show);
// Drops the pending error without any of its actions.
void discardError();
