// A harness for the wave engine on the simulated device: a main window that
// hands finished buffers to the engine, a test clock, and helpers that move
// the clock and run the message loop's work the way the program does.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/wave/waveout.h"
#include "rig/wav.h"

namespace enginetest {

// Puts every record the engine uses back to its start-up state.
void resetEngineState();
// Opens a wave file through the program's own open sequence (speed control
// on); true when it is open and stopped.
bool openWave(const std::string &path);
// Delivers the queued buffer-done notices to the main window.
void pumpWaveDone();
// Calls the idle hook until it reports no work; returns how many calls did
// work (at most limit).
int runIdle(int limit = 100);
// Moves the device clock on by ms in steps of stepMs, delivering notices and
// idle work after each step, as the message loop would.
void advance(uint32_t ms, uint32_t stepMs = 50);
// Advances until playback is no longer playing or maxMs have passed.
void playOut(uint32_t maxMs = 60000);

// The number of device opens recorded by the simulated device.
size_t openCount();

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    testing_hooks::TestClock clock;
};

} // namespace enginetest
