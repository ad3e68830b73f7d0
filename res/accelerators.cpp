// Accelerator table 106: the panel's keys, whichever control has the focus.
#include <iterator>

#include "platform/win/vk.h"
#include "platform/win/win.h"
#include "res/messages.h"

namespace {

// Maps key presses to command ids for the panel. LoadAccelerators hands out a pointer to one
// constant table, which TranslateAccelerator then searches for a key. Nothing is allocated, so the
// handle stays valid for the whole run and is not freed.
constexpr uint32_t CTRL = KEYMOD_CONTROL;
constexpr uint32_t SHIFT = KEYMOD_SHIFT;
constexpr uint32_t ALT = KEYMOD_ALT;

// Modifiers must match exactly, so F10 alone, with Ctrl and with Shift are three separate
// commands. No key and modifier pair occurs twice; keep it so, or one command would be ambiguous.
// Digits count from 1 but loop slots from 0: Ctrl+3 gives 81 + 2 = 83.
constexpr AcceleratorEntry KEYS[] = {
    {'1', CTRL, CMD_RECALL_LOOP_BASE + 0},
    {'2', CTRL, CMD_RECALL_LOOP_BASE + 1},
    {'3', CTRL, CMD_RECALL_LOOP_BASE + 2},
    {'4', CTRL, CMD_RECALL_LOOP_BASE + 3},
    {'5', CTRL, CMD_RECALL_LOOP_BASE + 4},
    {'6', CTRL, CMD_RECALL_LOOP_BASE + 5},
    {'7', CTRL, CMD_RECALL_LOOP_BASE + 6},
    {'8', CTRL, CMD_RECALL_LOOP_BASE + 7},
    {'9', CTRL, CMD_RECALL_LOOP_BASE + 8},
    {'B', CTRL | ALT | SHIFT, CMD_BUFFER_SIZE},
    {'D', CTRL, CMD_VOLUME_DOWN},
    {'L', CTRL, CMD_BALANCE_LEFT},
    {'O', CTRL, CMD_OPEN},
    {'R', CTRL, CMD_BALANCE_RIGHT},
    {'S', CTRL, CMD_SAVE_LOOP},
    {'U', CTRL, CMD_VOLUME_UP},
    {VK_BACK, 0, CMD_SPEED_TOGGLE},
    {VK_CLEAR, CTRL, CMD_RESET_MARKS},
    {VK_F10, 0, CMD_THRU_NOW},
    {VK_F10, CTRL, CMD_THRU_END},
    {VK_F10, SHIFT, CMD_THRU_PLUS_1_SEC},
    {VK_F7, 0, CMD_REWIND},
    {VK_F9, 0, CMD_FROM_NOW},
    {VK_F9, CTRL, CMD_FROM_START},
    {VK_F9, SHIFT, CMD_FROM_MINUS_1_SEC},
    {VK_HOME, 0, CMD_REWIND},
    {VK_HOME, CTRL, CMD_GOTO_BEGINNING},
    {VK_NEXT, 0, CMD_FORWARD},
    {VK_NEXT, CTRL, CMD_FORWARD_1_SEC},
    {VK_PRIOR, 0, CMD_BACK},
    {VK_PRIOR, CTRL, CMD_BACK_1_SEC},
    {VK_SPACE, 0, CMD_PLAY},
    // The media keys, when the desktop passes them to the window rather
    // than to the media controls.
    {VK_MEDIA_PLAY_PAUSE, 0, CMD_PLAY},
    {VK_MEDIA_STOP, 0, CMD_STOP},
};

constexpr AcceleratorTable TABLE{KEYS, std::size(KEYS)};

} // namespace

HACCEL LoadAccelerators(int resourceId)
{
    // Any other id gives null, not an empty table.
    return resourceId == IDR_ACCELERATORS ? &TABLE : nullptr;
}
