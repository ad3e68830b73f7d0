// The end of a session: a termination signal or the session manager's
// shutdown cancels the modal loops, saves the settings through WM_ENDSESSION
// and closes the main window.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "platform/win/src/qt_window.h"

namespace {

// A termination signal reaches the loop through a pipe: writing a byte is
// all a signal handler may safely do. Both ends are non-blocking, so a burst
// of signals can never block the handler on a full pipe.
int shutdownPipe[2] = {-1, -1};

void onTerminate(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(shutdownPipe[1], &byte, 1);
    errno = savedErrno;
}

// How often a pending session end looks again whether the modal loops have
// closed, and how long it waits for them before it saves the settings
// anyway: a loop that we cannot cancel must not cost the user's settings.
constexpr int SESSION_END_RETRY_MS = 10;
constexpr qint64 SESSION_END_SAVE_ANYWAY_MS = 2000;

// A session end (a termination signal or the session manager) of the
// current main window. It is carried out where no modal loop and no window
// procedure is on the stack; until then the modal loops are cancelled.
struct SessionEnd {
    bool requested = false;
    bool told = false;     // WM_ENDSESSION has been sent
    bool finished = false; // the window has been asked to close
    QElapsedTimer since;
    QTimer *retry = nullptr;
};
SessionEnd sessionEnd;

// Every message box, dialog and popup menu that runs a loop of its own ends
// as if the user had cancelled it.
void cancelModalLoops()
{
    // Menus first: a popup may be open over a dialog.
    while (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (!w->isVisible())
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->done(QDialog::Rejected);
        else if (w->isModal())
            w->close();
    }
}

// The settings are saved by WM_ENDSESSION; then the window closes as usual.
// Both wait until the cancelled modal loops have returned, so that neither
// runs under a window procedure that is still using the media.
void advanceSessionEnd()
{
    if (!sessionEnd.requested || sessionEnd.finished)
        return;
    HWND main = liveWindow(currentMainWindow());
    if (!main) {
        sessionEnd.finished = true;
        return;
    }
    cancelModalLoops();
    const bool unwound = QThread::currentThread()->loopLevel() == 0 && procedureDepth == 0;
    if (!sessionEnd.told && (unwound || sessionEnd.since.elapsed() >= SESSION_END_SAVE_ANYWAY_MS)) {
        sessionEnd.told = true;
        SendMessage(main, WM_ENDSESSION, 1, 0);
    }
    if (unwound) {
        sessionEnd.finished = true;
        PostMessage(main, WM_CLOSE, 0, 0);
        return;
    }
    if (!sessionEnd.retry) {
        sessionEnd.retry = new QTimer;
        sessionEnd.retry->setSingleShot(true);
        QObject::connect(sessionEnd.retry, &QTimer::timeout, [] { advanceSessionEnd(); });
    }
    sessionEnd.retry->start(SESSION_END_RETRY_MS);
}

// A second signal while the first is being handled changes nothing.
void endSession()
{
    if (sessionEnd.requested)
        return;
    sessionEnd.requested = true;
    sessionEnd.since.start();
    advanceSessionEnd();
}

} // namespace

bool sessionEnding()
{
    return sessionEnd.requested;
}

void installShutdownHandling()
{
    // Each main window starts a session of its own (tests make several).
    if (sessionEnd.retry)
        sessionEnd.retry->stop();
    sessionEnd.requested = sessionEnd.told = sessionEnd.finished = false;

    static bool installed = false;
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    if (pipe2(shutdownPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto *notifier = new QSocketNotifier(shutdownPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            char bytes[64];
            while (read(shutdownPipe[0], bytes, sizeof bytes) > 0) {
            }
            endSession();
        });
        struct sigaction sa {};
        sa.sa_handler = onTerminate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        // Ctrl-C and a closed terminal end the program as a session end
        // does. Started with them ignored (nohup, a shell's background
        // job), the program keeps ignoring them: that was asked for.
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction old {};
            if (signal != SIGTERM && sigaction(signal, nullptr, &old) == 0 &&
                old.sa_handler == SIG_IGN)
                continue;
            sigaction(signal, &sa, nullptr);
        }
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::commitDataRequest, app,
                         [](QSessionManager &) { endSession(); });
}
