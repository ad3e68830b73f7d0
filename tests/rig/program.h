// Runs the program's main window inside a test process: created as start-up
// creates it, driven by sending it messages and pumping the queue, and
// destroyed at the end (which saves the settings like a normal exit).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/testing.h"
#include "platform/win/win.h"

namespace rig {

// Resets every program-wide record, the simulated device and the error slot.
void resetProgramState();

struct Program {
    // Resets state, installs the test clock, runs prepare (which may put a
    // settings file in place: the reset removes the last one), creates the
    // window.
    explicit Program(const std::function<void()> &prepare = {});
    ~Program(); // destroys the window if it still exists

    // Sends UM_OPEN_CURRENT for path with lParam as given.
    intptr_t open(const std::string &path, intptr_t lParam = 0x10000);
    // Dispatches what is queued and runs the idle hook until both are idle.
    void pump();
    // Advances the simulated device's clock in steps, pumping after each.
    void advance(uint32_t ms, uint32_t stepMs = 10);
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    HWND window = nullptr;
    testing_hooks::TestClock clock;
    std::vector<testing_hooks::ShownBox> boxes;
};

// A 16-bit PCM WAV of `seconds` of a sine (or silence with hz 0).
std::vector<uint8_t> makePcmWav(uint32_t rate, uint16_t channels, double seconds,
                                double hz = 440.0);
// Writes bytes to a new file in a private temporary directory; returns its path.
std::string writeTempFile(const std::string &name, const std::vector<uint8_t> &bytes);

} // namespace rig
