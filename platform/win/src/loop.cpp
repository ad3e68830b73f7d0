// The program's message queue over Qt's event loop. Device threads post;
// everything else runs on the main thread. Qt's own events are delivered
// when the loop peeks without a filter and while it waits; the queue holds
// only what the program and its devices post.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "platform/win/src/qt_window.h"
#include "platform/core/testing.h"
#include "platform/queue/queue.h"
#include "platform/win/vk.h"

int procedureDepth = 0;

namespace {

// The queue lives with PostMessage in platform/queue; the loop, the modal
// pump and the timers below work on it under its lock.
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

void clearTimerPending(const MSG &m);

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

// Timers: one Qt timer per (window, id). Like the old system's timer
// messages, at most one WM_TIMER per timer waits in the queue.
struct TimerSlot {
    QTimer *timer = nullptr;
    bool pending = false;
};
std::map<std::pair<HWND, UINT>, TimerSlot> timers;
UINT nextTimerId = 0x7F00;

void clearTimerPending(const MSG &m)
{
    if (m.message != WM_TIMER)
        return;
    auto t = timers.find({m.hwnd, static_cast<UINT>(m.wParam)});
    if (t != timers.end())
        t->second.pending = false;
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

UINT SetTimer(HWND hwnd, UINT id, UINT elapseMs, void *)
{
    if (!hwnd)
        id = nextTimerId++;
    if (id == 0)
        return 0;
    TimerSlot &slot = timers[{hwnd, id}];
    if (!slot.timer) {
        slot.timer = new QTimer;
        QObject::connect(slot.timer, &QTimer::timeout, [hwnd, id] {
            auto t = timers.find({hwnd, id});
            if (t == timers.end() || t->second.pending)
                return;
            t->second.pending = true;
            PostMessage(hwnd, WM_TIMER, id, 0);
        });
    }
    slot.timer->start(static_cast<int>(elapseMs == 0 ? 1 : elapseMs));
    return id;
}

BOOL KillTimer(HWND hwnd, UINT id)
{
    auto t = timers.find({hwnd, id});
    if (t == timers.end())
        return FALSE;
    t->second.timer->stop();
    t->second.timer->deleteLater();
    timers.erase(t);
    // A tick that is still waiting would arrive after the timer is gone.
    std::lock_guard lock(queueLock);
    std::erase_if(queue, [hwnd, id](const MSG &m) {
        return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id;
    });
    return TRUE;
}

void killWindowTimers(HWND hwnd)
{
    std::vector<UINT> ids;
    for (const auto &[key, slot] : timers)
        if (key.first == hwnd)
            ids.push_back(key.second);
    for (UINT id : ids)
        KillTimer(hwnd, id);
}

BOOL TranslateAccelerator(HWND hwnd, HACCEL table, const MSG *msg)
{
    if (!table || !msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    const uint32_t mods =
        static_cast<uint32_t>(msg->lParam) & (KEYMOD_SHIFT | KEYMOD_CONTROL | KEYMOD_ALT);
    for (size_t i = 0; i < table->count; ++i) {
        const AcceleratorEntry &e = table->entries[i];
        if (e.key == msg->wParam && e.modifiers == mods) {
            SendMessage(hwnd, WM_COMMAND, e.command, MAKELPARAM(0, 1));
            return TRUE;
        }
    }
    return FALSE;
}
