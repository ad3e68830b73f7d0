// The program-wide message queue and clock: what device threads and the
// instance socket need to reach the main window, without the window services
// themselves. PostMessage may be called from any thread; the window services
// (platform/win) take the messages out on the main thread and dispatch them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/core/win_types.h"

// Appends to the program's queue and wakes the loop. Thread-safe.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Monotonic milliseconds. Tests may replace the clock
// (testing_hooks::useTestClock).
DWORD GetTickCount();

namespace message_queue {

// The queue itself, for the window services that take from it; hold lock()
// while reading or changing messages().
std::mutex &lock();
std::deque<MSG> &messages();

// Notified after every post, for a wait on the main thread that looks only
// at the program's queue (WaitForMessage); wait on it with lock() held.
std::condition_variable &posted();

// Called after every post, on the posting thread, to wake the main loop. The
// window services install it; until then a post only queues.
using WakeHandler = void (*)();
void setWakeHandler(WakeHandler wake);

} // namespace message_queue
