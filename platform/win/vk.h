// Virtual-key codes and the modifier bits that key messages carry in lParam.
#pragma once

#include <cstdint>

constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_CLEAR = 0x0C;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21; // Page Up
constexpr uint32_t VK_NEXT = 0x22;  // Page Down
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_F7 = 0x76;
constexpr uint32_t VK_F9 = 0x78;
constexpr uint32_t VK_F10 = 0x79;
// The keyboard's media keys, where the desktop leaves them to the window
// with the focus.
constexpr uint32_t VK_MEDIA_STOP = 0xB2;
constexpr uint32_t VK_MEDIA_PLAY_PAUSE = 0xB3;
// Letters and digits are their upper-case ASCII codes ('B', 'O', ...).

// Modifier bits of a key message's lParam.
constexpr uint32_t KEYMOD_SHIFT = 0x1;
constexpr uint32_t KEYMOD_CONTROL = 0x2;
constexpr uint32_t KEYMOD_ALT = 0x4;
