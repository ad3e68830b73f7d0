// The recent-files list (each file keeps its own marks, volume and speed),
// the Open dialog, and the path helpers the open sequence relies on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/win_types.h"

// A stretch the user saved under a name, to come back to with one key.
// A file name's buffer: the system's path limit. A longer name is refused,
// never cut.
constexpr size_t FILE_NAME_SIZE = 4096;

// The name of the file to open next, and afterwards of the open file.
extern char currentFileName[FILE_NAME_SIZE];
// Makes name the current file name; false (and nothing changed) when it
// does not fit.
bool setCurrentFileName(std::string_view name);

struct NamedLoop {
    bool used = false; // a free slot otherwise
    uint32_t fromMs = 0;
    uint32_t thruMs = 0;
    std::string name; // UTF-8, at most LOOP_NAME_LIMIT characters
    // The slot's value in the settings file when it could not be read as a
    // loop (one written by hand nearly right): the slot is free, and the
    // value is written back as it stood, as the file's other lines are.
    std::string unread{};

    bool operator==(const NamedLoop &) const = default;
};

constexpr int LOOP_COUNT = 9;
constexpr size_t LOOP_NAME_LIMIT = 40; // characters, not bytes

struct RecentFile {
    std::string path; // empty: a free entry
    uint32_t fromMark = 0;
    uint32_t thruMark = 0;
    uint16_t volumeLeft = 0;
    uint16_t volumeRight = 0;
    uint16_t speed = 100;
    uint16_t lastCustomSpeed = 0;
    std::array<NamedLoop, LOOP_COUNT> loops{};

    bool operator==(const RecentFile &) const = default;
};

constexpr int RECENT_FILE_COUNT = 9;

// Most recent first; entry 0 is the current file while media is open.
// Read anywhere; written only here (recent.cpp): by the load, the list's
// own moves, and the calls below for the open file.
extern std::array<RecentFile, RECENT_FILE_COUNT> recentFiles;

inline const RecentFile &currentRecentFile()
{
    return recentFiles[0];
}

// What the open file keeps of itself, each written as the user changes it.
void setCurrentMarks(uint32_t fromMs, uint32_t thruMs);
void setCurrentVolume(uint16_t left, uint16_t right);
void setCurrentSpeed(uint16_t speed);
// Takes the speed now set as the one Other comes back to; 50 % and 100 %
// are the buttons' own, so they leave none.
void keepSpeedAsCustom();
// Puts loop into slot (a free NamedLoop{} deletes it); slots outside the
// nine are ignored.
void setCurrentLoop(int slot, NamedLoop loop);

// Moves or adds name to the head of the list. Paths compare exactly: file
// names are case-sensitive here.
void enterRecentFile(std::string_view name);

// The first free loop slot of file, or -1 when all are used. A slot that
// keeps a value it could not read is taken only when no other is free.
int firstFreeLoop(const RecentFile &file);
// name cut to LOOP_NAME_LIMIT characters, each line break or other control
// character made a blank: the settings file keeps a name on one line.
std::string loopNameFrom(std::string_view name);

// Runs the Open dialog owned by mainWindow; on a choice, sets
// currentFileName and posts UM_OPEN_CURRENT to mainWindow (no play, errors
// shown).
void chooseFileToOpen(HWND mainWindow);

// True when name (a NUL-terminated text in a buffer of size bytes) names an
// existing regular file (not a folder, a FIFO or a device); it is then replaced by its absolute
// path (false, unchanged, when that does not fit).
bool qualifyExistingPath(char *name, size_t size);

// The text after the last "." of the whole path, or "" when there is none.
std::string fileExtension(std::string_view path);
bool isShortcut(std::string_view path);
uint32_t trackNumberFromName(std::string_view path);
// The Open dialog's starting directory for the current file name ("" for the
// current directory).
std::string initialDirectoryFor(std::string_view currentName);
