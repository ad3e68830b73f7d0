// The transport: what is open, where it stands, and the operations that
// start, pause, stop and close it and move its marks, for both kinds of
// media.
#pragma once

#include <cstdint>

#include "platform/core/win_types.h"

enum class MediaKind : uint16_t { None = 0, Mci = 1, Wave = 2 };
enum class PlayState : uint16_t { Closed = 0, Stopped = 1, Playing = 2, Paused = 3 };

struct PlayerState {
    MediaKind kind = MediaKind::None;    // kept after close; `state` tells
    PlayState state = PlayState::Closed; // written only by setPlayState
    // Written only by setPositions; milliseconds from the start of the media.
    uint32_t lengthMs = 0;
    uint32_t positionMs = 0;
    uint32_t fromMs = 0;
    uint32_t thruMs = 0;
    // The data byte a paused wave run was heard to, whole blocks: the resume
    // starts there, not at the shown ms. setPositions clears it, so a seek,
    // Stop or a moved mark resumes at the ms as before.
    uint32_t pausedByte = 0;
    bool hasPausedByte = false;
    UINT positionTimerId = 0;
    // Every run begun (a play, a seek while playing, a repeat's next run),
    // so that those watching the position from outside learn it jumped.
    uint32_t runsStarted = 0;
};

extern PlayerState player;

// What the engine is told of the window it works for: where its devices
// report and its messages go, how many streaming buffers it uses, whether a
// failure may show a message box, and what the user is doing with the
// window that playback must allow for. Written only through the calls
// below, by the window's handlers.
struct EngineFrame {
    HWND window = nullptr;
    uint16_t waveBufferCount = 4;
    bool messageBoxesAllowed = false;
    bool seekTracking = false; // the seek bar's thumb is being dragged
    bool inMenuLoop = false;   // a menu of the window is open
    // Whether the loop's idle time is out of reach now (a dialog or a box
    // runs its own loop, or the window is minimized): the window's answer.
    bool (*idleOutOfReach)() = nullptr;
};
extern EngineFrame engineFrame;

// The window is made (or gone, with null): the engine reports to it and
// streams through waveBufferCount buffers.
void attachEngine(HWND window, uint16_t waveBufferCount);
void allowMessageBoxes(bool allowed);
// While the thumb is dragged, the position shown is not moved under the
// user's hand and a repeat waits for the release, which plays itself.
void setSeekTracking(bool tracking);
// A menu's own loop runs: the idle hook waits, so a play fills at once.
void setInMenuLoop(bool inLoop);
// How the engine learns whether the idle hook can run soon.
void setIdleOutOfReach(bool (*outOfReach)());

// How the window shows the player: told after each change of the times
// (with what they were before it) and of the state. The status displays
// attach these when the panel is made; with none attached nothing is shown.
struct PlayerDisplay {
    void (*showPositions)(const PlayerState &before) = nullptr;
    void (*showPlayState)(PlayState before) = nullptr;
    // The volume meter and the balance (volumeState): whole, or only the
    // steps and marks between the ones before and those now.
    void (*showVolume)(bool whole, uint16_t volumeBefore, uint16_t balanceBefore) = nullptr;
    // The speed lamps of `before` (0: every lamp) and of the speed now, and
    // the menus.
    void (*showSpeed)(uint16_t before) = nullptr;
    void (*showMenus)() = nullptr;       // what the menus offer changed
    void (*showRecentFiles)() = nullptr; // the recent files' order or names
    void (*showControls)() = nullptr;    // what the open media allows
    void (*showLoops)() = nullptr;       // the open file's named loops
};
extern PlayerDisplay playerDisplay;

// The engine's announcements of what it changed, to whatever display is
// attached.
void volumeChanged(bool whole, uint16_t volumeBefore = 0, uint16_t balanceBefore = 0);
void speedChanged(uint16_t before);
void menusChanged();
void recentFilesChanged();
void controlsChanged();
void loopsChanged();

// The one writer of the player's times: stores them (with remember, From
// and Thru become the current file's marks too) and has them shown.
void setPositions(bool remember, uint32_t length, uint32_t position, uint32_t from, uint32_t thru);
// The one writer of the play state; a change is shown.
void setPlayState(PlayState state);
// Which engine plays the media being opened: the wave engine or MCI.
void setMediaKind(MediaKind kind);

// Whether a media is open. Only the state can tell: the kind is kept after a
// close.
inline bool isMediaOpen()
{
    return player.state != PlayState::Closed;
}

// Where a play request ends: the length when the position lies beyond Thru
// or the From..Thru stretch is shorter than 10 ms, else Thru.
uint32_t playSpanEnd();

[[nodiscard]] bool playMedia();
[[nodiscard]] bool pauseMedia();
[[nodiscard]] bool stopMedia();
bool closeMedia();
bool setMarks(uint32_t from, uint32_t thru);
// Sets the position to what the device has been heard to play.
bool refreshPosition();
// True while refreshPosition sets the position it read: a display that
// shows the position at a pace of its own may show this one at its next
// update instead of at once.
bool positionBeingRefreshed();
void setPositionTimer(bool on);
