// Hooks that tests use to observe or steer the platform layer. Nothing in the
// program's own code calls these.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/win_types.h"

struct OPENFILENAME; // platform/win/dialogs.h
struct CHOOSEFONT;   // platform/win/dialogs.h
struct Menu;         // platform/win/win.h
using HMENU = Menu *;
struct DeviceContext; // platform/win/gdi.h
using HDC = DeviceContext *;
class QImage;

// Each hook is defined by the service it steers.
namespace testing_hooks {

struct ShownBox {
    std::string text;
    std::string caption;
};

// While set, MessageBox records the box here and returns IDOK instead of
// showing a dialog.
void catchMessageBoxes(std::vector<ShownBox> *sink);

// Replaces the clock behind GetTickCount. autoStepMs is added after every
// reading, so a loop that polls the clock sees time pass (the simulated
// device's virtual clock uses the same source). nullptr restores the
// monotonic clock. While the clock is in use, the program's threads read it:
// the test changes it only through the calls below, which hold its lock.
struct TestClock {
    uint32_t nowMs = 0;
    uint32_t autoStepMs = 0;
};
void useTestClock(TestClock *clock);
// Whether a test clock is in use; if so, *nowMs (when not null) is its time.
// Reading it does not step it.
bool readTestClock(uint32_t *nowMs = nullptr);
// Moves the test clock on by ms; false, and nothing moves, without one.
bool advanceTestClock(uint32_t ms);
// Sets the test clock's step after every reading; false without one.
bool setTestClockStep(uint32_t ms);

// While set, GetOpenFileName calls this instead of showing a dialog.
using OpenFileHook = bool (*)(OPENFILENAME *ofn);
void interceptOpenFileDialog(OpenFileHook hook);

// While set, ChooseFont calls this instead of showing Qt's font dialog.
using ChooseFontHook = bool (*)(CHOOSEFONT *cf);
void interceptChooseFontDialog(ChooseFontHook hook);

// While set, TrackPopupMenu hands the menu to this instead of showing it:
// the menu's handle, its title, the screen point, and the owner. The hook
// may post a choice itself.
struct TrackedPopup {
    HMENU menu = nullptr;
    std::string title;
    POINT at{};
    HWND owner = nullptr;
};
void interceptPopupMenus(std::vector<TrackedPopup> *sink);

// One InvalidateRect call: the window, and the rectangle asked for (the
// whole client area when `whole`).
struct Invalidation {
    HWND window = nullptr;
    RECT rect{};
    bool whole = false;
};
// While set, every InvalidateRect is also recorded here.
void recordInvalidations(std::vector<Invalidation> *sink);

// While height is above 0, every font measures as this (GetTextMetrics),
// so a layout can be checked in exact units whatever fonts are installed.
void forceTextMetrics(int height, int aveCharWidth, int externalLeading);
// While above 0, GetDeviceCaps(LOGPIXELSY) answers this.
void forceLogPixelsY(int dotsPerInch);

// Paints the window's client area into image (resized to it, magenta where
// nothing is painted) as its paint event would paint it on the screen, with
// or without its child controls.
void renderClient(HWND window, QImage *image, bool withChildren);
// A device context that draws into image, as BeginPaint's draws into a
// window; release it before the image goes.
HDC createImageDC(QImage *image);
void releaseImageDC(HDC dc);

// While set, every dialog that DialogBox runs calls this from inside its
// modal loop, once WM_INITDIALOG has run and the dialog is shown, with the
// dialog's handle: the test acts there as a user would (SetDlgItemText,
// the buttons' clicks, WM_COMMAND). A dialog that the hook leaves open is
// then cancelled as the Escape key cancels it, so no test waits on it.
using DialogShownHook = std::function<void(HWND dialog)>;
void onDialogShown(DialogShownHook hook);

// While on, the wave output behaves as if the time-stretch module were not
// installed: no device can keep the pitch.
void switchOffStretching(bool off);

// ---- The program's own (engine/, app/, settings/) ----

// While set, the waveform scan's worker calls this on its own thread each
// time the scan has more slices, with the flag that cancels the scan.
// nullptr takes it away; it may be set or taken away while a scan runs.
using WaveformScanHook = void (*)(const std::atomic<bool> &cancel);
void hookWaveformScan(WaveformScanHook hook);

// Replaces what the message loop calls on an empty queue (the streaming
// pipeline's refill; true when it did some work); nullptr puts the
// pipeline's back. Main thread only.
using IdleHook = bool (*)();
void setIdleHook(IdleHook hook);

// While not empty, stands for the executable's path when the settings look
// for the file beside the program (the test binary's directory is shared).
void overrideSettingsModulePath(std::string path);

} // namespace testing_hooks

namespace wave {
// Replaces the running wave backend by the named one (tests that need a
// real server next to the simulated device). False, and nothing changes,
// when a device is open or the backend cannot run.
bool selectBackend(const char *name);
} // namespace wave
