// The message loop: every message passes the main window's accelerators;
// an empty queue gives the streaming pipeline its idle moment, and the loop
// sleeps only when that found nothing to do.
#include "app/frame.h"
#include "engine/stream.h"

// Weak so that the frame links before the streaming pipeline is built in;
// a missing pipeline simply never has idle work.
bool streamIdle() __attribute__((weak));

namespace
{
IdleHook idleHook = nullptr;

bool runIdleHook()
{
    if (idleHook)
        return idleHook();
    return streamIdle ? streamIdle() : false;
}
} // namespace

void setIdleHook(IdleHook hook)
{
    idleHook = hook;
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
        WaitMessage();
    }
    routeKeysThroughAccelerators(nullptr, nullptr);
    return static_cast<int>(msg.wParam);
}
