// Menu 108 as the user finds it: every item where the popups expect it, the
// grays, checks and labels that follow the player, the recent files, the
// Adjust Speed popup after a close, and the bar shown again.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/mci.h"
#include "engine/media.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/mci/mci_scripted.h"
#include "platform/mci/src/scripted_device.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/menus.h"
#include "ui/panel.h"

namespace {

// GetMenuState answers this for an id that is not in the menu. It has every bit set, so it would
// pass as both grayed and checked if the flags were tested without ruling it out first.
constexpr UINT NO_ITEM = static_cast<UINT>(-1);
// Both bits together: grayed() wants the pair set among other flags, while the Adjust Speed test
// compares a whole state with it.
constexpr UINT GRAYED = MF_GRAYED | MF_DISABLED;

std::string textAt(HMENU menu, UINT item, UINT flags)
{
    // The longest text is a recent file: its path, "&1 " in front, and one more character for each
    // "&" that is doubled.
    char buffer[FILE_NAME_SIZE + 16];
    GetMenuString(menu, item, buffer, sizeof buffer, flags);
    return buffer;
}

// Looking up by command reaches into the nested popups, so callers need no position. It reads the
// menu kept in panelWindow, not the one attached to the window, and so still works while the bar
// is hidden.
std::string textOf(UINT id)
{
    return textAt(panelWindow.menu, id, MF_BYCOMMAND);
}

UINT stateOf(UINT id)
{
    return GetMenuState(panelWindow.menu, id, MF_BYCOMMAND);
}

// A missing item records a failure and returns false. The failure matters for
// EXPECT_FALSE(grayed(id)), which would otherwise pass for an id that is no longer in the menu.
bool grayed(UINT id)
{
    const UINT s = stateOf(id);
    EXPECT_NE(s, NO_ITEM) << id;
    return s != NO_ITEM && (s & GRAYED) == GRAYED;
}

// Handles a missing item as grayed() does, since NO_ITEM also contains MF_CHECKED.
bool checked(UINT id)
{
    const UINT s = stateOf(id);
    EXPECT_NE(s, NO_ITEM) << id;
    return s != NO_ITEM && (s & MF_CHECKED) != 0;
}

// An item as a test reads it back: "-" for a separator, "> title" for a
// popup, else "id text".
std::string lineAt(HMENU menu, int position)
{
    // A popup's item count shares bits with the other flags: look at
    // MF_POPUP first.
    const UINT state = GetMenuState(menu, position, MF_BYPOSITION);
    if (state & MF_POPUP)
        return "> " + textAt(menu, position, MF_BYPOSITION);
    // A popup's count sits in the high byte of its state. The Mark popup has 10 items, 0x0A00,
    // which contains MF_SEPARATOR (0x0800), so it would read as "-" if this test came first.
    if (state & MF_SEPARATOR)
        return "-";
    // Popups have no command id of their own, which is why they were answered above. A placeholder
    // with id 0 comes out as "0 (none)".
    return std::to_string(GetMenuItemID(menu, position)) + " " +
           textAt(menu, position, MF_BYPOSITION);
}

// A start at or past the item count gives an empty list, not an error; recentSection() relies on
// that when there are no recent files.
std::vector<std::string> linesOf(HMENU menu, int from = 0)
{
    std::vector<std::string> lines;
    for (int i = from; i < GetMenuItemCount(menu); ++i)
        lines.push_back(lineAt(menu, i));
    return lines;
}

HMENU filePopup()
{
    return GetSubMenu(panelWindow.menu, 0);
}

// The recent-files section: what follows Exit.
std::vector<std::string> recentSection()
{
    // Open, Info, a separator and Exit hold positions 0 to 3, so a section that is there begins
    // with its own separator at 4.
    return linesOf(filePopup(), 4);
}

// The items that only make sense with media open.
const UINT TRANSPORT[] = {CMD_PLAY,
                          CMD_REWIND,
                          CMD_STOP,
                          CMD_FROM_NOW,
                          CMD_THRU_NOW,
                          CMD_FROM_MINUS_1_SEC,
                          CMD_THRU_PLUS_1_SEC,
                          CMD_FROM_START,
                          CMD_THRU_END,
                          CMD_RESET_MARKS,
                          CMD_GOTO_FROM,
                          CMD_GOTO_BEGINNING,
                          CMD_FORWARD,
                          CMD_BACK};
// Kept apart from TRANSPORT because these items also need mediaInfo.speedAvailable, while the
// transport needs only open media.
const UINT SPEED_ITEMS[] = {CMD_SPEED_TOGGLE,       CMD_CUSTOM_SPEED,     CMD_SPEED_DOWN_SEMITONE,
                            CMD_SPEED_DOWN_PERCENT, CMD_SPEED_UP_PERCENT, CMD_SPEED_UP_SEMITONE};
// Checked both with nothing open and with a wave file open.
const UINT NEVER_GRAYED[] = {CMD_OPEN,
                             CMD_EXIT,
                             CMD_FONT,
                             CMD_ABOUT,
                             CMD_EXTEND_VIEW,
                             CMD_USE_SPEED_CONTROL,
                             CMD_RESUME_VOLUME_SETTING,
                             CMD_REPEAT,
                             CMD_ALWAYS_ON_TOP};

// Gives each test a fresh program, so menus and player state start anew. The tests act through
// window messages or by writing the globals, then read panelWindow.menu back. Where a test writes
// a global directly, the menu shows it only after updateMenus() or another refresh.
struct MenuTest : ::testing::Test {
    // Optional, so that the program is built in SetUp and not with the fixture: MciMenuTest has to
    // register its scripted device before that.
    std::optional<rig::Program> program;
    // Filled by the popup hook through a pointer, so the hook must be removed before this fixture
    // goes away.
    std::vector<testing_hooks::TrackedPopup> popups;

    void SetUp() override { program.emplace(); }
    void TearDown() override
    {
        program.reset();
        // Also run for tests that never set the hook; nullptr simply leaves none in place.
        testing_hooks::interceptPopupMenus(nullptr);
    }
    // Tests that read the menu during playback ask for 3 seconds, which leaves time for the checks
    // before the file ends.
    std::string wav(const std::string &name, double seconds = 1.0)
    {
        return rig::writeTempFile(name, rig::makePcmWav(22050, 2, seconds));
    }
    // The position is relative to the widget. sendEvent delivers at once, so whatever the handlers
    // did directly can be checked on return.
    void rightPress(QWidget *widget, QPoint at)
    {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        // The held buttons are those after the event: the right one during the press, none at the
        // release.
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at),
                            Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
};

// Whole lists are compared, so an added, missing or moved item fails as surely as a changed text.
// Nothing is open and no file is remembered, hence File ends at Exit and Delete Loop holds only
// its placeholder.
TEST_F(MenuTest, EveryItemSitsAtItsPositionWithItsIdAndText)
{
    ASSERT_NE(panelWindow.menu, nullptr);
    // Positions count separators; the popups are found by them.
    const std::vector<std::vector<std::string>> popups = {
        {"1 &Open...\t  Ctrl+O", "2 &Info...", "-", "3 E&xit\t  Alt+F4"},
        {"17 &Play\t  Space", "18 Re&wind\t  F7", "19 &Stop", "-", "20 Sp&eed = 50%\t  BS",
         "21 &CustomSpeed...", "> &Adjust Speed", "26 &Keep Pitch"},
        {"80 &Save Loop...\t  Ctrl+S", "> &Delete Loop"},
        {"33 &From Now\t  F9", "34 &Thru Now\t  F10", "-", "35 From &- 1 sec\t  Shift+F9",
         "36 Thru &+ 1 sec\t  Shift+F10", "-", "37 From &Start\t  Ctrl+F9",
         "38 Thru &End\t  Ctrl+F10", "-", "39 &Reset\t  Ctrl+NumPad5"},
        {"49 &From\t  F7", "50 &Beginning\t  Ctrl+Home", "-", "51 F&orward\t  PgDn",
         "52 B&ack\t  PgUp"},
        {"65 &Repeat", "-", "> &Volume", "-", "70 &Extend View", "71 &Use Speed Control",
         "73 Re&sume Volume Setting", "74 &Font...", "-", "40960 Always On &Top"},
    };
    EXPECT_EQ(linesOf(panelWindow.menu),
              (std::vector<std::string>{"> &File", "> &Play", "> &Loops", "> &Mark", "> &Goto",
                                        "> &Settings", "144 &About..."}));
    // Position 6 is About, a plain command on the bar and not a popup, so the list above has no
    // entry for it.
    EXPECT_EQ(GetMenuState(panelWindow.menu, 6, MF_BYPOSITION) & MF_HELP, MF_HELP);
    for (size_t i = 0; i < popups.size(); ++i)
        EXPECT_EQ(linesOf(GetSubMenu(panelWindow.menu, static_cast<int>(i))), popups[i]) << i;
    // Adjust Speed is at 6 in the Play popup because the separator at 3 counts.
    EXPECT_EQ(linesOf(GetSubMenu(GetSubMenu(panelWindow.menu, 1), 6)),
              (std::vector<std::string>{"22 &1: Down\t(semitone)", "23 &2: Down\t(1%)",
                                        "24 &3: Up\t(1%)", "25 &4: Up\t(semitone)"}));
    EXPECT_EQ(linesOf(GetSubMenu(GetSubMenu(panelWindow.menu, 2), 1)),
              (std::vector<std::string>{"0 (none)"}));
    EXPECT_EQ(linesOf(GetSubMenu(GetSubMenu(panelWindow.menu, 5), 2)),
              (std::vector<std::string>{"66 &Up\t  Ctrl+U", "67 &Down\t  Ctrl+D",
                                        "68 &Left\t  Ctrl+L", "69 &Right\t  Ctrl+R"}));
}

TEST_F(MenuTest, WithNothingOpenTheTransportIsGrayedAndTheOptionsAreNot)
{
    ASSERT_EQ(player.state, PlayState::Closed);
    // The label names a speed even while the item is grayed: 50%, as for a file at normal speed
    // with no custom speed stored.
    EXPECT_EQ(textOf(CMD_SPEED_TOGGLE), "Sp&eed = 50%\t  BS");
    EXPECT_TRUE(grayed(CMD_SPEED_TOGGLE));
    EXPECT_EQ(textOf(CMD_PLAY), "&Play\t  Space");
    EXPECT_TRUE(grayed(CMD_PLAY));
    EXPECT_TRUE(grayed(CMD_INFO));
    for (UINT id : TRANSPORT)
        EXPECT_TRUE(grayed(id)) << id;
    for (UINT id : SPEED_ITEMS)
        EXPECT_TRUE(grayed(id)) << id;
    for (UINT id : {CMD_VOLUME_UP, CMD_VOLUME_DOWN, CMD_BALANCE_LEFT, CMD_BALANCE_RIGHT})
        EXPECT_TRUE(grayed(id)) << id;
    for (UINT id : NEVER_GRAYED)
        EXPECT_FALSE(grayed(id)) << id;
    // An empty list: Exit is the last item, with no separator after it.
    EXPECT_EQ(GetMenuItemCount(filePopup()), 4);
    EXPECT_TRUE(recentSection().empty());
}

TEST_F(MenuTest, OpenMediaEnablesTheTransportAndWhatTheDeviceOffers)
{
    ASSERT_EQ(program->open(wav("open.wav")), 0);
    ASSERT_EQ(player.kind, MediaKind::Wave);
    for (UINT id : TRANSPORT)
        EXPECT_FALSE(grayed(id)) << id;
    for (UINT id : SPEED_ITEMS)
        EXPECT_FALSE(grayed(id)) << id;
    for (UINT id : NEVER_GRAYED)
        EXPECT_FALSE(grayed(id)) << id;

    // Volume, balance and speed each follow their own flag.
    struct Case {
        // The second and third rows set volume against the other two flags, so volume items tied
        // to speed or balance would fail.
        uint16_t speed, volume, balance;
    } cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 1}, {0, 0, 0}};
    for (const Case &c : cases) {
        mediaInfo.speedAvailable = c.speed;
        mediaInfo.volumeAvailable = c.volume;
        mediaInfo.balanceAvailable = c.balance;
        // The flags above were written straight into mediaInfo; the items change only when the
        // menus are worked out again.
        updateMenus();
        for (UINT id : SPEED_ITEMS)
            EXPECT_EQ(grayed(id), c.speed == 0) << id;
        EXPECT_EQ(grayed(CMD_VOLUME_UP), c.volume == 0);
        EXPECT_EQ(grayed(CMD_VOLUME_DOWN), c.volume == 0);
        EXPECT_EQ(grayed(CMD_BALANCE_LEFT), c.balance == 0);
        EXPECT_EQ(grayed(CMD_BALANCE_RIGHT), c.balance == 0);
        // Even with all three flags at 0 the transport stays enabled, since media is still open.
        for (UINT id : TRANSPORT)
            EXPECT_FALSE(grayed(id)) << id;
    }
}

TEST_F(MenuTest, PlayReadsPauseWhilePlaying)
{
    ASSERT_EQ(program->open(wav("play.wav", 3.0)), 0);
    EXPECT_EQ(textOf(CMD_PLAY), "&Play\t  Space");
    program->send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    // The test calls no updateMenus() here, so handling the command has to refresh the label
    // itself.
    EXPECT_EQ(textOf(CMD_PLAY), "&Pause\t  Space");
    EXPECT_FALSE(grayed(CMD_PLAY));
    // The relabelled item still sends Play.
    EXPECT_EQ(GetMenuItemID(GetSubMenu(panelWindow.menu, 1), 0), CMD_PLAY);
    // The same command pauses now. Paused and stopped share the label "Play".
    program->send(WM_COMMAND, CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Paused);
    EXPECT_EQ(textOf(CMD_PLAY), "&Play\t  Space");
}

// At 100 the toggle goes to the last custom speed, or to 50 when that is 0; at other speeds it
// goes back to 100. So {100, 75} reads 75%, {100, 0} reads 50% and {75, 75} reads 100%.
TEST_F(MenuTest, TheSpeedItemNamesTheSpeedTheToggleGoesTo)
{
    ASSERT_EQ(program->open(wav("speed.wav")), 0);
    struct Case {
        uint16_t speed, lastCustom;
        const char *text;
    } cases[] = {
        {100, 75, "Sp&eed = 75%\t  BS"},
        {75, 75, "Sp&eed = 100%\t  BS"},
        {50, 0, "Sp&eed = 100%\t  BS"},
        {100, 0, "Sp&eed = 50%\t  BS"},
    };
    for (const Case &c : cases) {
        // Entry 0 is the open file's own, and the label is derived from its two speed fields.
        recentFiles[0].speed = c.speed;
        recentFiles[0].lastCustomSpeed = c.lastCustom;
        updateMenus();
        EXPECT_EQ(textOf(CMD_SPEED_TOGGLE), c.text) << c.speed << ' ' << c.lastCustom;
        EXPECT_FALSE(grayed(CMD_SPEED_TOGGLE));
        EXPECT_EQ(GetMenuItemID(GetSubMenu(panelWindow.menu, 1), 4), CMD_SPEED_TOGGLE);
    }
    // Through the toggle itself: from normal speed to half, and the label
    // then offers the way back.
    program->send(WM_COMMAND, CMD_SPEED_TOGGLE);
    // The last case left speed 100 and no custom speed, so the toggle lands on 50.
    ASSERT_EQ(currentRecentFile().speed, 50);
    EXPECT_EQ(textOf(CMD_SPEED_TOGGLE), "Sp&eed = 100%\t  BS");
}

TEST_F(MenuTest, RecentFilesAreNumberedFromOneAndLeaveTheOpenFileOut)
{
    const std::string a = wav("a.wav");
    const std::string b = wav("b.wav");
    // Case and "&" are part of the name: shown as stored, "&" doubled so
    // that it is not an access key.
    const std::string mixed = wav("Take & Mix.WAV");
    ASSERT_NE(mixed.find("Take & Mix.WAV"), std::string::npos);
    std::string shownMixed = mixed;
    shownMixed.replace(shownMixed.find(" & "), 3, " && ");
    for (const std::string &path : {a, b, mixed})
        ASSERT_EQ(program->open(path), 0) << path;

    // The id follows the index in recentFiles, the shown number the place in the menu. The open
    // file holds index 0 and is left out, so b at index 1 has id 5 but the number 1.
    EXPECT_EQ(recentSection(), (std::vector<std::string>{"-", "5 &1 " + b, "6 &2 " + a}));
    // With nothing open, entry 0 is listed too: it takes id 4 and number 1, the others keep their
    // ids and their numbers move up by one.
    closeMedia();
    EXPECT_EQ(recentSection(),
              (std::vector<std::string>{"-", "4 &1 " + shownMixed, "5 &2 " + b, "6 &3 " + a}));
    EXPECT_EQ(recentFiles[0].path, mixed);

    // Chosen from the menu, the entry opens the very file.
    const QList<QAction *> items = GetSubMenu(panelWindow.menu, 0)->popup->actions();
    // Four fixed items, a separator and three files; the first file is therefore at index 5.
    ASSERT_EQ(items.size(), 8);
    QAction *first = items[5];
    ASSERT_EQ(first->data().toUInt(), CMD_RECENT_FILE_BASE);
    first->trigger();
    program->pump();
    ASSERT_EQ(player.state, PlayState::Stopped);
    EXPECT_STREQ(currentFileName, mixed.c_str());
    // Opening a listed file again adds no second entry: the section is the same as before the
    // close.
    EXPECT_EQ(recentSection(), (std::vector<std::string>{"-", "5 &1 " + b, "6 &2 " + a}));
}

TEST_F(MenuTest, AFullListIsRewrittenWhole)
{
    std::vector<std::string> paths;
    // One file more than the list holds, kept for the overflow below. They are short because only
    // their names matter here.
    for (int i = 0; i < RECENT_FILE_COUNT + 1; ++i)
        paths.push_back(wav("full" + std::to_string(i) + ".wav", 0.2));
    for (int i = 0; i < RECENT_FILE_COUNT; ++i)
        ASSERT_EQ(program->open(paths[i]), 0) << i;
    closeMedia();
    // Nine entries after the separator: positions 5 to 13.
    std::vector<std::string> nine = {"-"};
    // Newest first: i = 0 expects paths[8] as number 1, i = 8 expects paths[0] as number 9.
    for (int i = 0; i < RECENT_FILE_COUNT; ++i)
        nine.push_back(std::to_string(CMD_RECENT_FILE_BASE + i) + " &" + std::to_string(i + 1) +
                       " " + paths[RECENT_FILE_COUNT - 1 - i]);
    EXPECT_EQ(recentSection(), nine);
    EXPECT_EQ(GetMenuItemCount(filePopup()), 14);

    // A tenth file pushes the oldest out; the open one is not listed.
    ASSERT_EQ(program->open(paths[RECENT_FILE_COUNT]), 0);
    std::vector<std::string> eight = {"-"};
    // Index 0 is now the open tenth file, so ids start one higher: i = 1 expects paths[8] as
    // number 1, i = 8 expects paths[1]. paths[0] has dropped out.
    for (int i = 1; i < RECENT_FILE_COUNT; ++i)
        eight.push_back(std::to_string(CMD_RECENT_FILE_BASE + i) + " &" + std::to_string(i) + " " +
                        paths[RECENT_FILE_COUNT - i]);
    EXPECT_EQ(recentSection(), eight);
    // Refreshing again must replace the section, not append to it: 4 fixed items, a separator and
    // 8 files stay 13.
    for (int i = 0; i < 3; ++i)
        updateMenus();
    EXPECT_EQ(GetMenuItemCount(filePopup()), 13);
}

TEST_F(MenuTest, ChecksFollowTheOptions)
{
    struct Case {
        UINT command;
        // Points at the live setting, so each comparison reads the value the command has just left
        // there.
        uint16_t *setting;
    } cases[] = {
        {CMD_REPEAT, &settings.repeat},
        {CMD_EXTEND_VIEW, &settings.extView},
        {CMD_USE_SPEED_CONTROL, &settings.speedCtrl},
        {CMD_RESUME_VOLUME_SETTING, &settings.resumeVol},
        {CMD_ALWAYS_ON_TOP, &settings.topmost},
    };
    for (const Case &c : cases) {
        // The starting value is not assumed; the check only has to agree with the setting.
        EXPECT_EQ(checked(c.command), *c.setting != 0) << c.command;
        for (int round = 0; round < 2; ++round) {
            program->send(WM_COMMAND, c.command);
            EXPECT_EQ(checked(c.command), *c.setting != 0) << c.command << " round " << round;
        }
    }
}

TEST_F(MenuTest, ShowingTheBarAgainShowsTheStateAtOnce)
{
    ASSERT_EQ(program->open(wav("hidden.wav", 3.0)), 0);
    program->send(WM_SYSCOMMAND, CMD_HIDE_MENU);
    // Hiding takes the menu off the window, but panelWindow.menu still holds it, and textOf()
    // reads it there.
    ASSERT_EQ(GetMenu(program->window), nullptr);
    // The menu is kept current while hidden: the popups use it.
    program->send(WM_COMMAND, CMD_PLAY);
    EXPECT_EQ(textOf(CMD_PLAY), "&Pause\t  Space");
    // State that changed without a refresh of the menus...
    settings.repeat = settings.repeat ? 0 : 1;
    recentFiles[0].lastCustomSpeed = 75;
    program->send(WM_SYSCOMMAND, CMD_HIDE_MENU);
    // The very same menu is attached again, not a new one.
    ASSERT_EQ(GetMenu(program->window), panelWindow.menu);
    // ...is right as soon as the bar is back.
    EXPECT_EQ(checked(CMD_REPEAT), settings.repeat != 0);
    // At normal speed with 75 stored the toggle goes to 75. A label left from before the change
    // would still say 50%.
    EXPECT_EQ(textOf(CMD_SPEED_TOGGLE), "Sp&eed = 75%\t  BS");
    EXPECT_EQ(textOf(CMD_PLAY), "&Pause\t  Space");
}

TEST_F(MenuTest, AdjustSpeedAfterAWaveFileWasClosedIsAllGrayed)
{
    // Set before the click, so that the popup is recorded in the list for the checks below.
    testing_hooks::interceptPopupMenus(&popups);
    ShowWindow(program->window, SW_SHOWNORMAL);
    ASSERT_EQ(program->open(wav("closed.wav")), 0);
    closeMedia();
    // Closing leaves the kind at Wave, so graying cannot depend on the kind alone; it has to take
    // the closed state into account.
    ASSERT_EQ(player.kind, MediaKind::Wave);
    HWND button = GetDlgItem(program->window, IDC_SPEED_OTHER_BUTTON);
    ASSERT_NE(button, nullptr);
    rightPress(button->widget, QPoint(3, 4));
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "&Adjust Speed");
    HMENU adjust = popups[0].menu;
    ASSERT_EQ(GetMenuItemCount(adjust), 4);
    for (int i = 0; i < 4; ++i) {
        // Compared whole, not masked: a check mark or other extra flag would fail as well.
        EXPECT_EQ(GetMenuState(adjust, i, MF_BYPOSITION), GRAYED) << i;
        // The Qt action must agree with the state the menu call reports.
        EXPECT_FALSE(adjust->popup->actions()[i]->isEnabled()) << i;
    }
}

// Runs the menu tests on a scripted MCI device, so sequencer and CD files open without such
// hardware.
struct MciMenuTest : MenuTest {
    void SetUp() override
    {
        mci_script::reset();
        mci_script::arm();
        mci::useExtraDeviceKinds(&mci::SCRIPTED_KIND, 1);
        // Last, so the program starts with the script armed and the device kind registered.
        MenuTest::SetUp();
    }
    void TearDown() override
    {
        // First, so the program lets go of its media while the scripted kind is still registered.
        MenuTest::TearDown();
        mci::useExtraDeviceKinds(nullptr, 0);
        mci_script::reset();
    }
};

TEST_F(MciMenuTest, InfoIsOfferedForWaveFilesOnly)
{
    mci_script::Media sequencer;
    sequencer.deviceType = MCI_DEVTYPE_SEQUENCER;
    // Files ending in "mid" get this device; the disc below is scripted by device type instead.
    mci_script::scriptExtension("mid", sequencer);
    mci_script::Media disc;
    disc.deviceType = MCI_DEVTYPE_CD_AUDIO;
    disc.tracks = {{0, 10000}};
    mci_script::scriptType(MCI_DEVTYPE_CD_AUDIO, disc);

    // A WAV goes to MCI's waveform-audio device without speed control.
    struct Case {
        std::string path;
        uint16_t speedCtrl;
        MediaKind kind;
        DWORD type; // of the MCI device
        bool info;
    } cases[] = {
        {rig::writeTempFile("song.mid", {}), 1, MediaKind::Mci, MCI_DEVTYPE_SEQUENCER, false},
        {rig::writeTempFile("track01.cda", {}), 1, MediaKind::Mci, MCI_DEVTYPE_CD_AUDIO, false},
        {wav("through-mci.wav"), 0, MediaKind::Mci, MCI_DEVTYPE_WAVEFORM_AUDIO, true},
        {wav("streamed.wav"), 1, MediaKind::Wave, 0, true},
    };
    for (const Case &c : cases) {
        // Set before opening, since it decides which way a WAV goes: 0 to MCI, 1 to the program's
        // own stream.
        settings.speedCtrl = c.speedCtrl;
        ASSERT_EQ(program->open(c.path), 0) << c.path;
        ASSERT_EQ(player.kind, c.kind) << c.path;
        // The device type counts only for media opened through MCI; the 0 in the streamed row is
        // never compared.
        if (c.kind == MediaKind::Mci) {
            ASSERT_EQ(mciDevice.deviceType, c.type) << c.path;
        }
        // Both WAV rows expect Info although their kinds differ, so player.kind alone cannot
        // decide it.
        EXPECT_EQ(grayed(CMD_INFO), !c.info) << c.path;
        // Only the program's own stream changes speed.
        EXPECT_EQ(grayed(CMD_CUSTOM_SPEED), c.kind != MediaKind::Wave) << c.path;
        closeMedia();
        // Holds after the WAV rows too: Info needs a file that is open now.
        EXPECT_TRUE(grayed(CMD_INFO)) << c.path;
    }
}

} // namespace
