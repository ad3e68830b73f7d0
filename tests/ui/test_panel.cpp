// The control panel's window: the layout in font units, the height lock,
// the right-button popups, the window menu and the panel font.
#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/settings.h"
#include "ui/font.h"
#include "ui/panel.h"

namespace {

// A client rectangle starts at 0,0, so its right and bottom are the width and height directly.
RECT clientRect(HWND hwnd)
{
    RECT r;
    GetClientRect(hwnd, &r);
    return r;
}

// The control's place in the client area of the main window.
QRect placeOf(HWND main, int id)
{
    // A missing control gives an empty rectangle, so a comparison fails with the id shown and
    // nothing crashes. The result is a QRect, whose right() and bottom() are inclusive; tests add
    // 1 where they want the edge.
    HWND c = GetDlgItem(main, id);
    return c && c->widget ? c->widget->geometry() : QRect();
}

// SetUp writes the wave file but does not start the program, so that a test or a derived fixture
// can first force metrics or install hooks. Tests that need the window call start().
struct PanelTest : ::testing::Test {
    std::optional<rig::Program> program;
    std::string wav;

    void SetUp() override { wav = rig::writeTempFile("panel.wav", rig::makePcmWav(22050, 2, 2.0)); }
    void TearDown() override
    {
        // The program ends first, while the hooks it was run with are still in place. The rest
        // resets global overrides, including ones the test may not have set, so nothing leaks into
        // the next test.
        program.reset();
        testing_hooks::forceTextMetrics(0, 0, 0);
        testing_hooks::forceLogPixelsY(0);
        testing_hooks::interceptPopupMenus(nullptr);
        testing_hooks::interceptChooseFontDialog(nullptr);
    }
    // In the normal view, whatever the defaults.
    HWND start()
    {
        program.emplace();
        // The command is a toggle, so it is sent when the settings come up in the extended view.
        if (settings.extView)
            program->send(WM_COMMAND, CMD_EXTEND_VIEW);
        program->pump();
        return program->window;
    }
};

// cw 7, ch 16, lh 16: the units every place below is written in.
struct LayoutTest : PanelTest {
    void SetUp() override
    {
        PanelTest::SetUp();
        // Has to precede start(), which lays out the window; the base TearDown takes the override
        // back.
        testing_hooks::forceTextMetrics(16, 7, 0);
    }
};

TEST_F(LayoutTest, ControlsSitAtTheirPlacesInFontUnits)
{
    HWND w = start();
    EXPECT_EQ(panelMetrics.charWidth, 7);
    EXPECT_EQ(panelMetrics.charHeight, 16);
    EXPECT_EQ(panelMetrics.lineHeight, 16);
    const RECT r = clientRect(w);
    // 54 character widths by 12 character heights: 54 * 7 = 378 and 12 * 16 = 192.
    EXPECT_EQ(r.right, 378);
    EXPECT_EQ(r.bottom, 192);

    // Places are multiples of the units: Rewind is at 25 cw, 9 ch and is 8 cw wide. The speed
    // buttons at y 240 lie below the 192 rows of the normal view, so the layout must place them
    // even while they are out of sight.
    struct Case {
        int id;
        QRect place;
    } cases[] = {
        {IDC_REWIND_BUTTON, QRect(175, 144, 56, 33)},
        {IDC_PLAY_BUTTON, QRect(238, 144, 56, 33)},
        {IDC_STOP_BUTTON, QRect(301, 144, 56, 33)},
        {IDC_FROM_NOW_BUTTON, QRect(42, 64, 140, 24)},
        {IDC_THRU_NOW_BUTTON, QRect(196, 64, 140, 24)},
        {IDC_SPEED_50_BUTTON, QRect(175, 240, 56, 24)},
        {IDC_SPEED_NORMAL_BUTTON, QRect(238, 240, 56, 24)},
        {IDC_SPEED_OTHER_BUTTON, QRect(301, 240, 56, 24)},
        {IDC_LENGTH_VALUE, QRect(70, 16, 84, 16)},
        {IDC_NOW_VALUE, QRect(70, 32, 84, 16)},
        {IDC_FROM_VALUE, QRect(259, 16, 70, 16)},
        {IDC_THRU_VALUE, QRect(259, 32, 70, 16)},
        {IDC_AUTO_REPEAT_BUTTON, QRect(35, 146, 112, 28)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(placeOf(w, c.id), c.place) << std::hex << c.id;

    // The bars take the style's scroll-bar measures, within the font's.
    const int bar = GetSystemMetrics(SM_CYHSCROLL);
    // The height is the style's scroll bar height, capped at 28 for this font; the place is 3 cw,
    // 7 ch and the width 48 cw.
    EXPECT_EQ(placeOf(w, IDC_SEEK_BAR), QRect(21, 112, 336, std::min(28, bar)));
    const int small = std::min(bar, 15);
    // The reset button spans the From and Thru bars, which are stacked one line apart. Its height
    // is therefore one line plus one bar, and the two checks below tie the bars' bottoms to it.
    EXPECT_EQ(placeOf(w, IDC_RESET_BUTTON), QRect(161, 16, 56, 16 + small));
    EXPECT_EQ(placeOf(w, IDC_FROM_BAR).bottom(), placeOf(w, IDC_RESET_BUTTON).bottom() - 16);
    EXPECT_EQ(placeOf(w, IDC_THRU_BAR).bottom(), placeOf(w, IDC_RESET_BUTTON).bottom());
    // Volume right-aligned at 9 cw, volume and balance bottom-aligned at 33 ch / 2.
    EXPECT_EQ(placeOf(w, IDC_VOLUME_BAR).right() + 1, 63);
    // 33 * 16 / 2 = 264, and bottom() is the last row inside, hence the + 1.
    EXPECT_EQ(placeOf(w, IDC_VOLUME_BAR).bottom() + 1, 264);
    EXPECT_EQ(placeOf(w, IDC_BALANCE_BAR).bottom() + 1, 264);
    EXPECT_EQ(placeOf(w, IDC_BALANCE_BAR).left(), 84);

    // The mark strip follows the seek bar's thumb travel.
    EXPECT_EQ(markTrackRect.top, 96);
    // The strip is half a character high, from 6 ch = 96 to 104, and so ends above the seek bar at
    // 112.
    EXPECT_EQ(markTrackRect.bottom, 104);
    EXPECT_EQ(speedPanelRect.left, 168);
    EXPECT_EQ(speedPanelRect.bottom, 272);
}

TEST_F(LayoutTest, ExtendedViewChangesOnlyTheHeight)
{
    HWND w = start();
    RECT outer;
    GetWindowRect(w, &outer);
    const QRect speed = placeOf(w, IDC_SPEED_50_BUTTON);
    // The command toggles, so the test relies on start() having left the normal view.
    ASSERT_EQ(settings.extView, 0);
    program->send(WM_COMMAND, CMD_EXTEND_VIEW);
    program->pump();
    RECT extended;
    GetWindowRect(w, &extended);
    EXPECT_EQ(clientRect(w).right, 378);
    EXPECT_EQ(clientRect(w).bottom, 288);
    EXPECT_EQ(extended.right - extended.left, outer.right - outer.left);
    // The view grows from 12 to 18 character heights, 96 pixels. Comparing outer sizes as well
    // shows that the frame grows by the same amount and that the top left corner stays put.
    EXPECT_EQ((extended.bottom - extended.top) - (outer.bottom - outer.top), 6 * 16);
    EXPECT_EQ(extended.left, outer.left);
    EXPECT_EQ(extended.top, outer.top);
    // The speed button is already placed in the normal view, so extending uncovers it and does not
    // move it.
    EXPECT_EQ(placeOf(w, IDC_SPEED_50_BUTTON), speed);

    program->send(WM_COMMAND, CMD_EXTEND_VIEW);
    program->pump();
    EXPECT_EQ(clientRect(w).bottom, 192);
}

TEST_F(LayoutTest, HidingTheMenuBarKeepsTheClientArea)
{
    HWND w = start();
    RECT withBar;
    GetWindowRect(w, &withBar);
    const int menuHeight = GetSystemMetrics(SM_CYMENU);
    // With a height of 0 the comparison of the two window sizes below would prove nothing.
    ASSERT_GT(menuHeight, 0);
    program->send(WM_SYSCOMMAND, CMD_HIDE_MENU);
    program->pump();
    ASSERT_EQ(GetMenu(w), nullptr);
    RECT without;
    GetWindowRect(w, &without);
    EXPECT_EQ(clientRect(w).bottom, 192);
    EXPECT_EQ(clientRect(w).right, 378);
    // The outer window shrinks by just the bar's height; otherwise the client area would have
    // grown into the freed space.
    EXPECT_EQ((withBar.bottom - withBar.top) - (without.bottom - without.top), menuHeight);

    program->send(WM_SYSCOMMAND, CMD_HIDE_MENU);
    program->pump();
    EXPECT_NE(GetMenu(w), nullptr);
    EXPECT_EQ(clientRect(w).bottom, 192);
}

TEST_F(LayoutTest, AMoveIsRememberedAndKeepsTheClientArea)
{
    HWND w = start();
    RECT r;
    GetWindowRect(w, &r);
    // Moves without resizing. The settings are read right after, with no pump between, so the new
    // position has to be stored while the call runs.
    MoveWindow(w, 40, 50, r.right - r.left, r.bottom - r.top, TRUE);
    EXPECT_EQ(settings.posLeft, 40);
    EXPECT_EQ(settings.posTop, 50);
    EXPECT_EQ(clientRect(w).bottom, 192);
}

// ---- Popups ------------------------------------------------------------------------

struct PopupTest : PanelTest {
    // Filled by the hook that takes the place of showing popup menus, so a test can read which
    // menu would open, where, and for which owner. It outlives the hook, which the base TearDown
    // removes.
    std::vector<testing_hooks::TrackedPopup> popups;
    void SetUp() override
    {
        PanelTest::SetUp();
        testing_hooks::interceptPopupMenus(&popups);
    }
    // A right press as the mouse gives it, through the widget's filters.
    void rightPress(QWidget *widget, QPoint at)
    {
        // Sent straight to the widget, so a control below the visible part of the normal view can
        // be clicked too. sendEvent returns after delivery, so a popup opened by the click is
        // recorded by then. The release carries no held button, as a real one would.
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at),
                            Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
    std::string popupOnControl(int id)
    {
        popups.clear();
        HWND c = GetDlgItem(program->window, id);
        rightPress(c->widget, QPoint(3, 4));
        // Returns the count as text in place of a title, so a failed comparison tells how many
        // popups came up.
        if (popups.size() != 1)
            return "popups: " + std::to_string(popups.size());
        // The menu must open at the screen position of the press and belong to the main window,
        // not to the control that was clicked.
        const QPoint expected = c->widget->mapToGlobal(QPoint(3, 4));
        EXPECT_EQ(popups[0].at.x, expected.x());
        EXPECT_EQ(popups[0].at.y, expected.y());
        EXPECT_EQ(popups[0].owner, program->window);
        return popups[0].title;
    }
    std::string popupOnPanel(QPoint at)
    {
        // Emptied first, so popups from an earlier click cannot be counted with this one.
        popups.clear();
        rightPress(clientWidget(program->window), at);
        return popups.size() == 1 ? popups[0].title : "popups: " + std::to_string(popups.size());
    }
};

TEST_F(PopupTest, SpeedButtonsOpenAdjustSpeedOnceAWaveFileWasOpened)
{
    start();
    ShowWindow(program->window, SW_SHOWNORMAL);
    // Two pixels inside the corner of the speed section, on bare panel and not on a button.
    const QPoint inSpeedPanel(speedPanelRect.left + 2, speedPanelRect.top + 2);
    // Before any media: the File menu everywhere.
    EXPECT_EQ(popupOnControl(IDC_SPEED_50_BUTTON), "&File");
    EXPECT_EQ(popupOnPanel(inSpeedPanel), "&File");

    ASSERT_EQ(program->open(wav), 0);
    // The same three buttons that gave the File menu before the file was opened; the panel around
    // them changes too, while its far corner and the other controls keep File.
    for (int id : {IDC_SPEED_50_BUTTON, IDC_SPEED_NORMAL_BUTTON, IDC_SPEED_OTHER_BUTTON})
        EXPECT_EQ(popupOnControl(id), "&Adjust Speed") << std::hex << id;
    EXPECT_EQ(popupOnPanel(inSpeedPanel), "&Adjust Speed");
    EXPECT_EQ(popupOnPanel(QPoint(2, 2)), "&File");
    for (int id :
         {IDC_PLAY_BUTTON, IDC_RESET_BUTTON, IDC_SEEK_BAR, IDC_AUTO_REPEAT_BUTTON, IDC_VOLUME_BAR})
        EXPECT_EQ(popupOnControl(id), "&File") << std::hex << id;

    // Closing does not forget the kind of the media.
    closeMedia();
    // Makes sure the media is really closed, so the speed menu that follows comes from the
    // remembered kind and not from an open file.
    ASSERT_EQ(player.state, PlayState::Closed);
    EXPECT_EQ(popupOnControl(IDC_SPEED_OTHER_BUTTON), "&Adjust Speed");
}

TEST_F(PopupTest, ARightClickFiresNoCommandAndLabelsOpenNothing)
{
    start();
    ShowWindow(program->window, SW_SHOWNORMAL);
    ASSERT_EQ(program->open(wav), 0);
    popupOnControl(IDC_PLAY_BUTTON);
    // Lets a command that the click might have posted run before the state is read; without the
    // pump a wrongly started playback could go unnoticed.
    program->pump();
    EXPECT_EQ(player.state, PlayState::Stopped);
    // A value label lets the click through to the panel below it.
    popups.clear();
    HWND label = GetDlgItem(program->window, IDC_NOW_VALUE);
    rightPress(label->widget, QPoint(3, 4));
    // One popup, not two: the click must not be handled both for the label and for the panel under
    // it.
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "&File");
    const QPoint expected = label->widget->mapToGlobal(QPoint(3, 4));
    // The panel receives the click in its own coordinates, yet the screen position must still be
    // the one pressed on the label.
    EXPECT_EQ(popups[0].at.x, expected.x());
    EXPECT_EQ(popups[0].at.y, expected.y());
}

TEST_F(PopupTest, TheWindowMenuHoldsTheFiveEntriesAndOpensFromTheKeyboard)
{
    start();
    ShowWindow(program->window, SW_SHOWNORMAL);
    HMENU menu = GetSystemMenu(program->window, FALSE);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> texts;
    for (QAction *a : menu->popup->actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    // The order matters beyond the look: the two checks that follow pick Stop and Play / Pause by
    // their index in this list.
    const std::vector<std::string> expected = {"-", "St&op",      "&Play / Pause",
                                               "-", "&Hide Menu", "Always On &Top"};
    EXPECT_EQ(texts, expected);
    // Stop and Play / Pause are commands, not options: no check box.
    EXPECT_FALSE(menu->popup->actions()[1]->isCheckable());
    EXPECT_FALSE(menu->popup->actions()[2]->isCheckable());

    // Looks an entry up by the command id kept in the action's data, so the rest does not depend
    // on positions. The cast gives both returns the same type, which the lambda's deduced return
    // type needs.
    auto action = [menu](UINT id) {
        for (QAction *a : menu->popup->actions())
            if (!a->isSeparator() && a->data().toUInt() == id)
                return a;
        return static_cast<QAction *>(nullptr);
    };
    // Fatal, since the lookup gives null for an id that is not in the menu.
    ASSERT_NE(action(CMD_HIDE_MENU), nullptr);
    EXPECT_FALSE(action(CMD_HIDE_MENU)->isChecked());
    // Chosen from the window menu: a system command, which hides the bar
    // and checks the item.
    action(CMD_HIDE_MENU)->trigger();
    // Pumped first, so the command has been handled by the time the setting, the menu bar and the
    // check mark are read.
    program->pump();
    EXPECT_EQ(settings.hideMenu, 1);
    EXPECT_EQ(GetMenu(program->window), nullptr);
    EXPECT_TRUE(action(CMD_HIDE_MENU)->isChecked());
    // The same toggle from the Settings menu's neighbour: Always On Top.
    program->send(WM_COMMAND, CMD_ALWAYS_ON_TOP);
    // The command was sent to the window and not chosen here, so this shows that the window menu's
    // check follows the option itself.
    EXPECT_TRUE(action(CMD_ALWAYS_ON_TOP)->isChecked());
    EXPECT_TRUE(program->window->widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Turned off again, which also checks that the mark is cleared.
    program->send(WM_COMMAND, CMD_ALWAYS_ON_TOP);
    EXPECT_FALSE(action(CMD_ALWAYS_ON_TOP)->isChecked());

    ASSERT_EQ(program->open(wav), 0);
    action(CMD_SYS_PLAY_PAUSE)->trigger();
    program->pump();
    EXPECT_EQ(player.state, PlayState::Playing);
    action(CMD_SYS_STOP)->trigger();
    program->pump();
    EXPECT_EQ(player.state, PlayState::Stopped);

    // With the menu bar hidden, the keyboard still reaches the window menu.
    routeKeysThroughAccelerators(program->window, LoadAccelerators(IDR_ACCELERATORS));
    // Alt+Space and the Menu key both have to open the window menu. Space is the delicate one: it
    // must not be taken for Play / Pause, which the last check of the test confirms.
    for (auto [key, mods] :
         {std::pair{Qt::Key_Space, Qt::AltModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        popups.clear();
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(clientWidget(program->window), &press);
        // The popup may be opened by a queued event, so the queue is run before the count is
        // checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(popups.size(), 1u) << key;
        EXPECT_EQ(popups[0].menu, menu);
    }
    // The routing refers to this program's window, so it is removed before TearDown destroys it.
    routeKeysThroughAccelerators(nullptr, nullptr);
    // Neither key was taken for Play / Pause.
    EXPECT_EQ(player.state, PlayState::Stopped);
}

// ---- The panel font --------------------------------------------------------------------

TEST_F(PanelTest, ThePointSizeBecomesAHeightForTheScreen)
{
    // A face must be set, as an empty one makes buildLogFont use the system font and ignore the
    // size.
    strcpy(settings.fontFace, "DejaVu Sans");
    // The height is points * dpi / 72, rounded: 9 at 96 gives 12, 9 at 120 gives 15, and 10 at 96
    // gives 13.3, so 13. It is negative because LOGFONT takes a negative height as that of the
    // characters, not of the cell.
    struct Case {
        int points;
        int dpi;
        int height;
    } cases[] = {{9, 96, -12}, {9, 120, -15}, {10, 96, -13}, {12, 72, -12}};
    for (const Case &c : cases) {
        settings.fontSize = static_cast<int16_t>(c.points);
        testing_hooks::forceLogPixelsY(c.dpi);
        LOGFONT lf;
        buildLogFont(&lf);
        EXPECT_EQ(lf.lfHeight, c.height) << c.points << " pt at " << c.dpi;
        EXPECT_STREQ(lf.lfFaceName, "DejaVu Sans");
    }
    // The settings are global and no program was started here, so the test puts the defaults back
    // itself.
    settings = Settings{};
}

TEST_F(PanelTest, WithoutAChosenFaceThePanelUsesTheSystemFont)
{
    HWND w = start();
    LOGFONT system;
    // The reference is the stock font's own description, so no face name or size is fixed in the
    // test.
    ASSERT_TRUE(GetObject(GetStockObject(SYSTEM_FONT), &system));
    LOGFONT built;
    buildLogFont(&built);
    EXPECT_EQ(built.lfHeight, system.lfHeight);
    EXPECT_STREQ(built.lfFaceName, system.lfFaceName);

    ASSERT_NE(panelFont, nullptr);
    HWND play = GetDlgItem(w, IDC_PLAY_BUTTON);
    // The control must hold the very handle the panel made, not an equal font of its own.
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(play, WM_GETFONT, 0, 0)), panelFont);
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    EXPECT_EQ(play->widget->font().family(), general.family());
    // The units are the font's, so the client area is 54 of its widths.
    TEXTMETRIC tm;
    // Measured from the real font, as this fixture forces no metrics; the factors 54 and 12 are
    // the same as in the layout tests.
    ASSERT_TRUE(GetTextMetrics(w, panelFont, &tm));
    EXPECT_EQ(clientRect(w).right, 54 * tm.tmAveCharWidth);
    EXPECT_EQ(clientRect(w).bottom, 12 * tm.tmHeight);
}

// The font dialog, answered by the test: it sees the font it opens on and
// picks 10.5 points of a bold face.
LOGFONT dialogOpenedOn;
bool chooseTenAndAHalfBold(CHOOSEFONT *cf)
{
    // Copied before the answer is written, because the same structure carries the starting font in
    // and the chosen font out.
    dialogOpenedOn = *cf->lpLogFont;
    EXPECT_EQ(cf->Flags, CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT);
    LOGFONT lf;
    strcpy(lf.lfFaceName, "DejaVu Sans");
    lf.lfWeight = FW_BOLD;
    lf.lfItalic = 1;
    lf.lfCharSet = ANSI_CHARSET;
    // 10.5 points at 96 dpi are 14 pixels. The panel must not adopt this value, since it keeps
    // whole points and works the height out again.
    lf.lfHeight = -14;
    *cf->lpLogFont = lf;
    // The dialog reports the size in tenths of a point, so 105 stands for 10.5.
    cf->iPointSize = 105;
    return true;
}
bool cancelFontDialog(CHOOSEFONT *)
{
    // False is what the dialog returns on cancel; the structure is left as it came.
    return false;
}

TEST_F(PanelTest, AChosenFontIsKeptInWholePointsAndScalesThePanel)
{
    HWND w = start();
    // Fixes the resolution, so that the height expected for 10 points does not depend on the
    // screen.
    testing_hooks::forceLogPixelsY(96);
    const RECT before = clientRect(w);
    const QRect playBefore = placeOf(w, IDC_PLAY_BUTTON);
    HFONT oldFont = panelFont;

    testing_hooks::interceptChooseFontDialog(cancelFontDialog);
    program->send(WM_COMMAND, CMD_FONT);
    // After a cancel both the font handle and the empty face must be as before.
    EXPECT_EQ(panelFont, oldFont);
    EXPECT_EQ(settings.fontFace[0], '\0');

    testing_hooks::interceptChooseFontDialog(chooseTenAndAHalfBold);
    program->send(WM_COMMAND, CMD_FONT);
    LOGFONT system;
    GetObject(GetStockObject(SYSTEM_FONT), &system);
    // The cancelled dialog stored nothing, so the second one still opens on the system font.
    EXPECT_STREQ(dialogOpenedOn.lfFaceName, system.lfFaceName);
    EXPECT_EQ(dialogOpenedOn.lfHeight, system.lfHeight);
    // 105 tenths are cut to 10 whole points.
    EXPECT_EQ(settings.fontSize, 10);
    EXPECT_EQ(settings.fontWeight, FW_BOLD);
    EXPECT_EQ(settings.fontItalic, 1);
    EXPECT_STREQ(settings.fontFace, "DejaVu Sans");
    ASSERT_NE(panelFont, oldFont);
    LOGFONT now;
    ASSERT_TRUE(GetObject(panelFont, &now));
    // 10 * 96 / 72 = 13.3, rounded to 13; the dialog's height would have given -14.
    EXPECT_EQ(now.lfHeight, -13); // from 10 points, not from the dialog's height

    // The whole panel follows the font's units.
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(w, panelFont, &tm));
    const RECT after = clientRect(w);
    EXPECT_EQ(after.right, 54 * tm.tmAveCharWidth);
    EXPECT_EQ(after.bottom, 12 * tm.tmHeight);
    EXPECT_GT(after.right, before.right);
    // The play button sits at 34 cw, 9 ch, the same units that give 238,144 at cw 7 and ch 16.
    EXPECT_EQ(placeOf(w, IDC_PLAY_BUTTON).topLeft(),
              QPoint(34 * tm.tmAveCharWidth, 9 * tm.tmHeight));
    EXPECT_NE(placeOf(w, IDC_PLAY_BUTTON), playBefore);
    // Controls of different kinds, a label, a bar and buttons, must all have been handed the new
    // font.
    for (int id : {IDC_NOW_VALUE, IDC_SEEK_BAR, IDC_AUTO_REPEAT_BUTTON, IDC_SPEED_OTHER_BUTTON})
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(GetDlgItem(w, id), WM_GETFONT, 0, 0)),
                  panelFont);
    EXPECT_TRUE(GetDlgItem(w, IDC_NOW_VALUE)->widget->font().bold());
}

TEST_F(PanelTest, AFontThatCannotBeMadeChangesNothing)
{
    HWND w = start();
    const RECT before = clientRect(w);
    HFONT font = panelFont;
    // The face has to be set along with the size, or the system font would be used and the size
    // would not matter.
    strcpy(settings.fontFace, "DejaVu Sans");
    settings.fontSize = 30000; // far beyond any screen
    SendMessage(w, WM_FONTCHANGE, 0, 0);
    // The old font and layout stay in use when the new one cannot be made, so the panel is not
    // left without a font.
    EXPECT_EQ(panelFont, font);
    EXPECT_EQ(clientRect(w).right, before.right);
    EXPECT_EQ(clientRect(w).bottom, before.bottom);

    // A face that is not installed is no failure: its substitute is measured.
    strcpy(settings.fontFace, "No Such Face At All");
    settings.fontSize = 20;
    SendMessage(w, WM_FONTCHANGE, 0, 0);
    // Fatal, because the measurements that follow would otherwise be those of the old font.
    ASSERT_NE(panelFont, font);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(w, panelFont, &tm));
    EXPECT_EQ(clientRect(w).right, 54 * tm.tmAveCharWidth);
    EXPECT_GT(clientRect(w).bottom, before.bottom);
}

TEST_F(PanelTest, ReleasingTheFontLeavesTheControlsOnTheSystemFont)
{
    HWND w = start();
    ASSERT_NE(panelFont, nullptr);
    // The controls must be switched to the stock font, or they would go on holding a handle that
    // has been deleted.
    releaseFont();
    EXPECT_EQ(panelFont, nullptr);
    for (int id : {IDC_LENGTH_VALUE, IDC_PLAY_BUTTON, IDC_SEEK_BAR, IDC_AUTO_REPEAT_BUTTON})
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(GetDlgItem(w, id), WM_GETFONT, 0, 0)),
                  GetStockObject(SYSTEM_FONT));
    // A second call finds a null handle and must do nothing; TearDown still ends the program after
    // this.
    releaseFont(); // nothing left to delete
    // The stock font cannot be deleted, so the controls may keep it for as long as they live.
    EXPECT_FALSE(DeleteObject(GetStockObject(SYSTEM_FONT)));
}

} // namespace
