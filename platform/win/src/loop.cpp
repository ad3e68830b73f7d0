// The message loop over Qt's event loop: peeking, waiting, dispatching,
// and the pump that keeps the queue flowing inside modal loops. Device
// threads post; everything else runs on the main thread. Qt's own events are
// delivered when the loop peeks without a filter and while it waits; the
// queue holds only what the program and its devices post.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "platform/core/testing.h"
#include "platform/queue/queue.h"
#include "platform/win/src/qt_window.h"

int procedureDepth = 0;

namespace {

// The queue lives with PostMessage in platform/queue; the loop and the
// modal pump work on it under its lock.
std::mutex &queueLock = message_queue::lock();
std::deque<MSG> &queue = message_queue::messages();

// Modal loops (message boxes, dialogs, menus run with exec) run a Qt event
// loop of their own. Each post also posts one "pump" event; when it arrives
// inside such a loop it dispatches the queue there, as the modal loops of
// the old system did, so device notifications keep flowing behind a box.
const QEvent::Type PUMP_EVENT = static_cast<QEvent::Type>(QEvent::User + 0x4C);
std::atomic<bool> pumpPending{false};

bool takeFirstNonQuit(MSG *msg);

struct PumpObject : QObject {
    bool event(QEvent *e) override
    {
        if (e->type() != PUMP_EVENT)
            return QObject::event(e);
        pumpPending = false;
        // At loop level 0 the program's own loop is running and takes the
        // messages itself, with its accelerators and idle hook.
        if (QThread::currentThread()->loopLevel() == 0)
            return true;
        // The quit message stays for the program's loop.
        MSG msg;
        while (QThread::currentThread()->loopLevel() > 0 && takeFirstNonQuit(&msg))
            DispatchMessage(&msg);
        return true;
    }
};

PumpObject *pumpObject()
{
    static PumpObject *pump = [] {
        auto *p = new PumpObject;
        if (QCoreApplication *app = QCoreApplication::instance())
            p->moveToThread(app->thread());
        return p;
    }();
    return pump;
}

void wakeLoop()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (!pumpPending.exchange(true))
        QCoreApplication::postEvent(pumpObject(), new QEvent(PUMP_EVENT));
    else if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(app->thread()))
        d->wakeUp();
}

// Posts from any thread wake this loop, or a modal loop's pump.
const bool wakeInstalled = [] {
    message_queue::setWakeHandler(wakeLoop);
    return true;
}();

bool matches(const MSG &m, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (hwnd && m.hwnd != hwnd) {
        const Window *w = liveWindow(m.hwnd);
        if (!w || w->parent != hwnd)
            return false;
    }
    if (filterMin == 0 && filterMax == 0)
        return true;
    return m.message >= filterMin && m.message <= filterMax;
}

bool takeFirstNonQuit(MSG *msg)
{
    std::lock_guard lock(queueLock);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->message == WM_QUIT)
            continue;
        *msg = *it;
        clearTimerPending(*it);
        queue.erase(it);
        return true;
    }
    return false;
}

} // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = liveWindow(hwnd);
    if (!w || !w->proc)
        return 0;
    ++procedureDepth;
    const LRESULT result = w->proc(hwnd, message, wParam, lParam);
    --procedureDepth;
    return result;
}

BOOL PeekMessage(MSG *msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    const bool filtered = filterMin != 0 || filterMax != 0;
    if (!filtered && QCoreApplication::instance()) {
        deleteDestroyedWidgets();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Qt runs deleteLater requests made outside its event handlers only
        // when an event loop returns; this loop never returns, so they run
        // here, between messages, where no handler can be on the stack.
        if (procedureDepth == 0)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::lock_guard lock(queueLock);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!matches(*it, hwnd, filterMin, filterMax))
            continue;
        if (msg)
            *msg = *it;
        if (removeFlags & PM_REMOVE) {
            clearTimerPending(*it);
            queue.erase(it);
        }
        return TRUE;
    }
    return FALSE;
}

void WaitMessage()
{
    {
        std::lock_guard lock(queueLock);
        if (!queue.empty())
            return;
    }
    if (!QCoreApplication::instance())
        return;
    // Returns after at least one Qt event was handled; a post from another
    // thread arrives as such an event (or a wake-up), so nothing is missed
    // between the check above and the wait.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

BOOL WaitForMessage(HWND hwnd, UINT filterMin, UINT filterMax, DWORD timeoutMs)
{
    auto there = [&] {
        for (const MSG &m : queue)
            if (matches(m, hwnd, filterMin, filterMax))
                return true;
        return false;
    };
    const bool testClock = testing_hooks::readTestClock();
    std::unique_lock lock(queueLock);
    if (testClock)
        return there();
    return message_queue::posted().wait_for(lock, std::chrono::milliseconds(timeoutMs), there);
}

BOOL TranslateMessage(const MSG *)
{
    return FALSE;
}

LRESULT DispatchMessage(const MSG *msg)
{
    if (!msg || !liveWindow(msg->hwnd))
        return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL SetMessageQueue(int size)
{
    return size > 0 ? TRUE : FALSE;
}

size_t queuedMessageCount()
{
    std::lock_guard lock(queueLock);
    return queue.size();
}
