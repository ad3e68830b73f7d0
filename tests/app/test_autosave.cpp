// The settings saved soon after each change, watched from outside as the
// file's replacements: one write for a burst of changes, none while nothing
// changes, and a failed save said once.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/frame.h"
#include "engine/player.h"
#include "platform/files/profile.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/support/test_env.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the save timer to tick and the write to land.
constexpr int SETTLE_MS = static_cast<int>(SETTINGS_SAVE_DELAY_MS) + 700;

// Counts the saves of one file: each renames a finished temporary file onto
// the file's name. The temporary file's creation is watched too: the kernel
// would merge renames that follow one another unread into one event.
struct SaveCounter {
    int fd = -1;
    std::string name;
    int seen = 0;

    explicit SaveCounter(const std::string &path)
    {
        const std::filesystem::path p(path);
        name = p.filename().string();
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_GE(inotify_add_watch(fd, p.parent_path().c_str(), IN_CREATE | IN_MOVED_TO), 0)
            << p.parent_path();
    }
    ~SaveCounter()
    {
        if (fd >= 0)
            close(fd);
    }
    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                if ((e->mask & IN_MOVED_TO) && e->len > 0 && name == e->name)
                    ++seen;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return seen;
    }
};

struct AutosaveTest : ::testing::Test {
    rig::Program program;
    std::string folder = GetWindowsDirectory();
    std::string ini = folder + "/Lumeta.ini";

    // The message loop in real time: what is queued dispatched, the idle
    // hook run, and the loop's step once the queue is empty.
    void runLoopFor(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            program.pump();
            noteSettingsChanges();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A file open and its entry on disk: the tests start from there.
    void openAndSettle()
    {
        const std::string wav = rig::writeTempFile("three.wav", rig::makePcmWav(22050, 2, 3.0));
        ASSERT_EQ(program.open(wav), 0);
        ASSERT_EQ(player.state, PlayState::Stopped);
        runLoopFor(SETTLE_MS);
        ASSERT_NE(testenv::readFile(ini).find("Path=" + wav), std::string::npos);
        ASSERT_FALSE(autosave.settingsSaveDue);
    }
    void setFrom(uint32_t ms)
    {
        ASSERT_EQ(program.send(UM_SET_FROM, 0, static_cast<LPARAM>(ms)), 0) << ms;
    }
    std::string saved() { return testenv::readFile(ini); }
};

TEST_F(AutosaveTest, ABurstOfChangesMakesOneWriteAndNoChangeMakesNone)
{
    openAndSettle();
    SaveCounter saves(ini);
    // Ten changes in about a tenth of the save delay.
    for (uint32_t ms = 100; ms <= 1000; ms += 100) {
        setFrom(ms);
        runLoopFor(10);
    }
    runLoopFor(SETTLE_MS);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_NE(saved().find("From=3E8"), std::string::npos) << saved();

    // Quiet: no timer runs, nothing is written.
    runLoopFor(SETTLE_MS);
    EXPECT_FALSE(autosave.settingsSaveDue);
    EXPECT_EQ(saves.count(), 1);

    // A change undone before the tick leaves nothing to write; the same
    // mark asked for again changes nothing.
    ASSERT_EQ(program.send(UM_SET_REPEAT, 1), 0);
    runLoopFor(40);
    ASSERT_EQ(program.send(UM_SET_REPEAT, 0), 0);
    setFrom(1000);
    runLoopFor(SETTLE_MS);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_FALSE(autosave.settingsSaveDue);
    EXPECT_TRUE(program.boxes.empty());
}

// A drag of the balance bar's thumb across and back for five seconds, a
// step every 50 ms: the file follows at most once per save delay, and holds
// where the thumb was let go.
TEST_F(AutosaveTest, ASliderDragWritesAtMostOncePerSaveDelay)
{
    openAndSettle();
    HWND bar = GetDlgItem(program.window, IDC_BALANCE_BAR);
    ASSERT_NE(bar, nullptr);
    const auto drag = [&](WORD code, WORD thumb) {
        program.send(WM_HSCROLL, MAKELPARAM(code, thumb), reinterpret_cast<LPARAM>(bar));
    };
    constexpr int DRAG_MS = 5000;
    constexpr int STEP_MS = 50;
    SaveCounter saves(ini);
    int steps = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(DRAG_MS);
    for (; Clock::now() < end; ++steps) {
        // Across the bar and back once, a position every few steps.
        const int at = steps * STEP_MS * 16 / DRAG_MS % 16;
        drag(SB_THUMBTRACK, static_cast<WORD>(at <= 8 ? at : 16 - at));
        runLoopFor(STEP_MS);
    }
    drag(SB_THUMBPOSITION, 2);
    drag(SB_ENDSCROLL, 0);
    runLoopFor(SETTLE_MS);
    const int writes = saves.count();
    RecordProperty("writes", writes);
    std::printf("a %d ms drag of %d steps made %d writes\n", DRAG_MS, steps, writes);
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, DRAG_MS / static_cast<int>(SETTINGS_SAVE_DELAY_MS) + 2);
    ASSERT_EQ(volumeState.balanceStep, 2);
    const RecentFile &file = currentRecentFile();
    char volume[32];
    std::snprintf(volume, sizeof volume, "Volume=%X",
                  static_cast<unsigned>(file.volumeRight) << 16 | file.volumeLeft);
    EXPECT_NE(saved().find(volume), std::string::npos) << volume << "\n" << saved();
}

// The two ways a save fails here whoever runs the tests: a folder that
// cannot be written, and one that cannot be made.
enum class Block { ReadOnlyFolder, FolderIsAFile };

struct SaveFailureTest : AutosaveTest, ::testing::WithParamInterface<Block> {
    bool blocked = false;

    void block()
    {
        if (GetParam() == Block::ReadOnlyFolder) {
            ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
        } else {
            std::filesystem::rename(folder, folder + ".away");
            ASSERT_TRUE(testenv::writeFile(folder, std::string("not a folder")));
        }
        blocked = true;
    }
    void unblock()
    {
        if (!blocked)
            return;
        if (GetParam() == Block::ReadOnlyFolder) {
            chmod(folder.c_str(), 0700);
        } else {
            std::filesystem::remove(folder);
            std::filesystem::rename(folder + ".away", folder);
        }
        blocked = false;
    }
    void TearDown() override { unblock(); }
};

TEST_P(SaveFailureTest, IsShownOnceAndTriedAgainAtTheNextChange)
{
    // The owner of every file may write a read-only folder all the same.
    if (GetParam() == Block::ReadOnlyFolder && geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only folder";
    openAndSettle();
    const std::string before = saved();
    block();

    setFrom(500);
    runLoopFor(SETTLE_MS);
    ASSERT_EQ(program.boxes.size(), 1u);
    EXPECT_EQ(program.boxes[0].caption, "Lumeta");
    EXPECT_NE(program.boxes[0].text.find(folder), std::string::npos) << program.boxes[0].text;
    // Nothing is tried again until the next change, and then in silence.
    runLoopFor(SETTLE_MS);
    EXPECT_FALSE(autosave.settingsSaveDue);
    setFrom(600);
    runLoopFor(SETTLE_MS);
    EXPECT_EQ(program.boxes.size(), 1u);

    unblock();
    EXPECT_EQ(saved(), before) << "the old file is not whole";
    setFrom(700);
    runLoopFor(SETTLE_MS);
    EXPECT_NE(saved().find("From=2BC"), std::string::npos) << saved();
    EXPECT_EQ(program.boxes.size(), 1u);

    // After a save that worked, the next failure is shown again.
    block();
    setFrom(800);
    runLoopFor(SETTLE_MS);
    EXPECT_EQ(program.boxes.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SaveFailureTest,
                         ::testing::Values(Block::ReadOnlyFolder, Block::FolderIsAFile),
                         [](const auto &info) {
                             return std::string(info.param == Block::ReadOnlyFolder
                                                    ? "ReadOnlyFolder"
                                                    : "FolderIsAFile");
                         });

} // namespace
