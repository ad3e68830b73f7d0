/*
 * Runs the wave engine against the simulated device without the program's real main loop. One
 * hidden window passes finished-buffer and MCI notices to the engine, while the helpers step the
 * device clock, dispatch those notices and then call the idle hook. The engine's state lives in
 * globals that outlast a test, so set-up empties the message queue and resets them, and teardown
 * closes the media and frees what the engine still holds.
 */
#include "tests/engine/engine_fixture.h"

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/mci.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/status.h"

namespace enginetest {
namespace {
LRESULT testWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == MM_WOM_DONE)
        return onWaveDone(static_cast<HWAVEOUT>(wParam), reinterpret_cast<WAVEHDR *>(lParam));
    if (message == MM_MCINOTIFY)
        return onMciNotify(wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

HWND testWindow()
{
    // Created on the first call and shared by later tests, so messages left in its queue would
    // reach the next test.
    static HWND window = [] {
        WNDCLASS wc;
        wc.lpfnWndProc = testWindowProc;
        wc.lpszClassName = "LumetaEngineTest";
        RegisterClass(&wc);
        return CreateWindow("LumetaEngineTest", "engine test", 0, 0, 0, 100, 100, nullptr, 0);
    }();
    return window;
}

void dropQueuedMessages()
{
    MSG msg;
    while (PeekMessage(&msg, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) {
    }
    while (PeekMessage(&msg, nullptr, UM_WAKE, UM_WAKE, PM_REMOVE)) {
    }
    while (PeekMessage(&msg, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) {
    }
    while (PeekMessage(&msg, nullptr, UM_WAVEFORM, UM_WAVEFORM, PM_REMOVE)) {
    }
}
} // namespace

void resetEngineState()
{
    player = PlayerState{};
    stream = StreamState{};
    waveDevice = WaveDevice{};
    waveFile = WaveFile{};
    mciDevice = MciDevice{};
    mediaInfo = MediaInfo{};
    volumeState = VolumeState{};
    pendingError = PendingError{};
    recentFiles = {};
    settings.speedCtrl = 1;
    settings.repeat = 0;
    settings.resumeVol = 0;
    setInMenuLoop(false);
    setSeekTracking(false);
    allowMessageBoxes(false);
    attachEngine(testWindow(), 4);
}

bool openWave(const std::string &path)
{
    // A file that opens as another kind than Wave also gives false.
    if (!setCurrentFileName(path))
        return false;
    const bool ok = openMedia();
    flushError(false);
    return ok && player.state == PlayState::Stopped && player.kind == MediaKind::Wave;
}

void pumpWaveDone()
{
    MSG msg;
    while (PeekMessage(&msg, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE))
        DispatchMessage(&msg);
    // Wake messages are discarded undispatched; runIdle does the idle work instead.
    while (PeekMessage(&msg, nullptr, UM_WAKE, UM_WAKE, PM_REMOVE)) {
    }
}

int runIdle(int limit)
{
    int worked = 0;
    while (worked < limit && streamIdle())
        ++worked;
    return worked;
}

void advance(uint32_t ms, uint32_t stepMs)
{
    // Whole steps only: advance(120) with 50 ms steps moves the clock 150 ms. stepMs must be above
    // 0.
    for (uint32_t done = 0; done < ms; done += stepMs) {
        sim::advance(stepMs);
        pumpWaveDone();
        runIdle();
    }
}

void playOut(uint32_t maxMs)
{
    for (uint32_t done = 0; done < maxMs && player.state == PlayState::Playing; done += 50)
        advance(50);
}

size_t openCount()
{
    return sim::opens().size();
}

void EngineTest::SetUp()
{
    testing_hooks::useTestClock(&clock);
    sim::reset();
    dropQueuedMessages();
    resetEngineState();
}

void EngineTest::TearDown()
{
    // Injected faults go first, so that closing does not run into them.
    sim::faults() = sim::Faults{};
    closeMedia();
    flushError(false);
    pumpWaveDone();
    // resetEngineState overwrites stream without freeing its records, so they are deleted here,
    // after the pending notices have been delivered.
    for (BufferSlot &s : stream.bufferSlots) {
        delete s.record;
        s.record = nullptr;
    }
    dropQueuedMessages();
    testing_hooks::catchMessageBoxes(nullptr);
    testing_hooks::useTestClock(nullptr);
}

} // namespace enginetest
