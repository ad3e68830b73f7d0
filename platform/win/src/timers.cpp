// Window timers: one Qt timer per (window, id), each tick posted as
// WM_TIMER into the program's queue.
#include <QObject>
#include <QTimer>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/queue/queue.h"
#include "platform/win/src/qt_window.h"

namespace {

// Like the old system's timer messages, at most one WM_TIMER per timer
// waits in the queue.
struct TimerSlot {
    QTimer *timer = nullptr;
    bool pending = false;
};
std::map<std::pair<HWND, UINT>, TimerSlot> timers;
UINT nextTimerId = 0x7F00;

} // namespace

void clearTimerPending(const MSG &m)
{
    if (m.message != WM_TIMER)
        return;
    auto t = timers.find({m.hwnd, static_cast<UINT>(m.wParam)});
    if (t != timers.end())
        t->second.pending = false;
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
    std::lock_guard lock(message_queue::lock());
    std::erase_if(message_queue::messages(), [hwnd, id](const MSG &m) {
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
