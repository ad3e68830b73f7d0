// The message loop: every message passes the main window's accelerators;
// an empty queue gives the streaming pipeline its idle moment, and the loop
// sleeps only when that found nothing to do.
#include "app/frame.h"
#include "engine/stream.h"
#include "platform/core/testing.h"

namespace {
// The streaming pipeline refills its buffers here, outside the notices.
testing_hooks::IdleHook idleHook = streamIdle;

bool runIdleHook()
{
    return idleHook ? idleHook() : false;
}
} // namespace

void testing_hooks::setIdleHook(IdleHook hook)
{
    idleHook = hook ? hook : streamIdle;
}

int runMessageLoop(HWND mainWindow, HACCEL accelerators)
{
    // Keys reach the accelerators as Qt delivers them, before any widget.
    routeKeysThroughAccelerators(mainWindow, accelerators);
    MSG msg;
    for (;;) {
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            if (!TranslateAccelerator(mainWindow, accelerators, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            continue;
        }
        if (runIdleHook())
            continue;
        publishDesktopState();
        noteSettingsChanges();
        WaitMessage();
    }
    routeKeysThroughAccelerators(nullptr, nullptr);
    return static_cast<int>(msg.wParam);
}
