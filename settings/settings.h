// The settings file: options, window position, panel font and the
// recent-files list, read once when the main window is created, written
// soon after each change (the frame asks settingsChangedSinceSave and times
// the save) and once more when the window is destroyed (or the session
// ends).
#pragma once

#include <cstdint>
#include <string>

// The [Lumeta] options. All 0 until loadSettings has read them.
struct Settings {
    int16_t posLeft = 0;
    int16_t posTop = 0;
    uint16_t extView = 0;
    uint16_t speedCtrl = 0;
    uint16_t resumeVol = 0;
    uint16_t topmost = 0;
    uint16_t repeat = 0;
    int16_t fontSize = 0;
    int16_t fontWeight = 0;
    int16_t fontItalic = 0;
    int16_t fontCharSet = 0;
    char fontFace[32] = {};
    uint16_t hideMenu = 0;
    uint16_t keepPitch = 0; // stretch in time instead of changing the rate
    // The SoundFont MIDI files play with; empty for the system's default.
    // Only read: the user writes it into the file by hand, and saves keep it.
    std::string soundFont;
    // Where the save goes; empty when the settings directory is unknown.
    std::string writeFile;
    // The settings directory when it is not the user's alone (another
    // user's, or one others may write): nothing is saved there. Empty
    // otherwise.
    std::string refusedFolder;

    bool operator==(const Settings &) const = default;
};

// Read anywhere; written only here (settings.cpp): through the load, and
// through the calls below for what the user changes.
extern Settings settings;

// Turns one of the on/off options (`&Settings::repeat`, `&Settings::topmost`,
// ...) on or off.
void setOption(uint16_t Settings::*option, bool on);
// Turns it the other way; returns what it is now.
bool toggleOption(uint16_t Settings::*option);
// Where the main window was moved to.
void setWindowPosition(int left, int top);
// The panel font the user chose: whole points, weight, italic, character set
// and the face's name (cut at the record's size).
void setPanelFontChoice(int pointSize, int weight, int italic, int charSet, const char *face);

int readSettingInt(const char *section, unsigned keyId, int defaultValue, const char *file);
void readSettingString(const char *section, unsigned keyId, const char *defaultValue, char *buffer,
                       int size, const char *file);
void writeSetting(const char *section, unsigned keyId, const char *value, const char *file);

void loadSettings(int defaultLeft, int defaultTop);
// Writes every option and the whole recent-files list, replacing the file
// at once; false when the file could not be written (a full disk, a folder
// that cannot be written or made), the old file then staying whole. True
// with nothing written while there is nowhere to save.
bool saveSettings();
// True when an option or the recent-files list differs from what the last
// save wrote or tried to write (or the load read): a save that failed is
// tried again at the next change, not over and over. False while there is
// nowhere to save.
bool settingsChangedSinceSave();

// The hexadecimal reading of From, Thru and Volume: leading blanks, an
// optional sign (minus negates modulo 2^32), an optional 0x, hex digits up to
// the first other character; no digits give 0; beyond 32 bits, 0xFFFFFFFF.
uint32_t parseHexSetting(const char *text);
