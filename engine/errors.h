// The one pending-error slot. Failing operations record; the handler that
// ends the user's action flushes once, with a box or silently.
#pragma once

#include <cstdint>

enum ErrorSource : uint16_t {
    ERR_PROGRAM = 1, // code is a string id of the program's table
    ERR_MCI = 2,     // code is an MCI error
    ERR_WAVE = 3,    // code is a wave output error
    ERR_MIDI = 4,    // code is a MIDI output error
};

struct PendingError {
    int16_t severity = 0; // 0 nothing pending; 1..4
    uint16_t source = 0;
    uint32_t code = 0;
};

extern PendingError pendingError;

// Keeps the new error only when it is strictly more severe than the pending one.
void recordError(int severity, uint16_t source, uint32_t code);
// Shows (when show) and clears the pending error, then acts on its severity:
// 3 closes the media, 4 posts WM_CLOSE to the main window.
void flushError(bool show);
// Drops the pending error without any of its actions.
void discardError();
