// Program start: single instance, the main window, the start-up file and the
// message loop.
#include <cstring>
#include <string>

#include "app/frame.h"
#include "engine/errors.h"
#include "platform/wave/waveout.h"
#include "res/messages.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "ui/paint.h"
#include "ui/panel.h"

// Brings the program up step by step, from message queue and window class to window, start-up file
// and accelerators, then stays in the message loop until it ends. Creating the window runs
// onCreate, which loads the settings and attaches the engine, so the start-up file is requested
// only afterwards. That file is opened through a posted message, which waits for the loop. A step
// that fails records a fatal error, shows it and ends the start.
AppState app;

namespace {
constexpr const char *CLASS_NAME = "Lumeta";
constexpr int QUEUE_SIZE_FIRST = 96;
constexpr int QUEUE_SIZE_LAST = 16;
constexpr int QUEUE_SIZE_STEP = 8;

// Tries 96 places first and goes down by 8 to 16, keeping the first size granted.
bool enlargeMessageQueue()
{
    for (int size = QUEUE_SIZE_FIRST; size >= QUEUE_SIZE_LAST; size -= QUEUE_SIZE_STEP)
        if (SetMessageQueue(size))
            return true;
    return false;
}

// Without a file named, the file that was open last time (or the one
// before it) is opened again, not played.
void requestStartupFile(std::string_view commandLine)
{
    if (!commandLine.empty()) {
        if (!setCurrentFileName(commandLine)) {
            std::fprintf(stderr, "lumeta: the file name is too long to open\n");
            return;
        }
        // The result is ignored: a named file that is not found still goes on to be opened, while
        // the recent files below are skipped when missing.
        qualifyExistingPath(currentFileName, sizeof currentFileName);
        PostMessage(panelWindow.window, UM_OPEN_CURRENT, 0, OPEN_PLAY);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (!setCurrentFileName(recentFiles[i].path))
            continue;
        if (qualifyExistingPath(currentFileName, sizeof currentFileName)) {
            PostMessage(panelWindow.window, UM_OPEN_CURRENT, 0, 0);
            return;
        }
    }
    // Clears the name that a failed try may have left in the shared buffer.
    currentFileName[0] = '\0';
}
} // namespace

int lumetaMain(std::string_view commandLine, int showState)
{
    if (!enlargeMessageQueue()) {
        recordError(SEVERITY_FATAL, ERR_PROGRAM, IDS_NO_RESOURCES);
        flushError(true);
        return 0;
    }
    // Must come before SetClassBackground, which takes panelBrush.
    createPanelBrush();

    WNDCLASS wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.iconId = IDI_MAIN;
    wc.lpszClassName = CLASS_NAME;
    if (!RegisterClass(&wc)) {
        recordError(SEVERITY_FATAL, ERR_PROGRAM, IDS_STARTUP_FAILED);
        flushError(true);
        return 0;
    }
    SetClassBackground(CLASS_NAME, panelBrush);
    HWND window =
        CreateWindow(CLASS_NAME, CLASS_NAME, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, 0);
    if (!window) {
        recordError(SEVERITY_FATAL, ERR_PROGRAM, IDS_STARTUP_FAILED);
        flushError(true);
        return 0;
    }
    DragAcceptFiles(window, TRUE);
    ShowWindow(window, showState);
    UpdateWindow(window);
    requestStartupFile(commandLine);

    app.accelerators = LoadAccelerators(IDR_ACCELERATORS);
    if (!app.accelerators) {
        recordError(SEVERITY_FATAL, ERR_PROGRAM, IDS_STARTUP_FAILED);
        flushError(true);
        return 0;
    }
    startDesktopControls();
    const int code = runMessageLoop(window, app.accelerators);
    stopDesktopControls();
    // Whatever the sound server still holds (the tail of a run) plays out.
    waveOutShutdown(2000);
    return code;
}
