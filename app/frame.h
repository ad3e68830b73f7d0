// The application frame's program-wide state and operations: start-up,
// single instance, the message loop and the main window procedure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/instance/instance.h"
#include "platform/win/win.h"
#include "settings/recent.h"

// File names are held in buffers of the system's path limit; a longer name
// is refused, never cut.
struct AppState {
    HACCEL accelerators = nullptr; // loaded by the start-up
};

extern AppState app;

// Where the settings' saving stands; written only by app/autosave.cpp.
struct Autosave {
    // The save timer runs: a change waits for its tick to be written.
    bool settingsSaveDue = false;
    // A failed save was reported; further failures stay silent until a save
    // succeeds.
    bool saveFailureShown = false;
    // The session's end saved the settings; the close that follows need not.
    bool savedForSessionEnd = false;
};

extern Autosave autosave;

// Copies a name into currentFileName; false (nothing changed) when it does
// not fit.
// Program start after the single-instance check (which main runs before
// any window system is touched): commandLine is the whole file name (empty
// for none). Returns the exit code.
int lumetaMain(std::string_view commandLine, int showState);
// 1 when this instance is to go on starting, 0 when it is to end.
int handOffToRunningInstance(std::string_view commandLine);
int runMessageLoop(HWND mainWindow, HACCEL accelerators);

// The desktop's media controls over D-Bus: offered while the program runs
// where there is a session bus, and told the player's state each time the
// loop has handled its messages.
void startDesktopControls();
void publishDesktopState();
void stopDesktopControls();
// The settings file follows the user's changes: each time the loop has
// handled its messages, a change since the last save starts the one-shot
// save timer (unless it runs), and its tick writes the file. So a change is
// on disk within a second, a burst of changes makes one write, and nothing
// runs while nothing changes. A failed save is shown once, naming the
// folder, and tried again at the next change.
constexpr UINT SETTINGS_SAVE_TIMER_ID = 3;
constexpr UINT SETTINGS_SAVE_DELAY_MS = 800;
void noteSettingsChanges();
void onSettingsSaveTimer();
// Before the save at exit, which makes a pending one needless.
void stopSettingsSaveTimer();
// The session ends: everything written now, and not again at the close.
void saveForSessionEnd();
// The window closes: everything written, unless the session's end did.
void saveAtClose();

LRESULT MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The WaveAudio value of system.ini's [mci] section gives the number of
// streaming buffers: the second blank-separated token, 2 to 9, else 4.
uint16_t waveBufferCountFromValue(const char *value);

// `lumeta --send NAME [VALUE]`: talks to the running instance, prints the
// reply; returns the process exit code.
int runSendCommand(int argc, char **argv);
// The `--send` lines of the usage, each ending in a newline, the first
// without indent and the others indented to line up under it.
const char *remoteUsage();

// A request from another program or a second start, already checked by the
// listener, delivered to `target`: a raise shows it and brings it (and its
// active popup) to the top, a post is queued, a send runs its procedure
// (the hand-off with the block as lParam) and its result is the reply.
// nullopt for a post or when the window is gone.
std::optional<int32_t> deliverRequest(HWND target, const instance::Request &r,
                                      const instance::SharedBlock &block);
// The listener's handler: delivers to the main window.
std::optional<int32_t> serveRequest(const instance::Request &r, const instance::SharedBlock &block);
