// What the benchmarks that run the program inside their own process share:
// the private directories and platform they run on, the program's own loop
// turned to a deadline on the wall clock, and the panel's controls by name.
#pragma once

#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/frame.h"
#include "bench/bench_common.h"
#include "engine/stream.h"
#include "ui/panel.h"

namespace bench {

struct ControlName {
    int id;
    const char *name;
};

inline constexpr ControlName CONTROL_NAMES[] = {
    {IDC_LENGTH_VALUE, "Length label"},
    {IDC_NOW_VALUE, "Now label"},
    {IDC_FROM_VALUE, "From label"},
    {IDC_THRU_VALUE, "Thru label"},
    {IDC_RESET_BUTTON, "Reset button"},
    {IDC_FROM_BAR, "From bar"},
    {IDC_THRU_BAR, "Thru bar"},
    {IDC_FROM_NOW_BUTTON, "From now button"},
    {IDC_THRU_NOW_BUTTON, "Thru now button"},
    {IDC_SEEK_BAR, "seek bar"},
    {IDC_AUTO_REPEAT_BUTTON, "Auto Repeat box"},
    {IDC_REWIND_BUTTON, "Rewind button"},
    {IDC_PLAY_BUTTON, "Play button"},
    {IDC_STOP_BUTTON, "Stop button"},
    {IDC_VOLUME_BAR, "volume bar"},
    {IDC_BALANCE_BAR, "balance bar"},
    {IDC_SPEED_50_BUTTON, "50% button"},
    {IDC_SPEED_NORMAL_BUTTON, "normal button"},
    {IDC_SPEED_OTHER_BUTTON, "other button"},
};

// The control's name, or null for an id that is no panel control.
inline const char *controlName(int id)
{
    for (const ControlName &c : CONTROL_NAMES)
        if (c.id == id)
            return c.name;
    return nullptr;
}

inline double usSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

inline Clock::time_point after(double seconds)
{
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The offscreen platform unless one is set, the simulated device (no sound
// server, and the buffers it is given can be counted), and private runtime
// and settings directories. Returns the directory to remove at the end, or
// an empty string when none could be made. Before the QApplication.
inline std::string prepareInProcess()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LUMETA_AUDIO", "sim", 1);
    const std::string home = makeTempDir("lumeta-bench");
    const std::string runtime = home + "/runtime";
    const std::string config = home + "/config";
    if (home.empty() || !makeDirs(runtime) || !makeDirs(config))
        return {};
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    return home;
}

// One turn of the program's message loop: a message through the
// accelerators, else the idle hook, else the wait (until the deadline at
// the latest). `noted` runs after each message and each idle pass.
inline void loopStep(Clock::time_point deadline, void (*noted)() = nullptr)
{
    // Precise, since a coarse timer may fire a little early and leave the
    // wait without a wake.
    static QTimer *wake = [] {
        auto *t = new QTimer;
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        return t;
    }();
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT &&
            !TranslateAccelerator(panelWindow.window, app.accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        if (noted)
            noted();
        return;
    }
    const bool busy = streamIdle();
    if (noted)
        noted();
    if (busy)
        return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0)
        return;
    wake->start(static_cast<int>(left) + 1);
    WaitMessage();
    wake->stop();
}

inline void runFor(double seconds, void (*noted)() = nullptr)
{
    const auto end = after(seconds);
    while (Clock::now() < end)
        loopStep(end, noted);
}

} // namespace bench
