// Windows and controls as the program's code sees them: creation, the
// messages Qt's events become, geometry, menus, keys and the resources.
#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/files/profile.h"
#include "platform/win/src/qt_window.h"
#include "platform/win/vk.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "res/strings.h"
#include "tests/support/recording_window.h"

namespace {

constexpr int ID_BUTTON = 0x141;
constexpr int ID_CHECK = 0x161;
constexpr int ID_HBAR = 0x151;
constexpr int ID_VBAR = 0x152;

using wintest::dispatchQueued;

// Adds to the recording base a hook that can play the part of a program moving its scroll bar, and
// a helper that creates child controls. Tests clear the recorded messages just before the action
// they examine, so that earlier traffic doesn't count.
struct WindowTest : wintest::RecordingWindowTest {
    // Where the procedure puts a scroll bar when told the thumb's final place.
    bool followThumb = false;

    // The shape is set here so that it is in place before SetUp runs. Its title is checked by the
    // creation test, and its width of 400 pixels lets the About test find the whole menu bar on
    // one row.
    WindowTest() { shape = {"Lumeta", WS_CAPTION | WS_SYSMENU, 30, 40, 400, 300}; }
    void SetUp() override
    {
        // The thumb's place is in the high word of wParam and the bar's handle in lParam. The hook
        // gives no answer of its own, even for the message it acts on. It is installed before the
        // base's SetUp runs.
        setHook([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (followThumb && message == WM_HSCROLL && LOWORD(wParam) == SB_THUMBPOSITION)
                SetScrollPos(reinterpret_cast<HWND>(lParam), SB_CTL, HIWORD(wParam), TRUE);
            return std::nullopt;
        });
        RecordingWindowTest::SetUp();
    }
    // Message box catching is switched off after the base has cleaned up, so a list that belongs
    // to one test isn't written to by the next.
    void TearDown() override
    {
        RecordingWindowTest::TearDown();
        testing_hooks::catchMessageBoxes(nullptr);
    }
    // The controls have no size or place because the tests drive them through their widgets or by
    // messages, not by pointer position. The check is an EXPECT since the function returns a
    // value.
    HWND control(const char *cls, DWORD style, int id, const char *text = "")
    {
        HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window, id);
        EXPECT_NE(c, nullptr);
        return c;
    }
};

TEST_F(WindowTest, CreationSendsWmCreateFirstAndMayBeRefused)
{
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front().message, WM_CREATE);
    EXPECT_EQ(recorded.front().hwnd, window);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(GetWindowText(window), "Lumeta");

    // From here the procedure answers WM_CREATE with -1, which refuses the window: CreateWindow
    // gives null, but the half-made window still gets its WM_DESTROY.
    answer(WM_CREATE, -1);
    recorded.clear();
    EXPECT_EQ(CreateWindow(CLASS_NAME, "x", WS_CAPTION, 0, 0, 50, 50, nullptr, 0), nullptr);
    EXPECT_FALSE(messagesOf(WM_DESTROY).empty());
    // An unknown class fails as well.
    EXPECT_EQ(CreateWindow("NoSuchClass", "x", WS_CAPTION, 0, 0, 50, 50, nullptr, 0), nullptr);
}

TEST_F(WindowTest, CloseButtonIsWmCloseAndTheDefaultDestroys)
{
    HWND button = control("button", BS_PUSHBUTTON, ID_BUTTON, "Reset");
    ShowWindow(window, SW_SHOWNORMAL);
    recorded.clear();
    // Closes the top-level widget, as the title bar's button does. Nothing in the test handles
    // WM_CLOSE, so the default handling destroys the window, and its child button goes with it.
    clientWidget(window)->window()->close();
    ASSERT_FALSE(messagesOf(WM_CLOSE).empty());
    EXPECT_EQ(messagesOf(WM_DESTROY).size(), 1u);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(button));
    dispatchQueued(); // deletes the widgets
}

TEST_F(WindowTest, ButtonClickIsWmCommandWithItsId)
{
    HWND button = control("button", BS_PUSHBUTTON, ID_BUTTON, "Reset");
    EXPECT_EQ(GetDlgItem(window, ID_BUTTON), button);
    EXPECT_EQ(GetDlgCtrlID(button), ID_BUTTON);
    EXPECT_EQ(GetWindowText(button), "Reset");
    recorded.clear();
    static_cast<QAbstractButton *>(clientWidget(button))->click();
    const auto commands = messagesOf(WM_COMMAND);
    // One click is one message, sent to the parent and not to the button: the id is in wParam,
    // with nothing in its high word, and the control's handle is in lParam.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].hwnd, window);
    EXPECT_EQ(commands[0].wParam, static_cast<WPARAM>(ID_BUTTON));
    EXPECT_EQ(commands[0].lParam, reinterpret_cast<LPARAM>(button));
}

TEST_F(WindowTest, CheckBoxChangesOnlyWhenTheProgramSetsIt)
{
    HWND box = control("button", BS_CHECKBOX, ID_CHECK, "Auto Repeat");
    auto *widget = static_cast<QAbstractButton *>(clientWidget(box));
    recorded.clear();
    // This style leaves the mark to the program: a click is reported, but the state stays as it
    // was. That holds in both directions, so the second click below doesn't clear a mark that was
    // set by message.
    widget->click();
    EXPECT_EQ(messagesOf(WM_COMMAND).size(), 1u);
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 0);
    SendMessage(box, BM_SETCHECK, 1, 0);
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 1);
    widget->click();
    EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 1);
}

TEST_F(WindowTest, ScrollBarActionsAreScrollCodesAndTheBarStaysPut)
{
    HWND bar = control("scrollbar", SBS_HORZ, ID_HBAR);
    HWND vbar = control("scrollbar", SBS_VERT, ID_VBAR);
    SetScrollRange(bar, SB_CTL, 0, 100, FALSE);
    // The middle of the range leaves room both ways, so an action that really moved the bar would
    // be seen whichever way it goes.
    SetScrollPos(bar, SB_CTL, 50, FALSE);
    auto *widget = static_cast<QScrollBar *>(clientWidget(bar));
    // Pairs what Qt reports with the code the program gets. The codes are the vertical names also
    // for this horizontal bar, since left and right share the values of up and down.
    struct Case {
        QAbstractSlider::SliderAction action;
        WORD code;
    } cases[] = {
        {QAbstractSlider::SliderSingleStepAdd, SB_LINEDOWN},
        {QAbstractSlider::SliderSingleStepSub, SB_LINEUP},
        {QAbstractSlider::SliderPageStepAdd, SB_PAGEDOWN},
        {QAbstractSlider::SliderPageStepSub, SB_PAGEUP},
        {QAbstractSlider::SliderToMinimum, SB_TOP},
        {QAbstractSlider::SliderToMaximum, SB_BOTTOM},
    };
    for (const Case &c : cases) {
        recorded.clear();
        widget->triggerAction(c.action);
        const auto scrolls = messagesOf(WM_HSCROLL);
        // Each action gives a pair of messages, the code itself and then SB_ENDSCROLL. The bar
        // still reads 50 after both, because moving it is the program's task and followThumb is
        // off here.
        ASSERT_EQ(scrolls.size(), 2u) << c.code;
        EXPECT_EQ(LOWORD(scrolls[0].wParam), c.code);
        EXPECT_EQ(scrolls[0].lParam, reinterpret_cast<LPARAM>(bar));
        EXPECT_EQ(LOWORD(scrolls[1].wParam), SB_ENDSCROLL);
        EXPECT_EQ(GetScrollPos(bar, SB_CTL), 50) << c.code;
    }

    // A drag reports the thumb's place, then its final place; the bar goes
    // back unless the program moves it.
    for (bool follow : {false, true}) {
        followThumb = follow;
        recorded.clear();
        // These three calls act out a drag without a mouse: the thumb is taken, moved to 70 and
        // let go. The move gives the SB_THUMBTRACK, the release the SB_THUMBPOSITION.
        widget->setSliderDown(true);
        widget->setSliderPosition(70);
        widget->setSliderDown(false);
        const auto scrolls = messagesOf(WM_HSCROLL);
        ASSERT_GE(scrolls.size(), 2u);
        EXPECT_EQ(LOWORD(scrolls[0].wParam), SB_THUMBTRACK);
        EXPECT_EQ(HIWORD(scrolls[0].wParam), 70);
        EXPECT_EQ(LOWORD(scrolls[1].wParam), SB_THUMBPOSITION);
        EXPECT_EQ(HIWORD(scrolls[1].wParam), 70);
        // With followThumb on, the hook sets the bar to the 70 it was told on release; without it
        // the bar returns to 50, where it stood before the drag.
        EXPECT_EQ(GetScrollPos(bar, SB_CTL), follow ? 70 : 50);
        SetScrollPos(bar, SB_CTL, 50, FALSE);
    }

    recorded.clear();
    static_cast<QScrollBar *>(clientWidget(vbar))
        ->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The vertical bar sends the same pair under its own message and nothing under the horizontal
    // one.
    ASSERT_EQ(messagesOf(WM_VSCROLL).size(), 2u);
    EXPECT_TRUE(messagesOf(WM_HSCROLL).empty());
}

TEST_F(WindowTest, MoveWindowReportsThePositionAndTheClientFollows)
{
    // The menu is attached before the move so that the client height checked below has the bar's
    // height taken off.
    SetMenu(window, LoadMenu(IDR_MENU));
    recorded.clear();
    ASSERT_TRUE(MoveWindow(window, 40, 50, 420, 200, TRUE));
    const auto moves = messagesOf(WM_WINDOWPOSCHANGED);
    // A move may be reported more than once; the last report has to hold the final place and size.
    ASSERT_FALSE(moves.empty());
    const WINDOWPOS &pos = moves.back().pos;
    EXPECT_EQ(pos.x, 40);
    EXPECT_EQ(pos.y, 50);
    EXPECT_EQ(pos.cx, 420);
    EXPECT_EQ(pos.cy, 200);
    RECT r;
    ASSERT_TRUE(GetWindowRect(window, &r));
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right - r.left, 420);
    EXPECT_EQ(r.bottom - r.top, 200);
    // The measures the program sizes its window with add up to the frame
    // (with the bar on one row, as 420 pixels hold it).
    ASSERT_TRUE(GetClientRect(window, &r));
    // The rectangle of the client area starts at 0, 0, so right and bottom are its width and
    // height. The width loses a border on each side, the height also the caption and the menu bar.
    EXPECT_EQ(r.right, 420 - 2 * GetSystemMetrics(SM_CXBORDER));
    EXPECT_EQ(r.bottom, 200 - 2 * GetSystemMetrics(SM_CYBORDER) - GetSystemMetrics(SM_CYCAPTION) -
                            GetSystemMetrics(SM_CYMENU));
    // Without the menu bar the client area takes its height.
    SetMenu(window, nullptr);
    ASSERT_TRUE(GetClientRect(window, &r));
    EXPECT_EQ(r.bottom, 200 - 2 * GetSystemMetrics(SM_CYBORDER) - GetSystemMetrics(SM_CYCAPTION));
}

TEST_F(WindowTest, MenuItemsPostTheirCommands)
{
    HMENU menu = LoadMenu(IDR_MENU);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(SetMenu(window, menu));
    EXPECT_EQ(GetMenu(window), menu);
    QAction *play = nullptr;
    // Looks through the popups directly on the bar for the entry whose data holds the command id.
    // Items on the bar without a popup are passed over.
    for (QAction *item : menu->bar->actions())
        if (item->menu())
            for (QAction *a : item->menu()->actions())
                if (a->data().toUInt() == CMD_PLAY)
                    play = a;
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->text().toStdString(), "&Play\t  Space");
    recorded.clear();
    play->trigger();
    // The command is posted and not sent, so it isn't recorded until the queue has been worked
    // off.
    dispatchQueued();
    const auto commands = messagesOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, CMD_PLAY);
    // The menu is taken off the window before it is destroyed, so the window isn't left with a
    // handle to a menu that is gone.
    SetMenu(window, nullptr);
    EXPECT_TRUE(DestroyMenu(menu));
}

TEST_F(WindowTest, OpeningAndClosingMenusIsTheMenuLoop)
{
    HMENU menu = LoadMenu(IDR_MENU);
    SetMenu(window, menu);
    ShowWindow(window, SW_SHOWNORMAL);
    recorded.clear();
    QMenu *file = menu->bar->actions().front()->menu();
    ASSERT_NE(file, nullptr);
    // popup() returns at once, unlike exec(), so the test can look at the messages while the menu
    // is open: the loop has been entered once and not left. Hiding the popup then gives the one
    // exit message.
    file->popup(QPoint(10, 10));
    EXPECT_EQ(messagesOf(WM_ENTERMENULOOP).size(), 1u);
    EXPECT_TRUE(messagesOf(WM_EXITMENULOOP).empty());
    file->hide();
    EXPECT_EQ(messagesOf(WM_EXITMENULOOP).size(), 1u);
    SetMenu(window, nullptr);
    DestroyMenu(menu);
}

TEST_F(WindowTest, AboutIsAnItemOnTheBarAtItsRightEnd)
{
    HMENU menu = LoadMenu(IDR_MENU);
    ASSERT_TRUE(SetMenu(window, menu));
    ShowWindow(window, SW_SHOWNORMAL);
    // Six popups, then the item itself: the popups keep their positions.
    ASSERT_EQ(GetMenuItemCount(menu), 7);
    const char *titles[] = {"&File", "&Play", "&Loops", "&Mark", "&Goto", "&Settings"};
    for (int i = 0; i < 6; ++i) {
        char text[32];
        GetMenuString(menu, i, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, titles[i]);
        EXPECT_NE(GetSubMenu(menu, i), nullptr) << i;
        // A popup has no command id, and asking for one gives -1. About, at position 6, is the
        // reverse: it has an id and no popup.
        EXPECT_EQ(GetMenuItemID(menu, i), static_cast<UINT>(-1)) << i;
    }
    EXPECT_EQ(GetSubMenu(menu, 6), nullptr);
    EXPECT_EQ(GetMenuItemID(menu, 6), CMD_ABOUT);
    EXPECT_EQ(GetMenuState(menu, 6, MF_BYPOSITION), MF_HELP);
    // The same state must be found by position and by command.
    EXPECT_EQ(GetMenuState(menu, CMD_ABOUT, MF_BYCOMMAND), MF_HELP);

    // On the bar: after the Settings popup, ending at the bar's right end.
    // 400 pixels hold the whole bar on one row.
    const std::vector<QMenuBar *> rows = menuRowsInUse(liveWindow(window));
    ASSERT_EQ(rows.size(), 1u);
    QMenuBar *bar = rows.front();
    QAction *about = nullptr;
    QAction *settings = nullptr;
    for (QAction *a : bar->actions()) {
        // The bar holds more actions than the menu has items, so popups and separators are skipped
        // before the id is compared.
        if (!a->menu() && !a->isSeparator() && a->data().toUInt() == CMD_ABOUT)
            about = a;
        if (a->menu() && a->text() == "&Settings")
            settings = a;
    }
    ASSERT_NE(about, nullptr);
    ASSERT_NE(settings, nullptr);
    const QRect aboutPlace = bar->actionGeometry(about);
    // More than 20 pixels between the two shows that About is set apart and doesn't simply follow
    // Settings. Together with the next check, which allows up to 12 pixels at the right edge, it
    // pins the item to the end of the bar.
    EXPECT_GT(aboutPlace.left(), bar->actionGeometry(settings).right() + 20);
    EXPECT_GE(aboutPlace.right(), bar->width() - 12);
    EXPECT_EQ(aboutPlace.top(), bar->actionGeometry(settings).top());

    // A click on it is the command, with no popup in between.
    recorded.clear();
    const QPoint centre = aboutPlace.center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, bar->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    // Checked between press and release, since a title with a popup would open it on the press.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, bar->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
    dispatchQueued();
    const auto commands = messagesOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, CMD_ABOUT);

    // Hidden and shown again, the bar is laid out as before.
    SetMenu(window, nullptr);
    ASSERT_TRUE(SetMenu(window, menu));
    // Eight actions for the seven items counted above: the gap that pushes About to the right
    // isn't an item of the menu.
    EXPECT_EQ(bar->actions().size(), 8); // the six popups, the gap, About
    EXPECT_EQ(bar->actionGeometry(about), aboutPlace);
    SetMenu(window, nullptr);
    DestroyMenu(menu);
}

TEST_F(WindowTest, MenuItemsChangeByCommandAndByPosition)
{
    HMENU menu = LoadMenu(IDR_MENU);
    ASSERT_TRUE(SetMenu(window, menu));
    HMENU play = GetSubMenu(menu, 1);
    ASSERT_NE(play, nullptr);
    auto text = [](HMENU m, UINT item, UINT flags) {
        char buffer[64];
        GetMenuString(m, item, buffer, sizeof buffer, flags);
        return std::string(buffer);
    };

    // Found from the bar and from the popup, inside nested popups too.
    EXPECT_EQ(EnableMenuItem(menu, CMD_SPEED_UP_SEMITONE, MF_BYCOMMAND | MF_GRAYED), 0);
    // An item grayed with MF_GRAYED alone reads back with both flags. It was changed through the
    // bar and is read through the popup, and the two see the same item.
    EXPECT_EQ(GetMenuState(play, CMD_SPEED_UP_SEMITONE, MF_BYCOMMAND), MF_GRAYED | MF_DISABLED);
    EXPECT_EQ(EnableMenuItem(play, CMD_SPEED_UP_SEMITONE, MF_BYCOMMAND | MF_ENABLED),
              static_cast<int>(MF_GRAYED | MF_DISABLED));
    EXPECT_EQ(GetMenuState(menu, CMD_SPEED_UP_SEMITONE, MF_BYCOMMAND), 0u);
    EXPECT_EQ(EnableMenuItem(menu, 999, MF_BYCOMMAND | MF_GRAYED), -1);
    EXPECT_EQ(GetMenuState(menu, 999, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuState(play, 3, MF_BYPOSITION), MF_SEPARATOR);
    // The state of a popup carries its item count in the high byte: four items give 4 << 8, or
    // 0x400, beside MF_POPUP.
    EXPECT_EQ(GetMenuState(play, 6, MF_BYPOSITION), MF_POPUP | (4u << 8));
    EXPECT_EQ(text(play, 6, MF_BYPOSITION), "&Adjust Speed");
    // Position 0 of this popup is the Play item: it is checked by position here, then read and
    // unchecked by command from the bar.
    EXPECT_EQ(CheckMenuItem(play, 0, MF_BYPOSITION | MF_CHECKED), 0);
    EXPECT_EQ(GetMenuState(menu, CMD_PLAY, MF_BYCOMMAND), MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(menu, CMD_PLAY, MF_BYCOMMAND | MF_UNCHECKED),
              static_cast<int>(MF_CHECKED));

    // A new label, state and id: the item then sends the new id.
    ASSERT_TRUE(
        ModifyMenu(menu, CMD_PLAY, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 77, "&Pause\t  Space"));
    // The item now answers to 77, so the old command finds nothing, although the item still stands
    // at position 0.
    EXPECT_EQ(GetMenuState(menu, CMD_PLAY, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuItemID(play, 0), 77u);
    EXPECT_EQ(text(play, 77, MF_BYCOMMAND), "&Pause\t  Space");
    EXPECT_EQ(GetMenuState(play, 0, MF_BYPOSITION), MF_GRAYED | MF_DISABLED);
    // No gray flag is passed this time, and that enables the item again: ModifyMenu replaces the
    // state along with the text and id.
    ASSERT_TRUE(ModifyMenu(play, 0, MF_BYPOSITION | MF_STRING, 78, "&Play\t  Space"));
    EXPECT_EQ(GetMenuState(play, 0, MF_BYPOSITION), 0u);
    recorded.clear();
    play->popup->actions()[0]->trigger();
    dispatchQueued();
    ASSERT_EQ(messagesOf(WM_COMMAND).size(), 1u);
    EXPECT_EQ(messagesOf(WM_COMMAND)[0].wParam, 78u);
    // Popups and separators keep what they are.
    EXPECT_FALSE(ModifyMenu(play, 6, MF_BYPOSITION | MF_STRING, 5, "x"));
    EXPECT_FALSE(ModifyMenu(play, 3, MF_BYPOSITION | MF_STRING, 5, "x"));

    // Appended items, grayed or not, and deleted ones by position.
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_EQ(GetMenuItemCount(file), 4);
    ASSERT_TRUE(AppendMenu(file, MF_SEPARATOR, 0, nullptr));
    // The id 4 is chosen while position 4 holds the new separator, so the calls below would hit
    // the wrong item if they confused ids with positions.
    ASSERT_TRUE(AppendMenu(file, MF_STRING | MF_GRAYED, 4, "&1 /music/Caf\xC3\xA9.wav"));
    EXPECT_EQ(GetMenuItemCount(file), 6);
    // A separator reports id 0, unlike a popup, which reports -1.
    EXPECT_EQ(GetMenuItemID(file, 4), 0u);
    EXPECT_EQ(GetMenuItemID(file, 5), 4u);
    EXPECT_EQ(GetMenuState(file, 5, MF_BYPOSITION), MF_GRAYED | MF_DISABLED);
    // A short buffer is cut between characters and terminated.
    char cut[15];
    // The buffer has room for 14 bytes and the terminator. The text up to "Caf" takes 13, and the
    // next character is two bytes long, so it is left out whole and one byte stays unused.
    EXPECT_EQ(GetMenuString(file, 4, cut, sizeof cut, MF_BYCOMMAND), 13);
    EXPECT_STREQ(cut, "&1 /music/Caf");
    // Without a buffer the call gives the full length in bytes, not characters: 13 + 2 + 4 = 19.
    EXPECT_EQ(GetMenuString(file, 4, nullptr, 0, MF_BYCOMMAND), 19);
    // Takes out the separator, so the item behind it moves up from position 5 to 4. That is why
    // position 5 is refused below and position 4 is deleted a second time.
    EXPECT_TRUE(DeleteMenu(file, 4, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(file), 5);
    EXPECT_EQ(GetMenuItemID(file, 4), 4u);
    EXPECT_FALSE(DeleteMenu(file, 5, MF_BYPOSITION));
    EXPECT_TRUE(DeleteMenu(file, 4, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(file), 4);

    // A deleted popup takes its items along; its handle names nothing.
    HMENU adjust = GetSubMenu(play, 6);
    ASSERT_NE(adjust, nullptr);
    EXPECT_TRUE(DeleteMenu(play, 6, MF_BYPOSITION));
    // Seven of eight entries are left. The handle taken before the deletion is still held by the
    // test, and each call that uses it must fail and not touch the removed popup.
    EXPECT_EQ(GetMenuItemCount(play), 7);
    EXPECT_EQ(GetMenuItemCount(adjust), -1);
    EXPECT_EQ(GetMenuState(menu, CMD_SPEED_UP_SEMITONE, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_FALSE(TrackPopupMenu(adjust, TPM_LEFTBUTTON, 0, 0, window));
    EXPECT_FALSE(AppendMenu(adjust, MF_STRING, 1, "x"));
    SetMenu(window, nullptr);
    EXPECT_TRUE(DestroyMenu(menu));
}

TEST_F(WindowTest, DestroyingAWindowStopsItsTimers)
{
    SetTimer(window, 3, 1, nullptr);
    DestroyWindow(window);
    // The timer went with the window, so there is nothing left to stop and the call says so.
    EXPECT_FALSE(KillTimer(window, 3));
}

TEST_F(WindowTest, DroppedLocalFilesArriveAsADropHandle)
{
    DragAcceptFiles(window, TRUE);
    ShowWindow(window, SW_SHOWNORMAL);
    QMimeData mime;
    // A web address between two local files: it must be left out, and the second file must then
    // have index 1, not 2.
    mime.setUrls({QUrl::fromLocalFile("/tmp/ア.wav"), QUrl("https://example.invalid/x.wav"),
                  QUrl::fromLocalFile("/tmp/b.wav")});
    QWidget *top = clientWidget(window)->window();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(top, &enter);
    // A refused enter event would mean that the window doesn't take the files at all; in Qt a drop
    // follows an accepted enter.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    recorded.clear();
    QCoreApplication::sendEvent(top, &drop);
    dispatchQueued();
    const auto drops = messagesOf(WM_DROPFILES);
    ASSERT_EQ(drops.size(), 1u);
    auto handle = reinterpret_cast<HDROP>(drops[0].wParam);
    // The index 0xFFFFFFFF asks for the number of files and not for a name.
    EXPECT_EQ(DragQueryFile(handle, 0xFFFFFFFF, nullptr, 0), 2u);
    char name[64];
    // The length is in UTF-8 bytes without the terminator: 5 for the directory, 3 for the one
    // character and 4 for the ending make 12.
    EXPECT_EQ(DragQueryFile(handle, 0, name, sizeof name), 12u);
    EXPECT_STREQ(name, "/tmp/ア.wav");
    // Cut before the three-byte character, not inside it.
    EXPECT_EQ(DragQueryFile(handle, 0, name, 7), 12u);
    // Seven bytes hold six and the terminator. The directory takes five and the character would
    // need three more, so the name ends before it, while the return value still tells the full 12.
    EXPECT_STREQ(name, "/tmp/");
    DragQueryFile(handle, 1, name, sizeof name);
    EXPECT_STREQ(name, "/tmp/b.wav");
    DragFinish(handle);
}

TEST_F(WindowTest, KeysOfAnyWidgetGoThroughTheAccelerators)
{
    HWND button = control("button", BS_PUSHBUTTON, ID_BUTTON, "Reset");
    routeKeysThroughAccelerators(window, LoadAccelerators(IDR_ACCELERATORS));
    recorded.clear();
    // Space on a button would normally press it. Here it has to become the accelerator's command
    // and be marked as accepted, although the event went to the button and not to the window.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(clientWidget(button), &space);
    QKeyEvent plainO(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier, "o");
    QCoreApplication::sendEvent(clientWidget(button), &plainO);
    // Routing is switched off before the checks, because a failed ASSERT leaves the test at once
    // and the setting would then outlast the window.
    routeKeysThroughAccelerators(nullptr, nullptr);
    const auto commands = messagesOf(WM_COMMAND);
    // One command for two keys: the plain O isn't in the table, which has that letter with Ctrl.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, CMD_PLAY);
    EXPECT_TRUE(space.isAccepted());
}

using Accelerators = wintest::RecordingWindowTest;

TEST_F(Accelerators, TableMapsKeysWithExactModifiers)
{
    HACCEL table = LoadAccelerators(IDR_ACCELERATORS);
    ASSERT_NE(table, nullptr);
    // The panel's 22 keys, the ten of the loops and the two media keys.
    EXPECT_EQ(table->count, 34u);
    // Modifiers have to match exactly, neither fewer nor more: Ctrl+O opens, while O alone and
    // Ctrl+Shift+O do nothing. The digits count up from a base, so Ctrl+1 is the base itself and
    // Ctrl+9 the base plus 8.
    struct Case {
        uint32_t key;
        uint32_t mods;
        UINT command; // 0: not translated
    } cases[] = {
        {VK_SPACE, 0, CMD_PLAY},
        {'O', KEYMOD_CONTROL, CMD_OPEN},
        {'O', 0, 0},
        {'O', KEYMOD_CONTROL | KEYMOD_SHIFT, 0},
        {'B', KEYMOD_CONTROL | KEYMOD_ALT | KEYMOD_SHIFT, CMD_BUFFER_SIZE},
        {VK_CLEAR, KEYMOD_CONTROL, CMD_RESET_MARKS},
        {VK_F9, KEYMOD_SHIFT, CMD_FROM_MINUS_1_SEC},
        {VK_HOME, 0, CMD_REWIND},
        {VK_NEXT, KEYMOD_CONTROL, CMD_FORWARD_1_SEC},
        {VK_MEDIA_PLAY_PAUSE, 0, CMD_PLAY},
        {VK_MEDIA_STOP, 0, CMD_STOP},
        {'1', KEYMOD_CONTROL, CMD_RECALL_LOOP_BASE},
        {'9', KEYMOD_CONTROL, CMD_RECALL_LOOP_BASE + 8},
        {'1', 0, 0},
        {'S', KEYMOD_CONTROL, CMD_SAVE_LOOP},
    };
    for (const Case &c : cases) {
        recorded.clear();
        // The modifiers travel in lParam of the message, and a key pressed with Alt arrives as
        // WM_SYSKEYDOWN, so the table has to accept both kinds of key message.
        const MSG msg{window, (c.mods & KEYMOD_ALT) ? WM_SYSKEYDOWN : WM_KEYDOWN, c.key,
                      static_cast<LPARAM>(c.mods)};
        // The return value and the command must agree: a translated key gives TRUE and a
        // WM_COMMAND, any other gives FALSE and leaves the record empty, which reads as 0 below.
        EXPECT_EQ(TranslateAccelerator(window, table, &msg) != FALSE, c.command != 0) << c.key;
        const auto commands = messagesOf(WM_COMMAND);
        const UINT command = commands.empty() ? 0 : static_cast<UINT>(commands.back().wParam);
        EXPECT_EQ(command, c.command) << c.key;
    }
    // Space again, but released: if this were translated too, one keystroke would give the command
    // twice.
    const MSG keyUp{window, WM_KEYUP, VK_SPACE, 0};
    EXPECT_FALSE(TranslateAccelerator(window, table, &keyUp));
}

TEST(MessageBoxHook, RecordsTextAndCaptionInsteadOfShowing)
{
    // The hook writes into this local list, so it is taken out again before the list goes out of
    // scope. While it is set, MessageBox returns IDOK at once and nobody has to press a button.
    std::vector<testing_hooks::ShownBox> boxes;
    testing_hooks::catchMessageBoxes(&boxes);
    EXPECT_EQ(MessageBox(nullptr, "起動に失敗しました", "Lumeta (MCI)", MB_OK), IDOK);
    testing_hooks::catchMessageBoxes(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "起動に失敗しました");
    EXPECT_EQ(boxes[0].caption, "Lumeta (MCI)");
}

TEST(StringTable, CutsAtCharacterBoundariesAndKeepsExactTexts)
{
    char buffer[300];
    // Message 2 is nine three-byte characters.
    struct Case {
        // A buffer of n bytes holds n - 1 and the terminator, rounded down to whole characters of
        // three bytes: 27 leaves 26, which gives 24, and 28 leaves just the 27 that the full text
        // needs.
        int size;
        int length;
    } cases[] = {{1, 0}, {3, 0}, {4, 3}, {7, 6}, {27, 24}, {28, 27}, {300, 27}};
    for (const Case &c : cases) {
        // The filler shows whether the terminator is really written: without it, strlen would run
        // on into the x characters.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadString(IDS_STARTUP_FAILED, buffer, c.size), c.length) << c.size;
        EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(c.length));
        EXPECT_EQ(std::string(buffer), std::string("起動に失敗しました").substr(0, c.length));
    }
    // An id without a text gives length 0 and also empties the buffer, which still held the last
    // message.
    EXPECT_EQ(LoadString(19, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    // The texts are compared byte for byte, including double spaces and characters outside ASCII.
    // The names of sound formats are found by adding the format's tag to a base id.
    struct Text {
        unsigned id;
        const char *text;
    } texts[] = {
        {IDS_NO_RESOURCES, "システムリソースが足りません"},
        {IDS_OPEN_FILTER, "WAVE files (*.wav)|*.wav|MIDI files (*.mid)|*.mid|all files (*.*)|*.*|"},
        {IDS_KEY_FONT_FACE, "FontFace"},
        {IDS_KEY_HIDE_MENU, "HideMenu"},
        {IDS_FORMAT_TAG_BASE + 0x20, "Yamaha  ADPCM"},
        {IDS_FORMAT_TAG_BASE + 0x07, "CCITT μ-Law"},
        {IDS_FORMAT_TAG_BASE + 0x1004, "Olivetti OPR"},
    };
    for (const Text &t : texts) {
        EXPECT_GT(LoadString(t.id, buffer, sizeof buffer), 0) << t.id;
        EXPECT_STREQ(buffer, t.text);
    }
}

TEST(ProgramFiles, WindowsDirectoryFollowsTheConfigHome)
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // The variable has to be set where the tests run. The check is fatal because building a string
    // from a null pointer below would be undefined.
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(GetWindowsDirectory(), std::string(config) + "/lumeta");
    EXPECT_FALSE(GetModuleFileName().empty());
    // The program's own path is absolute, so it doesn't depend on the current directory.
    EXPECT_EQ(GetModuleFileName().front(), '/');
}

} // namespace
