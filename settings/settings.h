// The settings file: options, window position, panel font and the
// recent-files list, read once when the main window is created and written
// once when it is destroyed (or the session ends).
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
    // Where the save goes; empty when the settings directory is unknown.
    std::string writeFile;
    // The settings directory when it is not the user's alone (another
    // user's, or one others may write): nothing is saved there. Empty
    // otherwise.
    std::string refusedFolder;
};

extern Settings settings;

int readSettingInt(const char *section, unsigned keyId, int defaultValue, const char *file);
void readSettingString(const char *section, unsigned keyId, const char *defaultValue, char *buffer,
                       int size, const char *file);
void writeSetting(const char *section, unsigned keyId, const char *value, const char *file);

void loadSettings(int defaultLeft, int defaultTop);
void saveSettings();

// The hexadecimal reading of From, Thru and Volume: leading blanks, an
// optional sign (minus negates modulo 2^32), an optional 0x, hex digits up to
// the first other character; no digits give 0; beyond 32 bits, 0xFFFFFFFF.
uint32_t parseHexSetting(const char *text);

namespace testing_hooks {
// While not empty, stands for the executable's path when the settings look
// for the file beside the program (the test binary's directory is shared).
void overrideSettingsModulePath(std::string path);
} // namespace testing_hooks
