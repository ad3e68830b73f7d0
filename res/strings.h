// String resource ids.
#pragma once

constexpr unsigned IDS_NO_RESOURCES = 1;
constexpr unsigned IDS_STARTUP_FAILED = 2;
constexpr unsigned IDS_CANNOT_PLAY = 3;
constexpr unsigned IDS_NO_SHORTCUTS = 4;
constexpr unsigned IDS_NOT_RELEASED = 5;
constexpr unsigned IDS_DEVICE_OPEN_ERROR = 6;
constexpr unsigned IDS_WAV_READ_ERROR = 7;
constexpr unsigned IDS_DEVICE_ERROR = 8;
constexpr unsigned IDS_DEVICE_TIMEOUT = 9;
constexpr unsigned IDS_ENTER_NUMBER = 10;
constexpr unsigned IDS_ENTER_PERCENT = 11;
constexpr unsigned IDS_IMPOSSIBLE = 12;
constexpr unsigned IDS_ABSURD = 13;
constexpr unsigned IDS_WAVE_OUTPUT_ERROR = 14;
constexpr unsigned IDS_LOOPS_FULL = 15;
constexpr unsigned IDS_SETTINGS_NOT_SAVED = 16; // "%s": the settings folder
// Names the folder in place of its %s.
constexpr unsigned IDS_SETTINGS_FOLDER_REFUSED = 17;
// Follows the device's text when no SoundFont was found; "%s": the settings
// file.
constexpr unsigned IDS_SOUNDFONT_SETTING = 18;
constexpr unsigned IDS_OPEN_FILTER = 20;
// Settings key names.
constexpr unsigned IDS_KEY_POS_LEFT = 21;
constexpr unsigned IDS_KEY_POS_TOP = 22;
constexpr unsigned IDS_KEY_EXT_VIEW = 23;
constexpr unsigned IDS_KEY_SPEED_CTRL = 24;
constexpr unsigned IDS_KEY_RESUME_VOL = 25;
constexpr unsigned IDS_KEY_TOPMOST = 26;
constexpr unsigned IDS_KEY_REPEAT = 27;
constexpr unsigned IDS_KEY_FONT_SIZE = 28;
constexpr unsigned IDS_KEY_FONT_WEIGHT = 29;
constexpr unsigned IDS_KEY_FONT_ITALIC = 30;
constexpr unsigned IDS_KEY_FONT_CHARSET = 31;
constexpr unsigned IDS_KEY_FONT_FACE = 35;
constexpr unsigned IDS_KEY_PATH = 36;
constexpr unsigned IDS_KEY_FROM = 40;
constexpr unsigned IDS_KEY_THRU = 41;
constexpr unsigned IDS_KEY_VOLUME = 42;
constexpr unsigned IDS_KEY_SPEED = 43;
constexpr unsigned IDS_KEY_OTHER = 44;
constexpr unsigned IDS_KEY_HIDE_MENU = 45;
constexpr unsigned IDS_KEY_KEEP_PITCH = 46;
constexpr unsigned IDS_KEY_SOUNDFONT = 47; // read only: the user names it by hand
// Loop1..Loop9 at this base + 1..9 (between the format tags' ids).
constexpr unsigned IDS_KEY_LOOP_BASE = 70;
// Display names of WAVE format tags live at this base + tag.
constexpr unsigned IDS_FORMAT_TAG_BASE = 32;
