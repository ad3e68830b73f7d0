// The message queue's storage, the post that wakes the loop, and the clock
// behind GetTickCount with its test replacement.
#include "platform/queue/queue.h"

#include <atomic>
#include <chrono>

#include "platform/core/testing.h"

namespace {

// Posting threads append stamped messages to one deque under its mutex, then release it before
// signalling and calling the wake handler, which may therefore lock the queue itself. Stamps come
// from the steady clock unless a test clock is installed. The clock mutex is taken inside the
// queue mutex, so never post while holding it.
std::mutex queueLock;
std::deque<MSG> queue;
std::condition_variable postedSignal;
std::atomic<message_queue::WakeHandler> wakeHandler{nullptr};

std::mutex clockLock;
testing_hooks::TestClock *testClock = nullptr;

} // namespace

namespace message_queue {

std::mutex &lock()
{
    return queueLock;
}

std::deque<MSG> &messages()
{
    return queue;
}

std::condition_variable &posted()
{
    return postedSignal;
}

void setWakeHandler(WakeHandler wake)
{
    wakeHandler = wake;
}

} // namespace message_queue

namespace testing_hooks {
// The clock is borrowed and must outlive its use here; null brings back the steady clock.
void useTestClock(TestClock *clock)
{
    std::lock_guard lock(clockLock);
    testClock = clock;
}

// Peeks without stepping the clock.
bool readTestClock(uint32_t *nowMs)
{
    std::lock_guard lock(clockLock);
    if (testClock && nowMs)
        *nowMs = testClock->nowMs;
    return testClock != nullptr;
}

bool advanceTestClock(uint32_t ms)
{
    std::lock_guard lock(clockLock);
    if (testClock)
        testClock->nowMs += ms;
    return testClock != nullptr;
}

bool setTestClockStep(uint32_t ms)
{
    std::lock_guard lock(clockLock);
    if (testClock)
        testClock->autoStepMs = ms;
    return testClock != nullptr;
}
} // namespace testing_hooks

DWORD GetTickCount()
{
    {
        std::lock_guard lock(clockLock);
        if (testClock) {
            const DWORD now = testClock->nowMs;
            // Stepping follows the reading: at 100 with a step of 5, calls return 100, then 105.
            testClock->nowMs += testClock->autoStepMs;
            return now;
        }
    }
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard lock(queueLock);
        queue.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount()});
    }
    postedSignal.notify_all();
    // Loaded once, so the pointer tested is the one called.
    if (message_queue::WakeHandler wake = wakeHandler.load())
        wake();
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    // Joins the back of the queue, behind messages already posted.
    PostMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}
