// The panel as the user's mouse drives it: real presses, moves and releases
// on the shown main window's controls, and the keys that follow them.
#include <QApplication>
#include <QCheckBox>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/player.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "rig/wav.h"
#include "settings/settings.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

// 8000 Hz mono 16-bit: 16 bytes per millisecond, every word its own offset.
constexpr uint32_t BYTES_PER_MS = 16;
// Short enough that the seek bar counts milliseconds.
constexpr uint32_t LENGTH_MS = 20000;

struct PanelGuiTest : ::testing::Test {
    rig::Program program;

    void SetUp() override
    {
        const std::string path = rig::writeWav(rig::pcm16(8000, 1), LENGTH_MS * BYTES_PER_MS);
        ASSERT_EQ(program.open(path), 0);
        ASSERT_EQ(player.lengthMs, LENGTH_MS);
        ShowWindow(program.window, SW_SHOWNORMAL);
        QWidget *top = clientWidget(program.window)->window();
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        program.pump();
        routeKeysThroughAccelerators(program.window, LoadAccelerators(IDR_ACCELERATORS));
    }
    void TearDown() override
    {
        routeKeysThroughAccelerators(nullptr, nullptr);
        program.send(WM_COMMAND, CMD_STOP);
    }

    QWidget *control(int id)
    {
        HWND hwnd = GetDlgItem(program.window, id);
        EXPECT_NE(hwnd, nullptr) << id;
        return hwnd ? hwnd->widget.data() : nullptr;
    }
    QWidget *panel() { return clientWidget(program.window); }
    void click(int id, QPoint at = QPoint())
    {
        QTest::mouseClick(control(id), Qt::LeftButton, Qt::NoModifier, at);
        program.pump();
    }
    // A key as the user types it: to whatever has the keyboard focus now.
    void type(Qt::Key key)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
        program.pump();
    }
    std::string label(int id) { return GetWindowText(GetDlgItem(program.window, id)); }

    // A run starts a millisecond before the position asked for, so that
    // the sound at the mark itself is heard.
    static uint32_t runStartByte(uint32_t ms) { return (ms - 1) * BYTES_PER_MS; }
};

// What the style draws the bar with; QScrollBar's own initStyleOption is
// protected, so the option is built as it builds it.
QStyleOptionSlider sliderOption(const QScrollBar *bar)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = false;
    if (bar->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    return opt;
}

QRect subControl(const QScrollBar *bar, QStyle::SubControl part)
{
    const QStyleOptionSlider opt = sliderOption(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

TEST_F(PanelGuiTest, PlayButtonPlaysAndPausesAndHandsTheFocusBack)
{
    QWidget *play = control(IDC_PLAY_BUTTON);
    ASSERT_NE(play, nullptr);
    // A click's press gives a push button the focus; the program hands it
    // back to the main window.
    ASSERT_TRUE(play->focusPolicy() & Qt::ClickFocus);

    click(IDC_PLAY_BUTTON);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(QApplication::focusWidget(), panel());
    program.advance(1000);

    click(IDC_PLAY_BUTTON);
    EXPECT_EQ(player.state, PlayState::Paused);
    EXPECT_EQ(QApplication::focusWidget(), panel());

    // The accelerators work from where the click left the focus.
    type(Qt::Key_Space);
    EXPECT_EQ(player.state, PlayState::Playing);
    type(Qt::Key_Space);
    EXPECT_EQ(player.state, PlayState::Paused);
}

TEST_F(PanelGuiTest, ThruNowWhilePlayingMarksWhatIsHeardAndRestartsTheStretch)
{
    ASSERT_EQ(program.send(UM_SET_POSITION, 0, 4000), 0);
    click(IDC_PLAY_BUTTON);
    ASSERT_EQ(player.state, PlayState::Playing);
    program.advance(1500);
    // The display moves once a buffer returns; Thru takes what is heard.
    const uint32_t heard = 4000 + 1500;

    const size_t written = sim::writes().size();
    click(IDC_THRU_NOW_BUTTON);
    EXPECT_NEAR(player.thruMs, heard, 1u);
    EXPECT_EQ(player.fromMs, 0u);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(QApplication::focusWidget(), panel());
    ASSERT_GT(sim::writes().size(), written);
    EXPECT_EQ(sim::writes()[written].firstBytes, 0u);

    // From where the click left the focus, F10 marks Thru again in the
    // restarted stretch.
    program.advance(700);
    type(Qt::Key_F10);
    EXPECT_NEAR(player.thruMs, 700u, 1u);
}

TEST_F(PanelGuiTest, AutoRepeatTogglesOnTheBoxAndOnItsText)
{
    auto *box = qobject_cast<QCheckBox *>(control(IDC_AUTO_REPEAT_BUTTON));
    ASSERT_NE(box, nullptr);
    HWND hwnd = GetDlgItem(program.window, IDC_AUTO_REPEAT_BUTTON);
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
    const QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
    ASSERT_FALSE(indicator.isEmpty());
    ASSERT_FALSE(text.isEmpty());

    const bool initial = settings.repeat != 0;
    for (const QPoint at : {indicator.center(), text.center()}) {
        for (bool expected : {!initial, initial}) {
            click(IDC_AUTO_REPEAT_BUTTON, at);
            EXPECT_EQ(settings.repeat != 0, expected) << at.x() << ',' << at.y();
            EXPECT_EQ(SendMessage(hwnd, BM_GETCHECK, 0, 0), expected ? 1 : 0);
            EXPECT_EQ(box->isChecked(), expected);
            EXPECT_EQ(QApplication::focusWidget(), panel());
        }
    }
}

TEST_F(PanelGuiTest, ThumbDragKeepsTheSoundUntilTheReleaseThenPlaysFromTheDrop)
{
    auto *bar = qobject_cast<QScrollBar *>(control(IDC_SEEK_BAR));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->maximum(), static_cast<int>(LENGTH_MS));

    click(IDC_PLAY_BUTTON);
    ASSERT_EQ(player.state, PlayState::Playing);
    program.advance(2000);
    const int shown = bar->value();
    ASSERT_GT(shown, 0);
    const size_t opens = sim::opens().size();
    const size_t writtenBefore = sim::writes().size();
    ASSERT_GT(writtenBefore, 0u);

    const QRect groove = subControl(bar, QStyle::SC_ScrollBarGroove);
    const QRect thumb = subControl(bar, QStyle::SC_ScrollBarSlider);
    ASSERT_FALSE(thumb.isEmpty());
    // Units of the bar that one pixel of thumb travel stands for.
    const double unitsPerPixel =
        static_cast<double>(bar->maximum()) / (groove.width() - thumb.width());
    const QPoint grab = thumb.center();
    const int dx = (groove.right() - thumb.right()) / 2;
    ASSERT_GT(dx, 10);
    const QPoint drop = grab + QPoint(dx, 0);

    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grab);
    program.pump();
    QTest::mouseMove(bar, grab + QPoint(dx / 2, 0));
    program.pump();
    QTest::mouseMove(bar, drop);
    program.pump();
    const int dropped = bar->sliderPosition();
    EXPECT_NEAR(dropped, shown + dx * unitsPerPixel, unitsPerPixel + 1);

    // While the button is held the labels follow the thumb and the sound
    // goes on where it was: no new run, no jump of the device.
    EXPECT_TRUE(engineFrame.seekTracking);
    EXPECT_EQ(player.positionMs, static_cast<uint32_t>(dropped));
    EXPECT_EQ(label(IDC_NOW_VALUE), formatTime(static_cast<uint32_t>(dropped)));
    program.advance(1500);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(sim::opens().size(), opens);
    // The device was fed on, each buffer following the one before it.
    const std::vector<sim::WriteRecord> writes = sim::writes();
    EXPECT_GT(writes.size(), writtenBefore);
    for (size_t i = writtenBefore; i < writes.size(); ++i) {
        const sim::WriteRecord &before = writes[i - 1];
        EXPECT_EQ(writes[i].firstBytes, before.firstBytes + before.bytes) << i;
    }
    // The returning buffers pull neither the thumb nor the labels back.
    EXPECT_EQ(bar->sliderPosition(), dropped);
    EXPECT_EQ(player.positionMs, static_cast<uint32_t>(dropped));

    const size_t written = sim::writes().size();
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, drop);
    program.pump();
    EXPECT_FALSE(engineFrame.seekTracking);
    EXPECT_EQ(player.state, PlayState::Playing);
    ASSERT_GT(sim::writes().size(), written);
    EXPECT_EQ(sim::writes()[written].firstBytes, runStartByte(static_cast<uint32_t>(dropped)));
    EXPECT_EQ(bar->value(), dropped);
    EXPECT_EQ(bar->sliderPosition(), dropped);
    program.advance(1000);
    EXPECT_NEAR(player.positionMs, static_cast<uint32_t>(dropped) + 1000, 1u);

    // The bar takes no focus; the keys still reach the accelerators.
    type(Qt::Key_Space);
    EXPECT_EQ(player.state, PlayState::Paused);
}

TEST_F(PanelGuiTest, ClicksOnTheArrowsAndBesideTheThumbStepOnce)
{
    struct Case {
        int bar;
        QStyle::SubControl part;
        uint32_t position, from, thru;
        uint32_t newPosition, newFrom, newThru;
    } cases[] = {
        {IDC_SEEK_BAR, QStyle::SC_ScrollBarSubLine, 8000, 0, LENGTH_MS, 7000, 0, LENGTH_MS},
        {IDC_SEEK_BAR, QStyle::SC_ScrollBarAddLine, 8000, 0, LENGTH_MS, 9000, 0, LENGTH_MS},
        {IDC_SEEK_BAR, QStyle::SC_ScrollBarSubPage, 8000, 0, LENGTH_MS, 3000, 0, LENGTH_MS},
        {IDC_SEEK_BAR, QStyle::SC_ScrollBarAddPage, 8000, 0, LENGTH_MS, 13000, 0, LENGTH_MS},
        {IDC_FROM_BAR, QStyle::SC_ScrollBarSubLine, 0, 1234, 5000, 0, 1200, 5000},
        {IDC_FROM_BAR, QStyle::SC_ScrollBarAddLine, 0, 1234, 5000, 0, 1300, 5000},
        {IDC_THRU_BAR, QStyle::SC_ScrollBarSubLine, 0, 1234, 5000, 0, 1234, 4900},
        {IDC_THRU_BAR, QStyle::SC_ScrollBarAddLine, 0, 1234, 5000, 0, 1234, 5100},
    };
    for (const Case &c : cases) {
        setPositions(true, LENGTH_MS, c.position, c.from, c.thru);
        auto *bar = qobject_cast<QScrollBar *>(control(c.bar));
        ASSERT_NE(bar, nullptr);
        const QRect part = subControl(bar, c.part);
        ASSERT_FALSE(part.isEmpty()) << c.bar << ' ' << c.part;
        click(c.bar, part.center());
        EXPECT_EQ(player.positionMs, c.newPosition) << c.bar << ' ' << c.part;
        EXPECT_EQ(player.fromMs, c.newFrom) << c.bar << ' ' << c.part;
        EXPECT_EQ(player.thruMs, c.newThru) << c.bar << ' ' << c.part;
        EXPECT_EQ(player.state, PlayState::Stopped);
    }
}

TEST_F(PanelGuiTest, RightClickOnABarOpensOnlyTheProgramsPopupAndLeavesTheThumb)
{
    ASSERT_EQ(program.send(UM_SET_POSITION, 0, 8000), 0);
    QWidget *top = panel()->window();
    // Every popup that opens is noted and closed, as a user would cancel it.
    std::vector<QWidget *> popups;
    QTimer cancel;
    cancel.setInterval(5);
    QObject::connect(&cancel, &QTimer::timeout, [&popups] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            popups.push_back(popup);
            popup->close();
        }
    });
    for (int id : {IDC_SEEK_BAR, IDC_FROM_BAR, IDC_THRU_BAR}) {
        auto *bar = qobject_cast<QScrollBar *>(control(id));
        ASSERT_NE(bar, nullptr) << id;
        const int value = bar->value();
        popups.clear();
        cancel.start();
        // Through the window, as the window system delivers the click, so
        // that Qt also turns it into its context-menu request.
        const QPoint at = top->mapFromGlobal(bar->mapToGlobal(bar->rect().center()));
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
        program.pump();
        cancel.stop();
        // The File popup of the program, and not the bar's own menu of
        // "Scroll here" and edges, which would move the thumb unreported.
        ASSERT_EQ(popups.size(), 1u) << id;
        EXPECT_NE(popups[0]->parentWidget(), bar) << id;
        EXPECT_EQ(bar->value(), value) << id;
    }
    EXPECT_EQ(player.positionMs, 8000u);
}

} // namespace
