// The program's message queue: order, the range filter, waking from other
// threads, timers, and dispatching inside modal loops.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/win/win.h"
#include "tests/support/recording_window.h"

namespace {

// The two numbers are neighbours, so the pair MSG_A, MSG_B works as a low-to-high range for both,
// while a number given twice selects just that one.
constexpr UINT MSG_A = WM_USER + 0x50;
constexpr UINT MSG_B = WM_USER + 0x51;

// MSG_B doubles as the signal that closes a modal box. With no box open the hook does nothing, so
// the other tests can use MSG_B as a plain message.
struct QueueTest : wintest::RecordingWindowTest {
    QueueTest() { shape.title = "queue"; }
    void SetUp() override
    {
        setHook([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == MSG_B)
                if (QWidget *modal = QApplication::activeModalWidget())
                    modal->close();
            return std::nullopt;
        });
        RecordingWindowTest::SetUp();
        // Dispatching can itself add records, so the queue is drained first and the record cleared
        // after it. The tests compare exact counts and need both to start empty.
        wintest::dispatchQueued();
        recorded.clear();
    }
};

// A Qt event that records its delivery.
struct Recorder : QObject {
    int delivered = 0;
    bool event(QEvent *e) override
    {
        // Other event types keep their normal QObject handling and are not counted.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++delivered;
        return true;
    }
};

TEST_F(QueueTest, PeekTakesMessagesInPostOrder)
{
    // Each lParam is ten times its wParam, so the loop below can check both from one expected
    // value.
    PostMessage(window, MSG_A, 1, 10);
    PostMessage(window, MSG_B, 2, 20);
    PostMessage(window, MSG_A, 3, 30);
    EXPECT_EQ(queuedMessageCount(), 3u);

    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(queuedMessageCount(), 3u);
    for (WPARAM expected : {1u, 2u, 3u}) {
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, window);
        EXPECT_EQ(msg.wParam, expected);
        EXPECT_EQ(msg.lParam, static_cast<LPARAM>(expected * 10));
    }
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, RangeFilterTakesOnlyItsRangeAndLeavesQtInputAlone)
{
    Recorder recorder;
    PostMessage(window, MSG_A, 1, 0);
    PostMessage(window, MSG_B, 2, 0);
    PostMessage(window, MSG_A, 3, 0);
    // Qt owns the event once it is posted, so it must come from the heap.
    QCoreApplication::postEvent(&recorder, new QEvent(QEvent::User));

    MSG msg;
    std::vector<WPARAM> taken;
    // Takes 1, steps over the MSG_B in between, takes 3, then ends although MSG_B is still queued.
    while (PeekMessage(&msg, nullptr, MSG_A, MSG_A, PM_REMOVE))
        taken.push_back(msg.wParam);
    EXPECT_EQ(taken, (std::vector<WPARAM>{1, 3}));
    // Nothing of Qt's was delivered during the filtered peeks.
    EXPECT_EQ(recorder.delivered, 0);
    ASSERT_EQ(queuedMessageCount(), 1u);

    // Without a range the peek lets Qt's events through as well: the count goes from 0 to 1 in
    // this one call.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, MSG_B);
    EXPECT_EQ(recorder.delivered, 1);
}

TEST_F(QueueTest, DispatchCallsTheProcedureAndDropsMessagesOfDestroyedWindows)
{
    PostMessage(window, MSG_A, 5, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&msg);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].message, MSG_A);

    HWND other = CreateWindow(CLASS_NAME, "other", WS_CAPTION, 0, 0, 50, 50, nullptr, 0);
    PostMessage(other, MSG_A, 6, 0);
    DestroyWindow(other);
    // Whatever creating and destroying the second window recorded must not count below.
    recorded.clear();
    // The message outlives its window in the queue; it is dropped at dispatch, which returns 0
    // without reaching the procedure.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, MSG_A, MSG_A, PM_REMOVE));
    EXPECT_EQ(DispatchMessage(&msg), 0);
    EXPECT_TRUE(recorded.empty());
}

TEST_F(QueueTest, PostFromAnotherThreadWakesWaitMessage)
{
    std::atomic<bool> stop{false};
    std::thread worker([this] {
        // The delay gives the main thread time to find the queue empty and go to sleep first.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostMessage(window, MSG_A, 42, 0);
    });
    // A watchdog so that a missed wake-up fails instead of hanging.
    std::thread watchdog([this, &stop] {
        // 200 rounds of 50 ms make about ten seconds. Looking at the flag each round keeps the
        // final join short.
        for (int i = 0; i < 200 && !stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!stop)
            PostMessage(window, MSG_B, 0, 0);
    });
    MSG msg;
    // The range takes in MSG_B so that the watchdog's message also ends the loop; the check for
    // MSG_A then fails.
    while (!PeekMessage(&msg, nullptr, MSG_A, MSG_B, PM_REMOVE))
        WaitMessage();
    // Must come before the joins, or the watchdog would run its full time and post.
    stop = true;
    worker.join();
    watchdog.join();
    EXPECT_EQ(msg.message, MSG_A);
    EXPECT_EQ(msg.wParam, 42u);
}

TEST_F(QueueTest, WaitForMessageSleepsUntilAPostInItsRange)
{
    // Ends early on a post from another thread; one outside the range does
    // not end it.
    std::thread worker([this] {
        // MSG_B arrives after about 20 ms and MSG_A after about 50 ms, so a wait ended by the
        // wrong message would be too short.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessage(window, MSG_B, 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostMessage(window, MSG_A, 2, 0);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForMessage(window, MSG_A, MSG_A, 5000));
    auto waited = std::chrono::steady_clock::now() - t0;
    worker.join();
    // The clock starts just after the thread does, hence 45 and not 50. The upper bound lies far
    // below the 5000 ms timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, MSG_A, MSG_A, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);

    // A message already there answers at once; with none it gives up on
    // time.
    EXPECT_TRUE(WaitForMessage(window, MSG_B, MSG_B, 5000));
    // Removes the worker's MSG_B, which would otherwise satisfy the next wait at once.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, MSG_B, MSG_B, PM_REMOVE));
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForMessage(window, MSG_A, MSG_B, 40));
    waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(35));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

TEST_F(QueueTest, TimerPostsOneTickAtATimeUntilKilled)
{
    ASSERT_EQ(SetTimer(window, 7, 5, nullptr), 7u);
    MSG msg;
    while (!PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE))
        WaitMessage();
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.wParam, 7u);
    // Further ticks while one waits do not pile up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    // 60 ms hold about twelve periods of the 5 ms timer, yet only the tick left by the peek above
    // may be queued.
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(queuedMessageCount(), 1u);

    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    // Waits for a fresh tick and leaves it queued, so that KillTimer has one to take away.
    while (!PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE))
        WaitMessage();
    EXPECT_TRUE(KillTimer(window, 7));
    // The waiting tick goes with the timer.
    EXPECT_EQ(queuedMessageCount(), 0u);
    EXPECT_FALSE(KillTimer(window, 7));
}

TEST_F(QueueTest, ModalLoopKeepsDispatchingButLeavesTheQuitMessage)
{
    testing_hooks::catchMessageBoxes(nullptr);
    // Queued before the box opens, so its modal loop meets the quit message and has to leave it
    // for the peek at the end.
    PostQuitMessage(3);
    // Once the box runs: one message before, one from a device thread; the
    // second closes the box.
    QTimer::singleShot(0, [this] {
        // Posted before the thread starts, which fixes the order of the two records checked below.
        PostMessage(window, MSG_A, 1, 0);
        std::thread([this] { PostMessage(window, MSG_B, 2, 0); }).detach();
    });
    // A safety net should the pump not run.
    QTimer::singleShot(5000, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    EXPECT_EQ(MessageBox(window, "text", "caption", MB_OK), IDOK);

    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].message, MSG_A);
    EXPECT_EQ(recorded[1].message, MSG_B);
    // A level above zero shows that the message was dispatched inside a running event loop.
    EXPECT_GT(recorded[0].loopLevel, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(TickCount, TestClockStepsAfterEachReading)
{
    testing_hooks::TestClock clock{1000, 5};
    testing_hooks::useTestClock(&clock);
    EXPECT_EQ(GetTickCount(), 1000u);
    EXPECT_EQ(GetTickCount(), 1005u);
    // The clock is a local variable, so it is detached before the test ends.
    testing_hooks::useTestClock(nullptr);
    const DWORD a = GetTickCount();
    const DWORD b = GetTickCount();
    // Two quick readings may fall in the same millisecond, so equal values pass.
    EXPECT_LE(a, b);
}

} // namespace
