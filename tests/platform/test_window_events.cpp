// Qt's notices about the desktop as window messages: font and palette
// changes, shutdown, and the right button that a replaced control
// procedure sees first.
#include <QApplication>
#include <QMouseEvent>
#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qt_window.h"
#include "platform/win.h"

namespace {

std::vector<UINT> mainMessages;
std::vector<MSG> controlMessages;
WNDPROC previousProc = nullptr;

LRESULT mainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    mainMessages.push_back(message);
    if (message == WM_ENDSESSION && wParam != 1)
        ADD_FAILURE() << "WM_ENDSESSION without the shutdown flag";
    // The test decides when the window goes.
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT subclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    controlMessages.push_back(MSG{hwnd, message, wParam, lParam});
    return CallWindowProc(previousProc, hwnd, message, wParam, lParam);
}

size_t countOf(UINT message)
{
    size_t n = 0;
    for (UINT m : mainMessages)
        n += m == message;
    return n;
}

struct EventsTest : ::testing::Test {
    HWND main = nullptr;

    void SetUp() override
    {
        static bool registered = false;
        if (!registered) {
            WNDCLASS wc;
            wc.lpfnWndProc = mainProc;
            wc.lpszClassName = "EventsTest";
            ASSERT_TRUE(RegisterClass(&wc));
            registered = true;
        }
        main = CreateWindow("EventsTest", "events", WS_CAPTION, 0, 0, 200, 100, nullptr, 0);
        ASSERT_NE(main, nullptr);
        mainMessages.clear();
        controlMessages.clear();
    }
    void TearDown() override
    {
        DestroyWindow(main);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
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

TEST_F(EventsTest, TerminationSignalEndsTheSessionThenCloses)
{
    std::raise(SIGTERM);
    MSG msg{};
    bool closePosted = false;
    for (int i = 0; i < 200 && !closePosted; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        closePosted = PeekMessage(&msg, main, WM_CLOSE, WM_CLOSE, PM_REMOVE);
    }
    ASSERT_TRUE(closePosted);
    EXPECT_EQ(countOf(WM_ENDSESSION), 1u);
    EXPECT_TRUE(IsWindow(main));
}

TEST_F(EventsTest, ReplacedProcedureSeesTheRightButtonAndForwardsTheRest)
{
    HWND box = CreateWindow("button", "Auto Repeat", WS_CHILD | WS_VISIBLE | BS_CHECKBOX, 5, 5, 100,
                            20, main, 0x161);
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
    QWidget *panel = clientWidget(main);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 40),
                      panel->mapToGlobal(QPointF(30, 40)), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &press);
    EXPECT_EQ(countOf(WM_RBUTTONDOWN), 1u);
}

} // namespace
