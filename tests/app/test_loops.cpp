// The named loops of the open file as the user meets them: recalled by key,
// menu or another program in every play state, saved through their dialog,
// refused when all nine are used, deleted, and listed in the Loops menu.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/loops.h"
#include "engine/loops.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "res/dialogs.h"
#include "res/messages.h"
#include "res/strings.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/panel.h"

namespace {

constexpr NamedLoop INTRO{true, 500, 1200, "Intro"};
constexpr NamedLoop CODA{true, 2000, 2600, "Coda"};

std::string message(unsigned id)
{
    char text[256];
    LoadString(id, text, sizeof text);
    return text;
}

std::string menuText(UINT id)
{
    char text[256] = "";
    GetMenuString(panelWindow.menu, id, text, sizeof text, MF_BYCOMMAND);
    return text;
}

bool grayed(UINT id)
{
    const UINT state = GetMenuState(panelWindow.menu, id, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & MF_GRAYED) != 0;
}

bool hasItem(UINT id)
{
    return GetMenuState(panelWindow.menu, id, MF_BYCOMMAND) != static_cast<UINT>(-1);
}

struct NamedLoopTest : ::testing::Test {
    rig::Program program;
    std::string wav3s;
    std::vector<std::string> shown;
    std::function<void(HWND)> act;

    void SetUp() override
    {
        wav3s = rig::writeTempFile("loops.wav", rig::makePcmWav(22050, 2, 3.0));
        testing_hooks::onDialogShown([this](HWND dialog) {
            shown.push_back(dialog->widget->windowTitle().toStdString());
            if (act)
                act(dialog);
        });
    }
    void TearDown() override { testing_hooks::onDialogShown(nullptr); }

    // Open and stopped at 0 with the whole file marked, Intro in slot 1 and
    // Coda in slot 3 (slot 2 free).
    void openWithLoops()
    {
        ASSERT_EQ(program.open(wav3s), 0);
        ASSERT_EQ(player.state, PlayState::Stopped);
        recentFiles[0].loops[0] = INTRO;
        recentFiles[0].loops[2] = CODA;
        showLoops();
    }
    void command(UINT id) { program.send(WM_COMMAND, id); }
    void expectMarks(uint32_t from, uint32_t thru)
    {
        EXPECT_EQ(player.fromMs, from);
        EXPECT_EQ(player.thruMs, thru);
        EXPECT_EQ(currentRecentFile().fromMark, from);
        EXPECT_EQ(currentRecentFile().thruMark, thru);
    }
};

// Stopped or paused, the next Play starts the loop at its From; playing, the
// run goes on from there at once and, with Auto Repeat on, keeps to it.
TEST_F(NamedLoopTest, RecallSetsTheLoopsMarksInEveryPlayState)
{
    openWithLoops();
    ASSERT_EQ(program.send(UM_SET_REPEAT, 1), 0);
    ASSERT_EQ(program.send(UM_SET_POSITION, 0, 2800), 0);

    // Stopped.
    command(CMD_RECALL_LOOP_BASE + 2);
    expectMarks(CODA.fromMs, CODA.thruMs);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, CODA.fromMs);
    EXPECT_EQ(currentLoop(), 2);

    // Paused inside Coda, recall Intro: the paused run is given up.
    command(CMD_PLAY);
    program.advance(200);
    command(CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Paused);
    command(CMD_RECALL_LOOP_BASE + 0);
    expectMarks(INTRO.fromMs, INTRO.thruMs);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(player.positionMs, INTRO.fromMs);
    command(CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    program.advance(100);
    EXPECT_GE(player.positionMs, INTRO.fromMs);
    EXPECT_LE(player.positionMs, INTRO.thruMs);

    // Playing Intro, recall Coda from another program.
    EXPECT_EQ(program.send(UM_RECALL_LOOP, 3), 0);
    expectMarks(CODA.fromMs, CODA.thruMs);
    EXPECT_EQ(player.state, PlayState::Playing);
    EXPECT_EQ(player.positionMs, CODA.fromMs);
    // Longer than the loop: Auto Repeat has taken it round at least once and
    // it never strays outside.
    for (int step = 0; step < 15; ++step) {
        program.advance(100);
        ASSERT_EQ(player.state, PlayState::Playing) << step;
        EXPECT_GE(player.positionMs, CODA.fromMs) << step;
        EXPECT_LE(player.positionMs, CODA.thruMs) << step;
    }
    EXPECT_EQ(currentLoop(), 2);
}

TEST_F(NamedLoopTest, AFreeSlotOrNothingOpenRecallsNothing)
{
    EXPECT_EQ(program.send(UM_RECALL_LOOP, 1), 1); // nothing open
    openWithLoops();
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 100), 0);
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 2900), 0);
    ASSERT_EQ(program.send(UM_SET_POSITION, 0, 700), 0);
    command(CMD_RECALL_LOOP_BASE + 1); // slot 2 is free
    command(CMD_RECALL_LOOP_BASE + 8);
    for (WPARAM n : {0u, 2u, 9u, 10u, 0xFFFFFFFFu})
        EXPECT_EQ(program.send(UM_RECALL_LOOP, n), 1) << n;
    expectMarks(100, 2900);
    EXPECT_EQ(player.positionMs, 700u);
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_EQ(currentLoop(), -1);
}

// A loop kept for a longer recording under the same name is held to this
// one's length rather than marking beyond its end.
TEST_F(NamedLoopTest, ALoopBeyondTheEndIsHeldToTheLength)
{
    openWithLoops();
    recentFiles[0].loops[4] = {true, 2500, 9000, "long"};
    recentFiles[0].loops[5] = {true, 5000, 9000, "past"};
    command(CMD_RECALL_LOOP_BASE + 4);
    expectMarks(2500, 3000);
    command(CMD_RECALL_LOOP_BASE + 5);
    expectMarks(3000, 3000);
}

TEST_F(NamedLoopTest, SaveLoopProposesTheNextNameAndKeepsTheMarks)
{
    openWithLoops();
    ASSERT_EQ(program.send(UM_SET_THRU, 0, 1700), 0);
    ASSERT_EQ(program.send(UM_SET_FROM, 0, 900), 0);
    std::string proposed;
    act = [&](HWND d) {
        proposed = GetDlgItemText(d, IDC_LOOP_NAME_EDIT);
        SetDlgItemText(d, IDC_LOOP_NAME_EDIT, "Bridge, bars 9-12");
        SendMessage(d, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
    };
    command(CMD_SAVE_LOOP);
    EXPECT_EQ(shown, std::vector<std::string>{"Save Loop"});
    EXPECT_EQ(proposed, "Loop 2"); // the first free slot
    const NamedLoop &saved = currentRecentFile().loops[1];
    EXPECT_TRUE(saved.used);
    EXPECT_EQ(saved.fromMs, 900u);
    EXPECT_EQ(saved.thruMs, 1700u);
    EXPECT_EQ(saved.name, "Bridge, bars 9-12");
    EXPECT_EQ(menuText(CMD_RECALL_LOOP_BASE + 1), "&2 Bridge, bars 9-12\t  Ctrl+2");
    EXPECT_EQ(currentLoop(), 1);

    // Cancel keeps nothing; a name beyond forty characters is cut.
    act = [](HWND d) { SendMessage(d, WM_COMMAND, IDCANCEL, 0); };
    command(CMD_SAVE_LOOP);
    EXPECT_FALSE(currentRecentFile().loops[3].used);
    act = [](HWND d) {
        std::string name;
        for (int i = 0; i < 50; ++i)
            name += "\xE6\xBC\xA2"; // one character of three bytes
        SetDlgItemText(d, IDC_LOOP_NAME_EDIT, name);
        SendMessage(d, WM_COMMAND, IDOK, 0);
    };
    command(CMD_SAVE_LOOP);
    EXPECT_EQ(currentRecentFile().loops[3].name.size(), 120u);
    EXPECT_TRUE(program.boxes.empty());
}

TEST_F(NamedLoopTest, TheTenthSaveIsRefusedWithAMessage)
{
    openWithLoops();
    act = [](HWND d) { SendMessage(d, WM_COMMAND, IDOK, 0); };
    for (int i = 0; i < LOOP_COUNT - 2; ++i)
        command(CMD_SAVE_LOOP);
    ASSERT_EQ(firstFreeLoop(currentRecentFile()), -1);
    EXPECT_EQ(currentRecentFile().loops[8].name, "Loop 9");
    EXPECT_TRUE(program.boxes.empty());
    const auto before = currentRecentFile().loops;
    shown.clear();

    command(CMD_SAVE_LOOP);
    EXPECT_TRUE(shown.empty()) << "no name is asked for";
    ASSERT_EQ(program.boxes.size(), 1u);
    EXPECT_EQ(program.boxes[0].text, message(IDS_LOOPS_FULL));
    for (size_t i = 0; i < LOOP_COUNT; ++i)
        EXPECT_EQ(currentRecentFile().loops[i].name, before[i].name) << i;
}

TEST_F(NamedLoopTest, DeleteFreesTheSlotAndItsItems)
{
    openWithLoops();
    EXPECT_EQ(menuText(CMD_DELETE_LOOP_BASE + 2), "&3 Coda");
    command(CMD_DELETE_LOOP_BASE + 2);
    EXPECT_FALSE(currentRecentFile().loops[2].used);
    EXPECT_TRUE(currentRecentFile().loops[0].used);
    EXPECT_FALSE(hasItem(CMD_RECALL_LOOP_BASE + 2));
    EXPECT_FALSE(hasItem(CMD_DELETE_LOOP_BASE + 2));
    // Its key now recalls nothing.
    const uint32_t from = player.fromMs, thru = player.thruMs;
    command(CMD_RECALL_LOOP_BASE + 2);
    expectMarks(from, thru);
    // The freed slot is the next one saved.
    act = [](HWND d) { SendMessage(d, WM_COMMAND, IDOK, 0); };
    command(CMD_SAVE_LOOP);
    EXPECT_EQ(currentRecentFile().loops[1].name, "Loop 2");
    command(CMD_SAVE_LOOP);
    EXPECT_EQ(currentRecentFile().loops[2].name, "Loop 3");
}

// The list is the open file's: it changes with the file, and with nothing
// open there is nothing to save or recall.
TEST_F(NamedLoopTest, TheMenuListsTheOpenFilesLoops)
{
    EXPECT_TRUE(grayed(CMD_SAVE_LOOP));
    openWithLoops();
    EXPECT_FALSE(grayed(CMD_SAVE_LOOP));
    EXPECT_EQ(menuText(CMD_RECALL_LOOP_BASE + 0), "&1 Intro\t  Ctrl+1");
    EXPECT_EQ(menuText(CMD_RECALL_LOOP_BASE + 2), "&3 Coda\t  Ctrl+3");
    EXPECT_FALSE(hasItem(CMD_RECALL_LOOP_BASE + 1));
    EXPECT_FALSE(grayed(CMD_RECALL_LOOP_BASE + 0));
    recentFiles[0].loops[1] = {true, 1, 2, "Rock & Roll"};
    showLoops();
    EXPECT_EQ(menuText(CMD_RECALL_LOOP_BASE + 1), "&2 Rock && Roll\t  Ctrl+2");

    const std::string other = rig::writeTempFile("other.wav", rig::makePcmWav(22050, 2, 1.0));
    ASSERT_EQ(program.open(other), 0);
    EXPECT_FALSE(hasItem(CMD_RECALL_LOOP_BASE + 0));
    ASSERT_EQ(program.open(wav3s), 0);
    EXPECT_EQ(menuText(CMD_RECALL_LOOP_BASE + 2), "&3 Coda\t  Ctrl+3");

    closeMedia();
    program.pump();
    EXPECT_TRUE(grayed(CMD_SAVE_LOOP));
    EXPECT_FALSE(hasItem(CMD_RECALL_LOOP_BASE + 0));
}

} // namespace
