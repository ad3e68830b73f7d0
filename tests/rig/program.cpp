/*
 * Hosts the main window inside the test process and feeds it messages, simulated time and files.
 * The constructor clears the program's global state, installs the test hooks and then creates the
 * window; open, send and advance each act on it and finish with pump, so follow-up messages and
 * stream work are handled before a test looks at the result. That state, the message queue and the
 * hooks are shared by the whole process, so Program objects must live one after another. The
 * remaining functions make WAV input and put it on disk.
 */
#include "rig/program.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/mci.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/files/profile.h"
#include "platform/wave/waveout_sim.h"
#include "res/messages.h"
#include "rig/files.h"
#include "rig/wav.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/paint.h"
#include "ui/status.h"

namespace rig {

void resetProgramState()
{
    // Each test starts as a first run: no settings file from an earlier test.
    const std::string ini = GetWindowsDirectory() + "/Lumeta.ini";
    WritePrivateProfileString(nullptr, nullptr, nullptr, ini.c_str());
    std::remove(ini.c_str());
    // Each record is replaced by a default-constructed one, so a new program-wide record needs its
    // own line here or its values carry over into the next test.
    app = AppState{};
    autosave = Autosave{};
    player = PlayerState{};
    engineFrame = EngineFrame{};
    playerDisplay = PlayerDisplay{};
    pendingError = PendingError{};
    settings = Settings{};
    recentFiles = {};
    mediaInfo = MediaInfo{};
    waveDevice = WaveDevice{};
    waveFile = WaveFile{};
    stream = StreamState{};
    mciDevice = MciDevice{};
    volumeState = VolumeState{};
    sim::reset();
}

Program::Program(const std::function<void()> &prepare)
{
    resetProgramState();
    // The hooks get pointers to members of this object. They are installed before prepare and the
    // window creation, so boxes shown by either are already caught.
    testing_hooks::useTestClock(&clock);
    testing_hooks::catchMessageBoxes(&boxes);
    if (prepare)
        prepare();
    // The window class outlives each Program, so it is registered once per process, while its
    // background brush is set anew every time.
    static bool registered = false;
    if (!registered) {
        WNDCLASS wc;
        wc.lpfnWndProc = MainWindowProc;
        wc.iconId = IDI_MAIN;
        wc.lpszClassName = "Lumeta";
        RegisterClass(&wc);
        registered = true;
    }
    // As start-up does; the last window's end deleted the brush.
    createPanelBrush();
    SetClassBackground("Lumeta", panelBrush);
    window = CreateWindow("Lumeta", "Lumeta", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, 0);
    pump();
}

Program::~Program()
{
    if (window && IsWindow(window))
        DestroyWindow(window);
    // Drop what the destruction posted (WM_QUIT and late device notices).
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    // Unhooked after the window is gone, because its destruction may still use the clock or show a
    // box; the pointers must not outlast the members.
    testing_hooks::catchMessageBoxes(nullptr);
    testing_hooks::useTestClock(nullptr);
}

intptr_t Program::open(const std::string &path, intptr_t lParam)
{
    setCurrentFileName(path);
    // The message carries no path, so the current file name has to be set first.
    const intptr_t r = SendMessage(window, UM_OPEN_CURRENT, 0, lParam);
    pump();
    return r;
}

void Program::pump()
{
    // Queued messages come before stream work, which runs when the queue is empty and may queue
    // more. The limit counts messages and idle rounds together, so a stream that never goes idle
    // cannot hang the test.
    for (int guard = 0; guard < 10000; ++guard) {
        MSG msg;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;
            DispatchMessage(&msg);
            continue;
        }
        if (!streamIdle())
            return;
    }
}

void Program::advance(uint32_t ms, uint32_t stepMs)
{
    // Whole steps are taken, so the time is rounded up: 25 ms in steps of 10 advances 30 ms.
    // stepMs must be above zero for the loop to end.
    for (uint32_t done = 0; done < ms; done += stepMs) {
        sim::advance(stepMs);
        pump();
    }
}

LRESULT Program::send(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT r = SendMessage(window, message, wParam, lParam);
    pump();
    return r;
}

std::vector<uint8_t> makePcmWav(uint32_t rate, uint16_t channels, double seconds, double hz)
{
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(frames) * channels * 2);
    for (uint32_t f = 0; f < frames; ++f) {
        const double v = hz > 0 ? std::sin(2 * M_PI * hz * f / rate) * 12000.0 : 0.0;
        // Going through int16_t keeps the two's complement bits, and the bytes go out low first:
        // -2 becomes FE FF.
        const auto sample = static_cast<uint16_t>(static_cast<int16_t>(v));
        for (uint16_t c = 0; c < channels; ++c) {
            data.push_back(static_cast<uint8_t>(sample));
            data.push_back(static_cast<uint8_t>(sample >> 8));
        }
    }
    return buildWav(pcm16(rate, channels), data);
}

std::string writeTempFile(const std::string &name, const std::vector<uint8_t> &bytes)
{
    const std::string dir = makeTempDir();
    if (dir.empty())
        std::abort();
    const std::string path = dir + "/" + name;
    writeFile(path, bytes);
    return path;
}

} // namespace rig
