// The message loop: messages first, then the idle hook, and a wait only when
// the hook had nothing to do.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "app/frame.h"
#include "platform/core/testing.h"
#include "platform/win/vk.h"
#include "res/messages.h"
#include "tests/support/recording_window.h"

namespace {

constexpr UINT MSG_WORK = WM_USER + 0x60;

struct LoopTest : wintest::RecordingWindowTest {
    LoopTest() { shape.title = "loop"; }
    void SetUp() override
    {
        RecordingWindowTest::SetUp();
        wintest::dispatchQueued();
        recorded.clear();
    }
    void TearDown() override
    {
        testing_hooks::setIdleHook(nullptr);
        RecordingWindowTest::TearDown();
    }
};

// What the loop dispatched to the test's window, a command as 0x10000 + its
// id.
std::vector<UINT> dispatched()
{
    std::vector<UINT> out;
    for (const wintest::Recorded &r : wintest::RecordingWindowTest::current()->recorded)
        out.push_back(r.message == WM_COMMAND ? static_cast<UINT>(0x10000 + r.wParam) : r.message);
    return out;
}

// The hook's view of the loop.
struct HookRecord {
    int calls = 0;
    bool queueEmptyEachCall = true;
    size_t dispatchedAtFirstCall = 0;
};
HookRecord hookRecord;
int busyCalls = 0;
std::thread quitter;

bool recordingHook()
{
    ++hookRecord.calls;
    if (queuedMessageCount() != 0)
        hookRecord.queueEmptyEachCall = false;
    if (hookRecord.calls == 1)
        hookRecord.dispatchedAtFirstCall = dispatched().size();
    // Busy a few times with nothing posted: a loop that waited after a busy
    // answer would hang here.
    if (hookRecord.calls <= busyCalls)
        return true;
    if (hookRecord.calls == busyCalls + 1)
        quitter = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            PostQuitMessage(7);
        });
    return false;
}

TEST_F(LoopTest, HookRunsOnAnEmptyQueueUntilItHasNothingToDo)
{
    hookRecord = {};
    busyCalls = 3;
    testing_hooks::setIdleHook(recordingHook);
    PostMessage(window, MSG_WORK, 0, 0);
    PostMessage(window, MSG_WORK, 1, 0);
    const int code = runMessageLoop(window, nullptr);
    quitter.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(hookRecord.dispatchedAtFirstCall, 2u);
    EXPECT_TRUE(hookRecord.queueEmptyEachCall);
    EXPECT_GE(hookRecord.calls, busyCalls + 1);
}

TEST_F(LoopTest, QueuedKeysPassTheAccelerators)
{
    testing_hooks::setIdleHook(+[] {
        PostQuitMessage(0);
        return false;
    });
    PostMessage(window, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(runMessageLoop(window, LoadAccelerators(IDR_ACCELERATORS)), 0);
    ASSERT_EQ(dispatched().size(), 1u);
    EXPECT_EQ(dispatched()[0], 0x10000u + CMD_PLAY);
}

TEST_F(LoopTest, WaitingUsesNoProcessorTime)
{
    testing_hooks::setIdleHook(+[] { return false; });
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        PostQuitMessage(0);
    });
    EXPECT_EQ(runMessageLoop(window, nullptr), 0);
    later.join();
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    const auto cpuUs = [](const rusage &r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    const long long wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
    ASSERT_GE(wallMs, 900);
    // A loop that polled instead of waiting would burn the whole second.
    EXPECT_LT((cpuUs(after) - cpuUs(before)) / 1000, 50);
}

} // namespace
