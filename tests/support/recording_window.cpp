/*
 * Routes the messages of one registered window class into the fixture of the test that is running.
 * SetUp publishes the fixture in a file-level pointer and makes the first window; from then on the
 * static procedure looks the fixture up there, notes new windows, filters, records, and takes its
 * return value from the hook, the fixed answers or DefWindowProc, in that order. TearDown destroys
 * the noted windows and drains the queue while the pointer is still set, and only then clears it.
 */
#include "tests/support/recording_window.h"

#include <QThread>
#include <algorithm>
#include <utility>

namespace wintest {
namespace {
// The procedure is a plain function: this is how it finds where to record.
RecordingWindowTest *running = nullptr;
} // namespace

// Runs until the queue is empty, so messages posted by a handler along the way are dispatched too.
void dispatchQueued()
{
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
}

LRESULT RecordingWindowTest::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    RecordingWindowTest *test = running;
    if (!test)
        return DefWindowProc(hwnd, message, wParam, lParam);
    // Noted whether or not it is recorded: TearDown destroys every window made.
    if (message == WM_CREATE)
        test->made_.push_back(hwnd);
    if (test->recordWhich_ && !test->recordWhich_(message))
        return DefWindowProc(hwnd, message, wParam, lParam);
    Recorded r{{hwnd, message, wParam, lParam, 0}, QThread::currentThread()->loopLevel(), {}};
    if (message == WM_WINDOWPOSCHANGED)
        r.pos = *reinterpret_cast<const WINDOWPOS *>(lParam);
    // Stored before the hook runs, so messages the hook sends are recorded after the one that
    // caused them.
    test->recorded.push_back(r);
    if (test->hook_)
        if (const std::optional<LRESULT> answer = test->hook_(hwnd, message, wParam, lParam))
            return *answer;
    if (const auto it = test->answers_.find(message); it != test->answers_.end())
        return it->second;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void RecordingWindowTest::SetUp()
{
    static const bool registered = [] {
        WNDCLASS wc;
        wc.lpfnWndProc = procedure;
        wc.lpszClassName = CLASS_NAME;
        return RegisterClass(&wc) != FALSE;
    }();
    ASSERT_TRUE(registered);
    // Must come before CreateWindow: WM_CREATE arrives during that call and would otherwise go
    // unrecorded.
    running = this;
    window = CreateWindow(CLASS_NAME, shape.title, shape.style, shape.x, shape.y, shape.width,
                          shape.height, nullptr, 0);
    ASSERT_NE(window, nullptr);
}

void RecordingWindowTest::TearDown()
{
    // Some windows may already be gone, destroyed by the test or along with a parent.
    for (HWND made : made_)
        if (IsWindow(made))
            DestroyWindow(made);
    dispatchQueued();
    if (running == this)
        running = nullptr;
    hook_ = nullptr;
    answers_.clear();
    recordWhich_ = nullptr;
    made_.clear();
}

RecordingWindowTest *RecordingWindowTest::current()
{
    return running;
}

void RecordingWindowTest::answer(UINT message, LRESULT result)
{
    answers_[message] = result;
}

void RecordingWindowTest::setHook(Hook hook)
{
    hook_ = std::move(hook);
}

void RecordingWindowTest::recordOnly(bool (*which)(UINT message))
{
    recordWhich_ = which;
}

std::vector<Recorded> RecordingWindowTest::messagesOf(UINT message) const
{
    std::vector<Recorded> out;
    for (const Recorded &r : recorded)
        if (r.message == message)
            out.push_back(r);
    return out;
}

size_t RecordingWindowTest::countOf(UINT message) const
{
    return static_cast<size_t>(std::count_if(
        recorded.begin(), recorded.end(), [&](const Recorded &r) { return r.message == message; }));
}

} // namespace wintest
