// A test window whose procedure records every message it is given, for the
// tests that check what the window layer, the queue, the message loop or the
// instance listener hand to a window procedure.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/win.h"

namespace wintest {

// One call of the procedure: the message as the procedure got it, and what
// a test cannot ask for after the call.
struct Recorded : MSG {
    // How deep in Qt's event loops the call came: above zero while a modal
    // loop (a message box, a dialog) dispatches.
    int loopLevel = 0;
    // WM_WINDOWPOSCHANGED's lParam points at a WINDOWPOS that lives only for
    // the call, so the record keeps a copy.
    WINDOWPOS pos{};
};

// Runs after a message is recorded; an answer is what the procedure
// returns, nullopt leaves the message to the answers and then to
// DefWindowProc.
using Hook = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

// Takes every queued message out, dispatching those of live windows.
void dispatchQueued();

// SetUp makes `window`; every window of the recording class records into
// `recorded` while the test runs, from its WM_CREATE on. TearDown destroys
// the windows of the class that are still there, dispatches what is left in
// the queue and forgets the test's answers and hook, so that a late message
// reaches nothing of a finished test.
struct RecordingWindowTest : ::testing::Test {
    // The class is registered once per process: the window layer keeps its
    // classes for good and refuses a second registration of a name.
    static constexpr const char *CLASS_NAME = "LumetaRecordingWindow";

    // How SetUp makes `window`; a fixture may change it in its constructor.
    struct Shape {
        const char *title = "recording";
        DWORD style = WS_CAPTION;
        int x = 0;
        int y = 0;
        int width = 100;
        int height = 100;
    };

    void SetUp() override;
    void TearDown() override;
    // The running test's fixture, for callbacks that are plain functions (an
    // idle hook, a listener's handler); null between tests.
    static RecordingWindowTest *current();

    // The procedure returns result for message instead of calling
    // DefWindowProc.
    void answer(UINT message, LRESULT result);
    void setHook(Hook hook);
    // Only the messages which() accepts are recorded, hooked and answered;
    // the others go straight to DefWindowProc.
    void recordOnly(bool (*which)(UINT message));

    // The recorded calls of message, in the order they came.
    std::vector<Recorded> messagesOf(UINT message) const;
    size_t countOf(UINT message) const;

    Shape shape;
    HWND window = nullptr;
    std::vector<Recorded> recorded;

  private:
    static LRESULT procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    Hook hook_;
    std::map<UINT, LRESULT> answers_;
    bool (*recordWhich_)(UINT) = nullptr;
    std::vector<HWND> made_;
};

} // namespace wintest
