// The menu bar of a window too narrow for it: the items wrap onto more rows
// instead of hiding behind Qt's overflow button, the client area starts below
// the last row, and the arrow keys run from row to row as along one bar.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolButton>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "tests/support/recording_window.h"

namespace {

struct MenuRowsTest : wintest::RecordingWindowTest {
    HMENU menu = nullptr;

    MenuRowsTest() { shape = {"Lumeta", WS_CAPTION | WS_SYSMENU, 30, 40, 400, 300}; }
    void SetUp() override
    {
        RecordingWindowTest::SetUp();
        menu = LoadMenu(IDR_MENU);
        ASSERT_TRUE(SetMenu(window, menu));
        ShowWindow(window, SW_SHOWNORMAL);
    }
    void TearDown() override
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        SetMenu(window, nullptr);
        DestroyMenu(menu);
        RecordingWindowTest::TearDown();
    }
    std::vector<QMenuBar *> rows() { return menuRowsInUse(liveWindow(window)); }
    void resizeTo(int width)
    {
        MoveWindow(window, 30, 40, width, 300, TRUE);
        QCoreApplication::processEvents();
    }
    static void click(QMenuBar *bar, QAction *item)
    {
        const QPoint at = bar->actionGeometry(item).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &release);
        QCoreApplication::processEvents();
    }
    static std::vector<QAction *> itemsOf(QMenuBar *bar)
    {
        std::vector<QAction *> items;
        for (QAction *a : bar->actions())
            if (!a->isSeparator())
                items.push_back(a);
        return items;
    }
    // The bar item that is highlighted now, on whichever row.
    QAction *active()
    {
        for (QMenuBar *bar : rows())
            if (QAction *a = bar->activeAction())
                return a;
        return nullptr;
    }
    // A key where the user's key would go: the open popup, else the row
    // whose item is highlighted.
    void press(Qt::Key key)
    {
        QWidget *target = QApplication::activePopupWidget();
        for (QMenuBar *bar : rows())
            if (!target && bar->activeAction())
                target = bar;
        ASSERT_NE(target, nullptr);
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        QCoreApplication::processEvents();
    }
};

TEST_F(MenuRowsTest, ANarrowBarWrapsOntoRowsAndHidesNoItem)
{
    const QList<QAction *> all = menu->bar->actions();
    ASSERT_EQ(all.size(), 7);
    size_t rowsBefore = 0;
    for (int width : {400, 260, 160, 100}) {
        resizeTo(width);
        const std::vector<QMenuBar *> bars = rows();
        ASSERT_FALSE(bars.empty()) << width;
        std::vector<QAction *> shown;
        int top = 0;
        for (QMenuBar *bar : bars) {
            EXPECT_EQ(bar->geometry().top(), top) << width;
            EXPECT_EQ(bar->width(), liveWindow(window)->widget->width());
            for (QAction *a : itemsOf(bar)) {
                EXPECT_TRUE(bar->rect().contains(bar->actionGeometry(a)))
                    << a->text().toStdString() << " at " << width;
                shown.push_back(a);
            }
            auto *more = bar->findChild<QToolButton *>();
            EXPECT_TRUE(!more || more->isHidden()) << "no overflow button at " << width;
            top += bar->height();
        }
        EXPECT_EQ(shown, std::vector<QAction *>(all.begin(), all.end())) << width;
        // The client area starts below the last row.
        EXPECT_EQ(clientWidget(window)->geometry().top(), top) << width;
        RECT client;
        GetClientRect(window, &client);
        EXPECT_EQ(client.bottom, liveWindow(window)->widget->height() - top) << width;
        EXPECT_GE(bars.size(), rowsBefore) << width;
        rowsBefore = bars.size();
        if (width == 400) {
            EXPECT_EQ(bars.size(), 1u);
        }
    }
    EXPECT_GT(rowsBefore, 2u);
    // Wide again, one row again.
    resizeTo(400);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(MenuRowsTest, ArrowKeysRunFromRowToRowAndEnterChoosesAbout)
{
    resizeTo(160);
    ASSERT_GE(rows().size(), 2u);
    const QList<QAction *> all = menu->bar->actions();
    rows().front()->setActiveAction(all.front());
    ASSERT_EQ(active(), all.front());
    // Right along every item, over the ends of the rows, and round to File.
    for (int i = 1; i <= all.size(); ++i) {
        press(Qt::Key_Right);
        QAction *expected = all[i % all.size()];
        ASSERT_EQ(active(), expected) << "step " << i;
        if (expected->menu()) {
            EXPECT_TRUE(expected->menu()->isVisible()) << "step " << i;
        }
    }
    // And back to the left over the start of the rows.
    for (int i = all.size() - 1; i >= 0; --i) {
        press(Qt::Key_Left);
        ASSERT_EQ(active(), all[i]) << "back at " << i;
    }
    // About, reached by the keys, takes Enter as its command.
    press(Qt::Key_Left);
    ASSERT_EQ(active(), all.back());
    ASSERT_EQ(all.back()->data().toUInt(), CMD_ABOUT);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    recorded.clear();
    press(Qt::Key_Return);
    wintest::dispatchQueued();
    const auto commands = messagesOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, CMD_ABOUT);
    EXPECT_EQ(active(), nullptr);
}

TEST_F(MenuRowsTest, TheMouseReachesEveryRow)
{
    resizeTo(160);
    const std::vector<QMenuBar *> bars = rows();
    ASSERT_GE(bars.size(), 2u);
    // A popup on a lower row opens under its title.
    QMenuBar *second = bars[1];
    QAction *popupItem = itemsOf(second).front();
    ASSERT_NE(popupItem->menu(), nullptr);
    click(second, popupItem);
    EXPECT_TRUE(popupItem->menu()->isVisible());
    EXPECT_GE(popupItem->menu()->geometry().top(),
              second->mapToGlobal(second->actionGeometry(popupItem).bottomLeft()).y());
    popupItem->menu()->hide();
    QCoreApplication::processEvents();
    // About, on the last row, is a command at a click.
    QMenuBar *last = bars.back();
    QAction *about = itemsOf(last).back();
    ASSERT_EQ(about->data().toUInt(), CMD_ABOUT);
    recorded.clear();
    click(last, about);
    wintest::dispatchQueued();
    const auto commands = messagesOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, CMD_ABOUT);
}

} // namespace
