// Every message number and command id of the program, one line each.
#pragma once

#include "platform/core/win_types.h"

// User messages. Other programs use 0x400 to 0x408 (also through
// `lumeta --send`); their numbers are fixed.
constexpr UINT UM_HANDOFF_FILE =
    WM_USER + 0; // wParam name length, lParam block; 0 opened, 1 failed; sent by a second start
constexpr UINT UM_GET_LENGTH = WM_USER + 1;     // -> length in ms, 0 when nothing is open
constexpr UINT UM_SET_POSITION = WM_USER + 2;   // lParam ms (signed); 0 done, 1 refused
constexpr UINT UM_SET_FROM = WM_USER + 3;       // lParam ms (signed); 0 done, 1 refused
constexpr UINT UM_SET_THRU = WM_USER + 4;       // lParam ms (signed); 0 done, 1 refused
constexpr UINT UM_SET_REPEAT = WM_USER + 5;     // wParam 0 off, 1 on; 1 for any other value
constexpr UINT UM_SET_SPEED = WM_USER + 6;      // wParam per cent; 0 done, 1 refused
constexpr UINT UM_GET_POSITION = WM_USER + 7;   // -> position shown in ms, 0 when nothing is open
constexpr UINT UM_RECALL_LOOP = WM_USER + 8;    // wParam loop 1..9; 0 done, 1 no such loop
constexpr UINT UM_OPEN_CURRENT = WM_USER + 200; // lParam lo 1 = play after open, hi 1 = show errors
constexpr UINT UM_WAKE = WM_USER + 201; // wakes the loop so the idle hook runs; posted by play
// Posted by the waveform worker: wParam the scan's generation, lParam the
// slices done, -1 when the file could not be scanned.
constexpr UINT UM_WAVEFORM = WM_USER + 202;

// lParam values of UM_OPEN_CURRENT.
constexpr LPARAM OPEN_PLAY = 0x1;
constexpr LPARAM OPEN_SHOW_ERRORS = 0x10000;

// Commands (WM_COMMAND wParam).
constexpr UINT CMD_OPEN = 1;
constexpr UINT CMD_INFO = 2;
constexpr UINT CMD_EXIT = 3;
constexpr UINT CMD_RECENT_FILE_BASE = 4; // 4..12, entry i is 4 + i
constexpr UINT CMD_PLAY = 17;
constexpr UINT CMD_REWIND = 18;
constexpr UINT CMD_STOP = 19;
constexpr UINT CMD_SPEED_TOGGLE = 20;
constexpr UINT CMD_CUSTOM_SPEED = 21;
constexpr UINT CMD_SPEED_DOWN_SEMITONE = 22;
constexpr UINT CMD_SPEED_DOWN_PERCENT = 23;
constexpr UINT CMD_SPEED_UP_PERCENT = 24;
constexpr UINT CMD_SPEED_UP_SEMITONE = 25;
constexpr UINT CMD_KEEP_PITCH = 26; // toggles KeepPitch; an open wave file changes mode at once
constexpr UINT CMD_FROM_NOW = 33;
constexpr UINT CMD_THRU_NOW = 34;
constexpr UINT CMD_FROM_MINUS_1_SEC = 35;
constexpr UINT CMD_THRU_PLUS_1_SEC = 36;
constexpr UINT CMD_FROM_START = 37;
constexpr UINT CMD_THRU_END = 38;
constexpr UINT CMD_RESET_MARKS = 39;
constexpr UINT CMD_GOTO_FROM = 49;
constexpr UINT CMD_GOTO_BEGINNING = 50;
constexpr UINT CMD_FORWARD = 51;
constexpr UINT CMD_BACK = 52;
constexpr UINT CMD_FORWARD_1_SEC = 53;
constexpr UINT CMD_BACK_1_SEC = 54;
constexpr UINT CMD_REPEAT = 65;
constexpr UINT CMD_VOLUME_UP = 66;
constexpr UINT CMD_VOLUME_DOWN = 67;
constexpr UINT CMD_BALANCE_LEFT = 68;
constexpr UINT CMD_BALANCE_RIGHT = 69;
constexpr UINT CMD_EXTEND_VIEW = 70;
constexpr UINT CMD_USE_SPEED_CONTROL = 71;
constexpr UINT CMD_BUFFER_SIZE = 72;
constexpr UINT CMD_RESUME_VOLUME_SETTING = 73;
constexpr UINT CMD_FONT = 74;
constexpr UINT CMD_SAVE_LOOP = 80;
constexpr UINT CMD_RECALL_LOOP_BASE = 81; // 81..89, loop slot i is 81 + i
constexpr UINT CMD_DELETE_LOOP_BASE = 91; // 91..99, loop slot i is 91 + i
constexpr UINT CMD_ABOUT = 144;
constexpr UINT CMD_ALWAYS_ON_TOP = 0xA000;
constexpr UINT CMD_SYS_STOP = 0xA010;
constexpr UINT CMD_SYS_PLAY_PAUSE = 0xA020;
constexpr UINT CMD_HIDE_MENU = 0xA030;

// Resources.
constexpr int IDI_MAIN = 101;
constexpr int IDR_ACCELERATORS = 106;
constexpr int IDR_MENU = 108;
