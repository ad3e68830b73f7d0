// Qt's notices about the desktop as window messages: font and palette
// changes, shutdown, and the right button that a replaced control
// procedure sees first.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "tests/support/recording_window.h"

namespace {

std::vector<MSG> controlMessages;
WNDPROC previousProc = nullptr;

LRESULT subclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    controlMessages.push_back(MSG{hwnd, message, wParam, lParam});
    return CallWindowProc(previousProc, hwnd, message, wParam, lParam);
}

struct EventsTest : wintest::RecordingWindowTest {
    EventsTest() { shape = {"events", WS_CAPTION, 0, 0, 200, 100}; }
    void SetUp() override
    {
        setHook([](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_ENDSESSION && wParam != 1)
                ADD_FAILURE() << "WM_ENDSESSION without the shutdown flag";
            return std::nullopt;
        });
        // The test decides when the window goes.
        answer(WM_CLOSE, 0);
        RecordingWindowTest::SetUp();
        recorded.clear();
        controlMessages.clear();
    }
};

TEST_F(EventsTest, FontAndPaletteChangesReachTheMainWindow)
{
    const QFont font = QApplication::font();
    const QPalette palette = QApplication::palette();
    QFont bigger = font;
    bigger.setPointSize(font.pointSize() + 3);
    QApplication::setFont(bigger);
    QPalette other = palette;
    other.setColor(QPalette::Button, Qt::darkCyan);
    QApplication::setPalette(other);
    QCoreApplication::processEvents();
    const size_t fontChanges = countOf(WM_FONTCHANGE);
    const size_t colorChanges = countOf(WM_SYSCOLORCHANGE);
    QApplication::setFont(font);
    QApplication::setPalette(palette);
    QCoreApplication::processEvents();
    EXPECT_EQ(fontChanges, 1u);
    EXPECT_EQ(colorChanges, 1u);
}

struct SignalCase {
    int signal;
    const char *name;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

const SignalCase SIGNALS[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// A process started with the signal ignored keeps ignoring it.
bool inheritedAsIgnored(int signal)
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Lets Qt run (timers included, but outside any event loop, as the
// program's own loop does) until WM_CLOSE is posted to the window.
bool closePostedTo(HWND window, int withinMs = 2000)
{
    QElapsedTimer clock;
    clock.start();
    MSG msg{};
    while (clock.elapsed() < withinMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (PeekMessage(&msg, window, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            return true;
        QThread::msleep(2);
    }
    return false;
}

struct SignalTest : EventsTest, ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsTheSessionOnceThenCloses)
{
    if (inheritedAsIgnored(GetParam().signal))
        GTEST_SKIP() << GetParam().name << " was ignored when the tests started";
    std::raise(GetParam().signal);
    ASSERT_TRUE(closePostedTo(window));
    EXPECT_EQ(countOf(WM_ENDSESSION), 1u);
    EXPECT_TRUE(IsWindow(window));

    // Another signal while the window closes starts nothing new.
    std::raise(SIGTERM);
    EXPECT_FALSE(closePostedTo(window, 200));
    EXPECT_EQ(countOf(WM_ENDSESSION), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });

// A loop the user would have to end; true when it ended as cancelled.
struct ModalCase {
    const char *name;
    bool (*run)(HWND owner);
    // Refused at once (as cancelled) when asked for after the session end.
    bool refusedAfterwards;
};

void PrintTo(const ModalCase &c, std::ostream *os)
{
    *os << c.name;
}

const ModalCase MODAL_LOOPS[] = {
    {"MessageBox", [](HWND owner) { return MessageBox(owner, "text", "caption", MB_OK) == IDOK; },
     true},
    {"OpenDialog",
     [](HWND owner) {
         char file[256] = {};
         OPENFILENAME ofn{};
         ofn.hwndOwner = owner;
         ofn.lpstrFile = file;
         ofn.nMaxFile = sizeof file;
         return !GetOpenFileName(&ofn) && CommDlgExtendedError() == 0;
     },
     true},
    {"PopupMenu",
     [](HWND) {
         QMenu menu;
         menu.addAction("Play");
         return menu.exec(QPoint(10, 10)) == nullptr;
     },
     false},
    {"Dialog",
     [](HWND owner) {
         QDialog dialog(clientWidget(owner)->window());
         return dialog.exec() == QDialog::Rejected;
     },
     false},
};

// Ends whatever loop still runs after a generous wait, so that a loop the
// session end failed to close fails the test instead of hanging it.
struct Watchdog {
    QTimer timer;
    bool fired = false;
    Watchdog()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            fired = true;
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->done(QDialog::Rejected);
        });
        timer.start(5000);
    }
};

struct ModalTest : EventsTest, ::testing::WithParamInterface<ModalCase> {};

// The session end closes the loop as if cancelled; the settings are saved
// once the loop has returned, not under the procedure that opened it.
TEST_P(ModalTest, SessionEndCancelsTheLoopAndClosesAfterIt)
{
    bool endedInsideLoop = false;
    QTimer signal;
    signal.setSingleShot(true);
    QObject::connect(&signal, &QTimer::timeout, [] { std::raise(SIGTERM); });
    signal.start(50);
    {
        Watchdog watchdog;
        EXPECT_TRUE(GetParam().run(window));
        EXPECT_FALSE(watchdog.fired) << "the loop waited for the user";
        endedInsideLoop = countOf(WM_ENDSESSION) != 0;
    }
    EXPECT_FALSE(endedInsideLoop);
    ASSERT_TRUE(closePostedTo(window));
    EXPECT_EQ(countOf(WM_ENDSESSION), 1u);

    if (GetParam().refusedAfterwards) {
        Watchdog watchdog;
        EXPECT_TRUE(GetParam().run(window));
        EXPECT_FALSE(watchdog.fired) << "a loop opened after the session end";
    }
}

INSTANTIATE_TEST_SUITE_P(ModalLoops, ModalTest, ::testing::ValuesIn(MODAL_LOOPS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EventsTest, ReplacedProcedureSeesTheRightButtonAndForwardsTheRest)
{
    HWND box = CreateWindow("button", "Auto Repeat", WS_CHILD | WS_VISIBLE | BS_CHECKBOX, 5, 5, 100,
                            20, window, 0x161);
    ASSERT_NE(box, nullptr);
    previousProc = reinterpret_cast<WNDPROC>(GetWindowLong(box, GWL_WNDPROC));
    ASSERT_NE(previousProc, nullptr);
    SetWindowLong(box, GWL_WNDPROC, reinterpret_cast<intptr_t>(subclassProc));

    QWidget *widget = clientWidget(box);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(7, 9), widget->mapToGlobal(QPointF(7, 9)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    ASSERT_EQ(controlMessages.size(), 1u);
    EXPECT_EQ(controlMessages[0].message, WM_RBUTTONDOWN);
    EXPECT_EQ(LOWORD(controlMessages[0].lParam), 7);
    EXPECT_EQ(HIWORD(controlMessages[0].lParam), 9);
    // A right click is no command.
    EXPECT_EQ(countOf(WM_COMMAND), 0u);

    // The control's own procedure still answers through the replacement.
    SendMessage(box, BM_SETCHECK, 1, 0);
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(controlMessages.size(), 3u);
}

TEST_F(EventsTest, RightButtonOnThePanelGivesClientCoordinates)
{
    QWidget *panel = clientWidget(window);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 40),
                      panel->mapToGlobal(QPointF(30, 40)), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &press);
    EXPECT_EQ(countOf(WM_RBUTTONDOWN), 1u);
}

} // namespace
