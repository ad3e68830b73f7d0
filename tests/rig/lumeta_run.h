// The real `lumeta` process in its own runtime and settings directories,
// started on a file, asked questions with `lumeta --send`, and ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/win_types.h"
#include "rig/process.h"
#include "rig/pulse.h"

namespace rig {

// The program built beside the tests; LUMETA_BIN overrides it.
std::string lumetaBinary();

struct LumetaRun {
    std::string dir;
    std::string runtimeDir;
    std::string configDir;
    std::string audio = "pulse";
    std::string qpa = "offscreen"; // or "xcb" with display set
    std::string display;
    // The session bus the program may offer its media controls on; none
    // when empty (not the tester's own session bus).
    std::string sessionBus;
    pid_t pid = -1;

    std::string settingsPath() const { return configDir + "/lumeta/Lumeta.ini"; }
};

// Makes the run's private directories.
bool prepareRun(LumetaRun &run);
// The environment the run's processes get; server may be null.
EnvOverrides runEnv(const LumetaRun &run, const PulseServer *server);
// The settings a run starts with: Auto Repeat as given, and one remembered
// file with its marks (ms) and speed (%), at full volume, and Keep Pitch as
// given.
void writeSettings(const LumetaRun &run, bool repeat, const std::string &file = {},
                   uint32_t fromMs = 0, uint32_t thruMs = 0, unsigned speed = 100,
                   bool keepPitch = false);
pid_t startLumeta(LumetaRun &run, const PulseServer *server, const std::string &file);
// `lumeta --send NAME [VALUE]` against the run; its printed answer, or
// nullopt when no instance answered.
std::optional<std::string> sendToLumeta(const LumetaRun &run, const PulseServer *server,
                                        const std::string &name, const std::string &value = {});
// Polls until the instance answers get-length; false after timeoutMs.
bool waitForInstance(const LumetaRun &run, const PulseServer *server, int timeoutMs);
// Presses Play/Pause of the run's instance from outside, as another program
// may; false when no instance answers.
bool postPlayPause(const LumetaRun &run);
// Sends one control message to the run's instance from this process, as a
// script's `lumeta --send` does but without starting a process, so the
// moment of the answer is known to within the socket's round trip; the
// answer, or nullopt when no instance answered.
std::optional<int32_t> askLumeta(const LumetaRun &run, UINT message, uint32_t wParam = 0,
                                 int32_t lParam = 0);
// Ends the program and removes the run's directories (kept when
// LUMETA_E2E_KEEP is set, to look at its logs).
void finishRun(LumetaRun &run);

} // namespace rig
