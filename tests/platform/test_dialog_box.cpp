// Dialog boxes from resource tables: the places in dialog units, controls
// that are windows with ids, the keys a dialog answers, its modal loop and
// how it ends.
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "tests/support/recording_window.h"

namespace {

// The ids join the table rows to the GetDlgItem lookups in the tests. They stay clear of IDOK and
// IDCANCEL, so a returned or recorded id tells a press of Go from Enter or Escape. The tests use
// 99 as an id that no control has, so no row may take it.
constexpr int ID_FIELD = 10;
constexpr int ID_GO = 11;
constexpr int ID_LEFT = 12;
constexpr int ID_CENTRED = 13;
constexpr int ID_ICON = 14;

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
// ID_FIELD is the first row with WS_TABSTOP although a label stands before it, which is what the
// focus test relies on. The place test repeats these positions and sizes as its expected values,
// so both must change together.
constexpr DialogItemTemplate ITEMS[] = {
    {"static", "Left", ID_LEFT, CHILD | SS_LEFT, 4, 20, 40, 8},
    {"edit", "12", ID_FIELD, CHILD | WS_TABSTOP | ES_AUTOHSCROLL, 4, 4, 40, 12},
    {"button", "Go", ID_GO, CHILD | WS_TABSTOP | BS_PUSHBUTTON, 50, 4, 30, 14},
    {"static", "Centred", ID_CENTRED, CHILD | SS_CENTER, 4, 30, 60, 8},
    {"static", nullptr, ID_ICON, CHILD | SS_ICON, 70, 30, 18, 20, 1},
};
// The origin (6, 3) is not zero, so the place test can tell a position measured from the owner's
// client area from one that ignores the offset. No button here has BS_DEFPUSHBUTTON, and the cases
// that expect IDOK from Enter need it so.
constexpr DialogTemplate DIALOG{WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME,
                                6,
                                3,
                                100,
                                60,
                                "Test dialog",
                                ITEMS,
                                std::size(ITEMS)};

// The same with Go as the default push button.
constexpr DialogItemTemplate DEFAULT_ITEMS[] = {
    {"edit", "12", ID_FIELD, CHILD | WS_TABSTOP | ES_AUTOHSCROLL, 4, 4, 40, 12},
    {"button", "Go", ID_GO, CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 50, 4, 30, 14},
};
constexpr DialogTemplate DEFAULT_DIALOG{WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME,
                                        0,
                                        0,
                                        100,
                                        30,
                                        "Default",
                                        DEFAULT_ITEMS,
                                        std::size(DEFAULT_ITEMS)};

struct ProcCall {
    UINT message;
    WPARAM wParam;
};
// Shared by every dialog a test runs. SetUp empties it, and a test that runs several dialogs must
// clear it in between to see one dialog's messages alone.
std::vector<ProcCall> calls;
// What the procedure does beyond recording; by default it handles
// WM_INITDIALOG and ends with the id of the first command.
std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> behaviour;

// A behaviour set by a test replaces the defaults below entirely, so it must answer WM_INITDIALOG
// itself and end the dialog if a command is meant to end it.
BOOL testProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded before anything is handled, so a message that ends the dialog is listed too.
    calls.push_back({message, wParam});
    if (behaviour)
        return behaviour(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND) {
        // The command id becomes the result of DialogBoxIndirect: a press of Go makes run return
        // 11.
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// Gives the command ids in the order they arrived. The low word of wParam is the id; the high word
// carries the notification code and is dropped, so ids compare directly.
std::vector<UINT> commandsSeen()
{
    std::vector<UINT> ids;
    for (const ProcCall &c : calls)
        if (c.message == WM_COMMAND)
            ids.push_back(LOWORD(c.wParam));
    return ids;
}

// Lets Qt deliver its events for a while, as a user's pause would.
void waitMs(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents returns as soon as nothing is pending, so without this pause the loop
        // would spin at full load until the time is up.
        QThread::msleep(1);
    }
}

// Gives up after 200 rounds of 5 ms, about a second, and then reports the state as it is, so a
// window that never becomes active fails a check instead of hanging the test.
bool waitActive(QWidget *window)
{
    for (int i = 0; i < 200 && !window->isActiveWindow(); ++i)
        waitMs(5);
    return window->isActiveWindow();
}

// A key as the user types it: to whatever has the keyboard focus now.
void typeKey(int key)
{
    QWidget *focus = QApplication::focusWidget();
    // A failed ASSERT leaves only this function; the caller's lambda goes on to its next step.
    ASSERT_NE(focus, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // The release matters as much as the press: a Qt button is clicked by the space key only when
    // the key comes up.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(focus, &press);
    QCoreApplication::sendEvent(focus, &release);
}

void clickOn(QWidget *widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    // The buttons argument is the state after the event: left held for the press, none for the
    // release. Both points lie inside the widget, since a button released outside its area does
    // not click.
    QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
}

// Gives each test an owner window and runs dialogs on it from inside their own modal loop. The
// shape and the WM_CLOSE answer are set before the base SetUp runs.
struct DialogBoxTest : wintest::RecordingWindowTest {
    DialogBoxTest() { shape = {"owner", WS_CAPTION, 20, 20, 300, 200}; }
    void SetUp() override
    {
        // The test decides when the window goes.
        answer(WM_CLOSE, 0);
        RecordingWindowTest::SetUp();
        calls.clear();
        behaviour = nullptr;
    }
    void TearDown() override
    {
        // The hook and behaviour are global and often hold lambdas that capture a test's locals by
        // reference. Left in place, they would reach into dead stack frames in the next test.
        testing_hooks::onDialogShown(nullptr);
        testing_hooks::forceTextMetrics(0, 0, 0);
        behaviour = nullptr;
        RecordingWindowTest::TearDown();
    }
    // Runs DIALOG with act inside its loop, the focus settled first.
    int run(std::function<void(HWND)> act, const DialogTemplate &t = DIALOG)
    {
        // DialogBoxIndirect blocks until the dialog has ended, so the test's steps have to run
        // from this hook. For the same reason act may capture locals by reference. It must bring
        // about the end itself, through EndDialog, a command that testProc answers or the owner's
        // destruction, or run does not return. The hook stays installed until it is replaced or
        // TearDown clears it.
        testing_hooks::onDialogShown([act](HWND d) {
            EXPECT_TRUE(waitActive(d->widget));
            act(d);
        });
        return DialogBoxIndirect(t, window, testProc);
    }
};

// Dialog units are a quarter of the dialog font's letter width and an
// eighth of its height; each edge is rounded on its own.
TEST_F(DialogBoxTest, ControlsSitAtTheirPlacesInDialogUnits)
{
    const DWORD base = GetDialogBaseUnits();
    // The low word is the horizontal base in pixels, the high word the vertical one.
    const int bx = LOWORD(base);
    const int by = HIWORD(base);
    const QFontMetrics fm(*qtFontOf(GetStockObject(SYSTEM_FONT)));
    EXPECT_EQ(by, fm.height());
    // Wider than the font's own average, which counts the narrow glyphs.
    EXPECT_GE(bx, fm.averageCharWidth());
    EXPECT_LE(bx, fm.maxWidth());
    // Adding half the divisor rounds to the nearest pixel. With a base of 7, 50 units across give
    // (350 + 2) / 4 = 88, where plain division would give 87.
    const auto px = [](int units, int b, int parts) { return (units * b + parts / 2) / parts; };
    // The far edge is converted from x + cx, not from cx alone. With a base of 7, Go runs from 88
    // to (80 * 7 + 2) / 4 = 140 and is 52 wide, while 30 units converted alone would give 53. The
    // - 1 is there because a QRect built from two points includes its bottom right corner.
    const auto rect = [&](int x, int y, int cx, int cy) {
        return QRect(QPoint(px(x, bx, 4), px(y, by, 8)),
                     QPoint(px(x + cx, bx, 4) - 1, px(y + cy, by, 8) - 1));
    };

    QRect client;
    QPoint at;
    std::vector<std::pair<int, QRect>> places;
    // Geometry is copied out inside the loop, because the controls no longer exist once run
    // returns.
    run([&](HWND d) {
        client = d->widget->rect();
        at = d->widget->pos();
        for (int id : {ID_LEFT, ID_FIELD, ID_GO, ID_CENTRED, ID_ICON})
            places.push_back({id, GetDlgItem(d, id)->widget->geometry()});
        EndDialog(d, 0);
    });
    EXPECT_EQ(client, QRect(0, 0, px(100, bx, 4), px(60, by, 8)));
    EXPECT_EQ(at, clientWidget(window)->mapToGlobal(QPoint(px(6, bx, 4), px(3, by, 8))));
    const QRect icon(rect(70, 30, 0, 0).topLeft(),
                     QSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
    const std::vector<std::pair<int, QRect>> expected = {
        {ID_LEFT, rect(4, 20, 40, 8)},
        {ID_FIELD, rect(4, 4, 40, 12)},
        {ID_GO, rect(50, 4, 30, 14)},
        {ID_CENTRED, rect(4, 30, 60, 8)},
        // An icon keeps its own size.
        {ID_ICON, icon},
    };
    EXPECT_EQ(places, expected);
    // A text 8 units high is one line of the font.
    EXPECT_EQ(rect(4, 20, 40, 8).height(), by);
}

TEST_F(DialogBoxTest, ControlsAreWindowsWithIdsAndTexts)
{
    std::string caption, field, left, go;
    bool modal = false, centred = false, hasPixmap = false;
    run([&](HWND d) {
        caption = d->widget->windowTitle().toStdString();
        modal = d->widget->isModal();
        field = GetDlgItemText(d, ID_FIELD);
        left = GetDlgItemText(d, ID_LEFT);
        go = GetDlgItemText(d, ID_GO);
        // The casts to QLabel rely on "static" controls being built as labels, the text and the
        // icon alike.
        centred = static_cast<QLabel *>(GetDlgItem(d, ID_CENTRED)->widget.data())->alignment() &
                  Qt::AlignHCenter;
        hasPixmap =
            !static_cast<QLabel *>(GetDlgItem(d, ID_ICON)->widget.data())->pixmap().isNull();
        EXPECT_EQ(GetDlgCtrlID(GetDlgItem(d, ID_GO)), ID_GO);
        EXPECT_EQ(GetDlgItem(d, 99), nullptr);

        EXPECT_TRUE(SetDlgItemText(d, ID_LEFT, "ｷｬﾝｾﾙ"));
        EXPECT_EQ(GetDlgItemText(d, ID_LEFT), "ｷｬﾝｾﾙ");
        EXPECT_TRUE(SetDlgItemInt(d, ID_FIELD, 65535, FALSE));
        EXPECT_EQ(GetDlgItemText(d, ID_FIELD), "65535");
        // The value travels as an unsigned number, 4294967284 for -12; the last argument TRUE has
        // it written with its sign.
        EXPECT_TRUE(SetDlgItemInt(d, ID_FIELD, static_cast<UINT>(-12), TRUE));
        EXPECT_EQ(GetDlgItemText(d, ID_FIELD), "-12");
        EXPECT_FALSE(SetDlgItemText(d, 99, "x"));
        EnableWindow(GetDlgItem(d, ID_GO), FALSE);
        EXPECT_FALSE(GetDlgItem(d, ID_GO)->widget->isEnabled());
        EndDialog(d, 5);
    });
    EXPECT_EQ(caption, "Test dialog");
    EXPECT_TRUE(modal);
    EXPECT_EQ(field, "12");
    EXPECT_EQ(left, "Left");
    EXPECT_EQ(go, "Go");
    EXPECT_TRUE(centred);
    EXPECT_TRUE(hasPixmap);
}

// Unsigned reads accept 0 to 65535 and signed ones -32768 to 32767, with blanks allowed only
// around the digits. Failures give 0, the same value as the text "0", so only the translated flag
// tells them apart.
TEST_F(DialogBoxTest, NumbersAreSixteenBitDecimalsBetweenBlanks)
{
    struct Case {
        const char *text;
        BOOL isSigned;
        BOOL translated;
        UINT value;
    } cases[] = {
        {"0", FALSE, TRUE, 0},
        {"65535", FALSE, TRUE, 65535},
        {"  42  ", FALSE, TRUE, 42},
        {"007", FALSE, TRUE, 7},
        {"65536", FALSE, FALSE, 0},
        {"99999999999", FALSE, FALSE, 0},
        {"-1", FALSE, FALSE, 0},
        {"+1", FALSE, FALSE, 0},
        {"", FALSE, FALSE, 0},
        {"   ", FALSE, FALSE, 0},
        {"12x", FALSE, FALSE, 0},
        {"1 2", FALSE, FALSE, 0},
        {"1.5", FALSE, FALSE, 0},
        {"１２", FALSE, FALSE, 0}, // full-width digits
        {"-32768", TRUE, TRUE, static_cast<UINT>(-32768)},
        {"32767", TRUE, TRUE, 32767},
        {"32768", TRUE, FALSE, 0},
        {"-32769", TRUE, FALSE, 0},
        {"-", TRUE, FALSE, 0},
        {" -5 ", TRUE, TRUE, static_cast<UINT>(-5)},
    };
    run([&](HWND d) {
        for (const Case &c : cases) {
            SetDlgItemText(d, ID_FIELD, c.text);
            // Starts as neither TRUE nor FALSE, so the check fails if the call leaves the flag
            // unwritten.
            BOOL translated = 2;
            EXPECT_EQ(GetDlgItemInt(d, ID_FIELD, &translated, c.isSigned), c.value) << c.text;
            EXPECT_EQ(translated, c.translated) << c.text;
        }
        BOOL translated = 2;
        EXPECT_EQ(GetDlgItemInt(d, 99, &translated, FALSE), 0u);
        EXPECT_FALSE(translated);
        EndDialog(d, 0);
    });
}

// The field has the focus with its text selected, so typing replaces it.
TEST_F(DialogBoxTest, InitDialogTrueFocusesTheFirstTabStop)
{
    int focus = 0;
    QString selected;
    run([&](HWND d) {
        // Read inside the loop, as the focus does not stay in the dialog once it has ended.
        focus = GetDlgCtrlID(GetFocus());
        selected = static_cast<QLineEdit *>(GetDlgItem(d, ID_FIELD)->widget.data())->selectedText();
        EndDialog(d, 0);
    });
    ASSERT_FALSE(calls.empty());
    // The procedure must hear WM_INITDIALOG before any other message.
    EXPECT_EQ(calls.front().message, UINT(WM_INITDIALOG));
    EXPECT_EQ(focus, ID_FIELD);
    EXPECT_EQ(selected, "12");
}

TEST_F(DialogBoxTest, KeysAndButtonsSendTheirCommands)
{
    struct Case {
        const char *name;
        const DialogTemplate *dialog;
        std::function<void(HWND)> act;
        UINT command;
    } cases[] = {
        // Without a default push button Enter is OK, as on the system the
        // dialogs were made for.
        {"enter in the field", &DIALOG, [](HWND) { typeKey(Qt::Key_Return); }, IDOK},
        {"keypad enter", &DIALOG, [](HWND) { typeKey(Qt::Key_Enter); }, IDOK},
        {"enter with a default button", &DEFAULT_DIALOG, [](HWND) { typeKey(Qt::Key_Return); },
         ID_GO},
        {"enter on a button", &DIALOG,
         [](HWND d) {
             // The field has the focus at first, so it must move to Go. Go is a plain push button
             // in this table, which shows that Enter presses the focused button even when it is
             // not the default.
             SetFocus(GetDlgItem(d, ID_GO));
             typeKey(Qt::Key_Return);
         },
         ID_GO},
        {"space on a button", &DIALOG,
         [](HWND d) {
             SetFocus(GetDlgItem(d, ID_GO));
             typeKey(Qt::Key_Space);
         },
         ID_GO},
        {"escape", &DIALOG, [](HWND) { typeKey(Qt::Key_Escape); }, IDCANCEL},
        {"the window's close", &DIALOG, [](HWND d) { d->widget->close(); }, IDCANCEL},
        {"a click", &DIALOG, [](HWND d) { clickOn(GetDlgItem(d, ID_GO)->widget); }, ID_GO},
    };
    for (const Case &c : cases) {
        calls.clear();
        EXPECT_EQ(run(c.act, *c.dialog), static_cast<int>(c.command)) << c.name;
        // Compares the whole list, so a key that sent its command twice would fail even with the
        // right result.
        EXPECT_EQ(commandsSeen(), std::vector<UINT>{c.command}) << c.name;
    }
}

// Only EndDialog ends it: a refused OK or Escape leaves it open.
TEST_F(DialogBoxTest, StaysOpenUntilTheProcedureEndsIt)
{
    // Answers FALSE to every command and never calls EndDialog, so the keys and the close request
    // below are heard but end nothing.
    behaviour = [](HWND, UINT message, WPARAM, LPARAM) {
        return message == WM_INITDIALOG ? TRUE : FALSE;
    };
    bool openAfterKeys = false;
    const int result = run([&](HWND d) {
        typeKey(Qt::Key_Return);
        typeKey(Qt::Key_Escape);
        d->widget->close();
        // Must be read before EndDialog, or it would say nothing about the keys.
        openAfterKeys = IsWindow(d) && d->widget->isVisible();
        EndDialog(d, 7);
        // A second end changes nothing.
        EndDialog(d, 8);
    });
    EXPECT_TRUE(openAfterKeys);
    EXPECT_EQ(result, 7);
    // Enter gives IDOK; Escape and the window's close give IDCANCEL each.
    EXPECT_EQ(commandsSeen(), (std::vector<UINT>{IDOK, IDCANCEL, IDCANCEL}));
}

TEST_F(DialogBoxTest, EndedInInitDialogNeverShows)
{
    behaviour = [](HWND d, UINT message, WPARAM, LPARAM) {
        if (message == WM_INITDIALOG)
            EndDialog(d, 3);
        return TRUE;
    };
    bool hooked = false;
    // Calls DialogBoxIndirect directly, since run would install its own hook over this one. The
    // result 3 must come back although no loop step ever ends the dialog.
    testing_hooks::onDialogShown([&](HWND) { hooked = true; });
    EXPECT_EQ(DialogBoxIndirect(DIALOG, window, testProc), 3);
    EXPECT_FALSE(hooked);
}

TEST_F(DialogBoxTest, TheDialogAndItsControlsAreGoneAfterwards)
{
    HWND dialog = nullptr, field = nullptr;
    run([&](HWND d) {
        dialog = d;
        field = GetDlgItem(d, ID_FIELD);
        EndDialog(d, 0);
    });
    // The handles are kept only as values to ask about; nothing may be read through them any more.
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(field));
    EXPECT_FALSE(EndDialog(dialog, 1));
    EXPECT_EQ(GetDlgItem(window, 0), nullptr);
    // Nothing to run it with.
    EXPECT_EQ(DialogBoxIndirect(DIALOG, window, nullptr), -1);
}

// Device notices keep reaching the main window behind the dialog.
TEST_F(DialogBoxTest, TheLoopDispatchesThePostedMessages)
{
    constexpr UINT NOTICE = WM_USER + 77;
    size_t seenInside = 0;
    run([&](HWND d) {
        PostMessage(window, NOTICE, 1, 0);
        // Stops at the first arrival and gives up after about 100 ms.
        for (int i = 0; i < 20 && countOf(NOTICE) == 0; ++i)
            waitMs(5);
        seenInside = countOf(NOTICE);
        EndDialog(d, 0);
    });
    EXPECT_EQ(seenInside, 1u);
    ASSERT_EQ(countOf(NOTICE), 1u);
    // A level above 0 shows that the message was handled within a running loop. The ASSERT before
    // it guards the index.
    EXPECT_GT(messagesOf(NOTICE)[0].loopLevel, 0);
}

// Owned windows go with their owner: the loop ends, nothing dangles.
TEST_F(DialogBoxTest, EndsWhenTheOwnerIsDestroyed)
{
    HWND dialog = nullptr;
    const int result = run([&](HWND d) {
        dialog = d;
        // No EndDialog is called here: destroying the owner alone has to end the loop, with 0 as
        // the result.
        DestroyWindow(window);
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(DialogBoxTest, ASessionEndCancelsItAndNoneRunsAfter)
{
    // Queued before the dialog opens, so the signal is raised only once events are processed,
    // which happens inside the modal loop.
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    bool cancelledInside = false;
    behaviour = [&](HWND, UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
            cancelledInside = true;
        return message == WM_INITDIALOG ? TRUE : FALSE;
    };
    // Waits for the session end inside the loop, as a user who answers nothing.
    testing_hooks::onDialogShown([](HWND d) {
        // Ends as soon as the dialog is gone or hidden, or after about two seconds, so a session
        // end that never comes cannot hang the test here.
        for (int i = 0; i < 400 && IsWindow(d) && d->widget->isVisible(); ++i)
            waitMs(5);
    });
    EXPECT_EQ(DialogBoxIndirect(DIALOG, window, testProc), 0);
    // The dialog ends without an IDCANCEL command reaching the procedure, unlike Escape or the
    // window's close.
    EXPECT_FALSE(cancelledInside);
    // After the session end a new dialog is refused with -1, the same result as for a missing
    // procedure.
    EXPECT_EQ(DialogBoxIndirect(DIALOG, window, testProc), -1);
    wintest::dispatchQueued();
}

} // namespace
