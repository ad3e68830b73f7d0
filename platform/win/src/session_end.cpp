// The remaining window services: message boxes, cursors, system metrics,
// keys to the accelerators, shutdown notices and the program's directories.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/win/src/qt_window.h"
#include "platform/core/testing.h"
#include "platform/win/vk.h"

namespace {

std::vector<testing_hooks::ShownBox> *boxSink = nullptr;

HWND keyWindow = nullptr;
HACCEL keyTable = nullptr;

uint32_t virtualKeyOf(const QKeyEvent *e)
{
    const int key = e->key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<uint32_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<uint32_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<uint32_t>(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Clear:
        return VK_CLEAR;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return 0x23;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Up:
        return 0x26;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Down:
        return 0x28;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Tab:
        return 0x09;
    default:
        return 0;
    }
}

// Offers the key presses of the main window's widgets to the accelerators.
struct KeyRouter : QObject {
    bool eventFilter(QObject *target, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress || !keyWindow || !keyTable || !target->isWidgetType())
            return false;
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
            return false;
        Window *main = liveWindow(keyWindow);
        auto *widget = static_cast<QWidget *>(target);
        if (!main || !main->widget || widget->window() != main->widget)
            return false;
        HWND focus = windowOfWidget(widget);
        MSG msg;
        if (!keyMessageOf(static_cast<QKeyEvent *>(e), focus ? focus : keyWindow, &msg))
            return false;
        return TranslateAccelerator(keyWindow, keyTable, &msg) != FALSE;
    }
};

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

int menuBarHeight()
{
    if (Window *w = liveWindow(currentMainWindow()); w && w->menuBar && !w->menuBar->isHidden())
        return w->menuBar->height();
    QMenuBar probe;
    probe.addMenu("&File");
    return probe.sizeHint().height();
}

QMargins mainFrameMargins()
{
    Window *w = liveWindow(currentMainWindow());
    QWidget *top = w ? w->widget.data() : nullptr;
    if (!top)
        return {};
    const QRect f = top->frameGeometry();
    const QRect g = top->geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

} // namespace

namespace testing_hooks {
void catchMessageBoxes(std::vector<ShownBox> *sink)
{
    boxSink = sink;
}
} // namespace testing_hooks

bool keyMessageOf(const QKeyEvent *event, HWND target, MSG *msg)
{
    const uint32_t vk = virtualKeyOf(event);
    if (vk == 0)
        return false;
    const Qt::KeyboardModifiers m = event->modifiers();
    uint32_t mods = 0;
    if (m & Qt::ShiftModifier)
        mods |= KEYMOD_SHIFT;
    if (m & Qt::ControlModifier)
        mods |= KEYMOD_CONTROL;
    if (m & Qt::AltModifier)
        mods |= KEYMOD_ALT;
    *msg = MSG{target, (mods & KEYMOD_ALT) ? WM_SYSKEYDOWN : WM_KEYDOWN, vk,
               static_cast<LPARAM>(mods), GetTickCount()};
    return true;
}

void routeKeysThroughAccelerators(HWND window, HACCEL table)
{
    keyWindow = window;
    keyTable = window ? table : nullptr;
    installKeyRouting();
}

void installKeyRouting()
{
    static KeyRouter *router = nullptr;
    if (router || !QCoreApplication::instance())
        return;
    router = new KeyRouter;
    QCoreApplication::instance()->installEventFilter(router);
}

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

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type)
{
    if (boxSink) {
        boxSink->push_back({std::string(text), std::string(caption)});
        return IDOK;
    }
    // Nobody is left to click it: it counts as dismissed.
    if (sessionEnding())
        return IDOK;
    QWidget *parent = nullptr;
    if (Window *w = liveWindow(GetLastActivePopup(owner)); w && w->widget)
        parent = w->widget->window();
    if (QWidget *modal = QApplication::activeModalWidget())
        parent = modal;
    const auto icon = (type & MB_ICONEXCLAMATION) ? QMessageBox::Warning : QMessageBox::Information;
    QMessageBox box(icon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, parent);
    box.exec();
    return IDOK;
}

Cursor SetCursor(Cursor cursor)
{
    static Cursor current = Cursor::Arrow;
    const Cursor previous = current;
    if (cursor != current) {
        if (cursor == Cursor::Wait)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
        current = cursor;
    }
    return previous;
}

int ShowCursor(BOOL show)
{
    static int count = 0;
    count += show ? 1 : -1;
    return count;
}

int GetSystemMetrics(int index)
{
    QStyle *style = QApplication::style();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int scrollExtent = style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
    // The frame is the window manager's; its real measures make the client
    // area come out exactly as the window is sized for it.
    const QMargins frame = mainFrameMargins();
    switch (index) {
    case SM_CXSCREEN:
        return screen ? screen->geometry().width() : 0;
    case SM_CYSCREEN:
        return screen ? screen->geometry().height() : 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
        return scrollExtent;
    case SM_CXHTHUMB:
        // The thumb of a bar without a page size has the style's least length.
        if (const int least = style ? style->pixelMetric(QStyle::PM_ScrollBarSliderMin) : 0;
            least > 0)
            return least;
        return scrollExtent;
    case SM_CXBORDER:
        return frame.left();
    case SM_CYBORDER:
        return frame.bottom();
    case SM_CYCAPTION:
        return std::max(0, frame.top() - frame.bottom());
    case SM_CXICON:
    case SM_CYICON:
        return style ? style->pixelMetric(QStyle::PM_LargeIconSize) : 32;
    case SM_CYMENU:
        return menuBarHeight();
    default:
        return 0;
    }
}

std::string GetModuleFileName()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return std::string(path, static_cast<size_t>(n));
}
