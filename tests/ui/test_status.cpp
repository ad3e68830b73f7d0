// The status displays as the user sees them: the time labels, the seek bar,
// the mark strip's repaints, the window title, the volume and balance steps
// and the speed buttons, read back from the controls of the real main window.
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/win/src/qt_window.h"
#include "platform/win/win.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

// The longest title the window is given.
constexpr size_t TITLE_BYTES = 255;

// Each test gets a fixture of its own and so a fresh program. Its helpers read values back from
// the controls and not from the program's variables, so a state that is set but never shown makes
// a test fail.
struct StatusTest : ::testing::Test {
    rig::Program program;

    HWND control(int id) { return GetDlgItem(program.window, id); }
    std::string text(int id) { return GetWindowText(control(id)); }
    std::string title() { return GetWindowText(program.window); }
    // The maximum is read from the Qt scroll bar inside the control. The static_cast checks
    // nothing, so the client widget of IDC_SEEK_BAR has to be a QScrollBar.
    int seekRange()
    {
        return static_cast<QScrollBar *>(clientWidget(control(IDC_SEEK_BAR)))->maximum();
    }
    int seekThumb() { return GetScrollPos(control(IDC_SEEK_BAR), SB_CTL); }

    // Opens three seconds of stereo sound, which gives the 3000 ms that the tests pass on as the
    // length. An ASSERT here returns from this helper only: the failure is recorded, but the
    // calling test runs on.
    void openWav(const std::string &name)
    {
        const std::string path = rig::writeTempFile(name, rig::makePcmWav(8000, 2, 3.0));
        ASSERT_EQ(program.open(path), 0) << name;
        ASSERT_EQ(player.state, PlayState::Stopped) << name;
        ASSERT_EQ(player.lengthMs, 3000u);
    }
    // The recorder writes into a vector local to the test body. It is detached here, before the
    // fixture's program is destroyed, so that later invalidations are not written to a vector that
    // is gone. This also covers a test that an ASSERT ends early.
    void TearDown() override { testing_hooks::recordInvalidations(nullptr); }
};

TEST(FormatTime, MinutesSecondsAndHundredthsRoundedUp)
{
    struct Case {
        uint32_t ms;
        const char *text;
    } cases[] = {
        {0, " 0:00.00"},       {1, " 0:00.01"},        {10, " 0:00.01"},
        {11, " 0:00.02"},      {61234, " 1:01.24"},    {59999, " 1:00.00"},
        {3599999, "60:00.00"}, {6000000, "100:00.00"}, {0xFFFFFFFFu, "71582:47.30"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatTime(c.ms), c.text) << c.ms;
}

// A path that ends in a slash has an empty name, and one without a slash is all name. Only slashes
// divide; spaces and further dots stay in the name.
TEST(FileNamePart, TheTextAfterTheLastSlash)
{
    struct Case {
        const char *path;
        const char *name;
    } cases[] = {
        {"/music/song.wav", "song.wav"},
        {"song.wav", "song.wav"},
        {"dir/", ""},
        {"/music/take 2/a.b.wav", "a.b.wav"},
        {"/", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileNamePart(c.path), c.name) << c.path;
}

// The first argument of setPositions decides whether the marks are also stored in the file's
// recent entry. With true, 500 and 2500 reach both labels and entry; with false, only the labels
// change.
TEST_F(StatusTest, LabelsShowTheTimesOfTheOpenFile)
{
    openWav("labels.wav");
    setPositions(true, 3000, 1234, 500, 2500);
    EXPECT_EQ(text(IDC_LENGTH_VALUE), " 0:03.00");
    EXPECT_EQ(text(IDC_NOW_VALUE), " 0:01.24");
    EXPECT_EQ(text(IDC_FROM_VALUE), " 0:00.50");
    EXPECT_EQ(text(IDC_THRU_VALUE), " 0:02.50");
    EXPECT_EQ(currentRecentFile().fromMark, 500u);
    EXPECT_EQ(currentRecentFile().thruMark, 2500u);

    // Clearing the display for a file without a name keeps the file's marks.
    setPositions(false, 3000, 0, 0, 0);
    EXPECT_EQ(text(IDC_FROM_VALUE), " 0:00.00");
    EXPECT_EQ(currentRecentFile().fromMark, 500u);
}

// Up to 32767, the largest signed 16-bit number, one step of the bar is a millisecond. From 32768
// on it is a second, with both length and position rounded up: 32768 ms gives a range of 33, and
// 1001 ms puts the thumb at 2. Rounding both the same way lets the thumb reach the very end when
// the position equals the length. The last two cases lie on either side of the point where adding
// 999 in 32 bits would wrap: 4294966297 + 999 is exactly 2 to the 32nd.
TEST_F(StatusTest, SeekBarCountsMillisecondsUpTo32767AndSecondsBeyond)
{
    openWav("seek.wav");
    struct Case {
        uint32_t length;
        uint32_t position;
        int range;
        int thumb;
    } cases[] = {
        {32767, 0, 32767, 0},
        {32767, 12345, 32767, 12345},
        {32767, 32767, 32767, 32767},
        {32768, 0, 33, 0},
        {32768, 1, 33, 1},
        {32768, 1000, 33, 1},
        {32768, 1001, 33, 2},
        {32768, 32768, 33, 33},
        {40000, 40000, 40, 40},
        // About 49.7 days, the longest a 32-bit millisecond count holds.
        {0xFFFFFFFFu, 0xFFFFFFFFu, 4294968, 4294968},
        {0xFFFFFFFFu, 4294966297u, 4294968, 4294967},
        {0xFFFFFFFFu, 4294966296u, 4294968, 4294967},
    };
    for (const Case &c : cases) {
        // From a length of 0, so that every case sets the range afresh.
        setPositions(true, 0, 0, 0, 0);
        setPositions(true, c.length, c.position, 0, 0);
        EXPECT_EQ(seekRange(), c.range) << c.length;
        EXPECT_EQ(seekThumb(), c.thumb) << c.length << " at " << c.position;
    }
}

// The range is set by the first call and need not change in the second, yet the thumb must still
// move: 12001 ms is rounded up to 13 seconds.
TEST_F(StatusTest, SeekThumbFollowsThePositionAtAnUnchangedLength)
{
    openWav("thumb.wav");
    setPositions(true, 40000, 0, 0, 0);
    setPositions(true, 40000, 12001, 0, 0);
    EXPECT_EQ(seekRange(), 40);
    EXPECT_EQ(seekThumb(), 13);
}

TEST_F(StatusTest, MovingOneMarkRepaintsOnlyAStripAroundIt)
{
    openWav("marks.wav");
    setPositions(true, 3000, 0, 1000, 2000);
    const RECT track = markTrackRect;
    ASSERT_GT(track.right - track.left, 100) << "the strip must be wide enough to tell";

    // Recording starts only after the marks stand at 1000 and 2000, so the repaints of opening the
    // file and of this first placing are not counted.
    std::vector<testing_hooks::Invalidation> seen;
    testing_hooks::recordInvalidations(&seen);
    // The cases build on each other: each starts from the marks the one before left, so movedFrom
    // is the previous value of the mark that moves. Reordering them or adding one in between means
    // correcting the next movedFrom.
    struct Case {
        uint32_t from;
        uint32_t thru;
        uint32_t movedFrom; // the old and new place of the mark that moves
        uint32_t movedTo;
    } cases[] = {
        {1004, 2000, 1000, 1004},
        {1001, 2000, 1004, 1001},
        {1001, 2003, 2000, 2003},
        {1001, 1995, 2003, 1995},
    };
    for (const Case &c : cases) {
        seen.clear();
        setPositions(true, 3000, 0, c.from, c.thru);
        ASSERT_EQ(seen.size(), 1u) << c.from << ".." << c.thru;
        const testing_hooks::Invalidation &inv = seen[0];
        EXPECT_EQ(inv.window, program.window);
        EXPECT_FALSE(inv.whole);
        EXPECT_EQ(inv.rect.top, track.top);
        EXPECT_EQ(inv.rect.bottom, track.bottom);
        EXPECT_GT(inv.rect.right - inv.rect.left, 0);
        EXPECT_LE(inv.rect.right - inv.rect.left, 4) << c.from << ".." << c.thru;
        // Both places of the mark lie inside the strip repainted.
        for (uint32_t ms : {c.movedFrom, c.movedTo}) {
            // The column of a time on the track. The width less one makes the full length fall on
            // the last column instead of just past it. On a track 301 pixels wide, 1000 and 1004
            // ms both fall on column 100, as 1004 * 300 / 3000 is 100.4. The right edge of a RECT
            // is exclusive, hence LT below.
            const int x = track.left + static_cast<int>(static_cast<uint64_t>(ms) *
                                                        (track.right - track.left - 1) / 3000);
            EXPECT_GE(x, inv.rect.left) << ms;
            EXPECT_LT(x, inv.rect.right) << ms;
        }
    }

    // Both marks at once: one strip each.
    seen.clear();
    // The from mark goes from 1001 to 100 and the thru mark from 1995 to 2900, so the strips have
    // a gap between them. The check also fixes their order, the from mark's first.
    setPositions(true, 3000, 0, 100, 2900);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(seen[0].rect.right, seen[1].rect.left);

    // Only the position: the strip is left alone.
    seen.clear();
    setPositions(true, 3000, 1500, 100, 2900);
    EXPECT_TRUE(seen.empty());

    // A new length repaints the whole strip, even with the marks unchanged.
    for (uint32_t length : {4000u, 0u}) {
        // The same marks fall on other columns once the length differs, so no narrow strip would
        // do. A length of 0 has no columns to compute at all and must still give one repaint of
        // the whole track.
        seen.clear();
        setPositions(true, length, 0, 100, 2900);
        ASSERT_EQ(seen.size(), 1u) << length;
        EXPECT_EQ(seen[0].rect.left, track.left);
        EXPECT_EQ(seen[0].rect.right, track.right);
        EXPECT_EQ(seen[0].rect.top, track.top);
        EXPECT_EQ(seen[0].rect.bottom, track.bottom);
    }
}

TEST_F(StatusTest, TitleNamesTheFileInUpperCaseWithThePlayState)
{
    EXPECT_EQ(title(), "Lumeta");
    openWav("Song 1.wav");
    EXPECT_EQ(title(), "Lumeta - SONG 1.WAV (stopped)");
    struct Case {
        PlayState state;
        const char *title;
    } cases[] = {
        {PlayState::Playing, "Lumeta - SONG 1.WAV (playing)"},
        {PlayState::Paused, "Lumeta - SONG 1.WAV (paused)"},
        {PlayState::Stopped, "Lumeta - SONG 1.WAV (stopped)"},
    };
    for (const Case &c : cases) {
        // The state is set directly, without starting the device, so this checks the title alone.
        setPlayState(c.state);
        EXPECT_EQ(title(), c.title);
    }
    ASSERT_TRUE(closeMedia());
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_EQ(title(), "Lumeta");
}

std::string repeated(const std::string &s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// The name gets whatever the fixed parts leave of 255 bytes, and a character that does not fit
// whole is dropped. After "a", 117 two-byte characters make 235 bytes; one more would make 237, so
// a byte stays unused. After "ab", 58 four-byte characters make 234. The extension gets no special
// treatment and is cut off like the rest. Only the ASCII letters turn to upper case here; é stays
// as it is.
TEST_F(StatusTest, LongNamesAreCutOnACharacterSoTheStateStaysWhole)
{
    // "Lumeta - " and " (playing)" leave 236 bytes of the title for the name.
    const std::string e = "\xC3\xA9";            // é, two bytes
    const std::string a = "\xE3\x81\x82";        // あ, three bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // U+1D11E, four bytes
    struct Case {
        std::string name;  // the file's name
        std::string shown; // the name as the title shows it
    } cases[] = {
        {std::string(236, 'a'), std::string(236, 'A')},
        {std::string(236, 'a') + "b", std::string(236, 'A')},
        {std::string(232, 'a') + ".wav", std::string(232, 'A') + ".WAV"},
        {"ab" + repeated(a, 78) + ".wav", "AB" + repeated(a, 78)},
        {"a" + repeated(e, 120) + ".wav", "A" + repeated(e, 117)},
        {"a" + repeated(a, 80) + ".wav", "A" + repeated(a, 78)},
        {"ab" + repeated(clef, 60) + ".wav", "AB" + repeated(clef, 58)},
    };
    for (const Case &c : cases) {
        openWav(c.name);
        setPlayState(PlayState::Playing);
        const std::string shown = title();
        EXPECT_EQ(shown, "Lumeta - " + c.shown + " (playing)");
        EXPECT_LE(shown.size(), TITLE_BYTES);
        // Back to stopped before the next file is opened, as nothing is really playing.
        setPlayState(PlayState::Stopped);
    }

    // The shorter state text leaves one byte more for the name.
    openWav(std::string(237, 'a'));
    // " (paused)" is 9 bytes against 10 for the others, so 237 bytes of the name fit. Going on to
    // stopped must cut the name anew to 236, or the title would be 256 bytes long.
    setPlayState(PlayState::Paused);
    EXPECT_EQ(title(), "Lumeta - " + std::string(237, 'A') + " (paused)");
    setPlayState(PlayState::Stopped);
    EXPECT_EQ(title(), "Lumeta - " + std::string(236, 'A') + " (stopped)");
}

// Counts BM_SETSTYLE on the Play button and passes every message on.
WNDPROC previousPlayProc = nullptr;
// Kept outside the test because a window procedure is a plain function and cannot capture the
// test's locals.
int playRestyles = 0;
LRESULT countingPlayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == BM_SETSTYLE)
        ++playRestyles;
    return CallWindowProc(previousPlayProc, hwnd, message, wParam, lParam);
}

// Only a change into or out of Playing may restyle the button: paused to stopped gives 0, as does
// stopped to stopped. The title is checked in each case too, since it must follow the state even
// when the button is left alone.
TEST_F(StatusTest, PlayButtonIsRestyledOnlyWhenPlayingStartsOrEnds)
{
    openWav("restyle.wav");
    HWND play = control(IDC_PLAY_BUTTON);
    ASSERT_NE(play, nullptr);
    previousPlayProc = reinterpret_cast<WNDPROC>(
        SetWindowLong(play, GWL_WNDPROC, reinterpret_cast<intptr_t>(&countingPlayProc)));
    ASSERT_NE(previousPlayProc, nullptr);
    struct Case {
        PlayState to;
        int restyles;
        const char *title;
    } cases[] = {
        {PlayState::Stopped, 0, "Lumeta - RESTYLE.WAV (stopped)"},
        {PlayState::Playing, 1, "Lumeta - RESTYLE.WAV (playing)"},
        {PlayState::Paused, 1, "Lumeta - RESTYLE.WAV (paused)"},
        {PlayState::Stopped, 0, "Lumeta - RESTYLE.WAV (stopped)"},
        {PlayState::Playing, 1, "Lumeta - RESTYLE.WAV (playing)"},
        {PlayState::Stopped, 1, "Lumeta - RESTYLE.WAV (stopped)"},
    };
    for (const Case &c : cases) {
        // Counted afresh for each case, while the play state carries over from the case before;
        // the order of the table therefore matters.
        playRestyles = 0;
        setPlayState(c.to);
        EXPECT_EQ(playRestyles, c.restyles) << static_cast<int>(c.to);
        EXPECT_EQ(title(), c.title);
    }
    // The button gets its own procedure back while the window still exists. The loop uses EXPECT
    // so that a failed case does not skip this line.
    SetWindowLong(play, GWL_WNDPROC, reinterpret_cast<intptr_t>(previousPlayProc));
}

// The louder channel chooses the volume step, and the quieter one's share of it the balance. Step
// 0 is for silence alone: level 1 already gives step 1. In between the nearest level wins, and a
// tie goes down: 0xA400 gives 4, 0xA401 gives 5. Step 15 needs the full 0xF800, so 0xF7FF stays at
// 14.
TEST_F(StatusTest, VolumeAndBalanceStepsFromTheDeviceLevels)
{
    openWav("volume.wav");
    ASSERT_EQ(mediaInfo.volumeAvailable, 1);
    const std::array<uint16_t, 16> defaults = {0,      0x4000, 0x6000, 0x8000, 0xA000, 0xA800,
                                               0xB000, 0xB800, 0xC000, 0xC800, 0xD000, 0xD800,
                                               0xE000, 0xE800, 0xF000, 0xF800};
    // The balance runs from 0, left only, through 4 in the centre to 8, right only. The expected
    // steps count the whole quarters of the louder level that the quieter one reaches: 0x6000 of
    // 0x8000 is three quarters, giving 3 when the left is louder and the mirrored 5 when the right
    // is. One less, 0x5FFF, gives 2 or 6. Two silent channels count as centred.
    struct Case {
        uint16_t left;
        uint16_t right;
        uint16_t volumeStep;
        uint16_t balanceStep;
    } cases[] = {
        {0xC000, 0xA000, 8, 3},
        // Equally near 0x4000 and 0x6000: the lower step.
        {0x0000, 0x5000, 1, 8},
        {0xF800, 0xF800, 15, 4},
        {0xFFFF, 0xFFFF, 15, 4},
        {0xF7FF, 0xF7FF, 14, 4},
        {0x0000, 0x0000, 0, 4},
        {0x0001, 0x0001, 1, 4},
        {0xA001, 0xA001, 4, 4},
        {0xA400, 0xA400, 4, 4},
        {0xA401, 0xA401, 5, 4},
        // Left only and right only.
        {0x8000, 0x0000, 3, 0},
        {0x0000, 0x8000, 3, 8},
        {0x8000, 0x6000, 3, 3},
        {0x8000, 0x5FFF, 3, 2},
        {0x8000, 0x4000, 3, 2},
        {0x8000, 0x3FFF, 3, 1},
        {0x6000, 0x8000, 3, 5},
        {0x5FFF, 0x8000, 3, 6},
        {0x4000, 0x8000, 3, 6},
        {0x3FFF, 0x8000, 3, 7},
    };
    HWND balanceBar = control(IDC_BALANCE_BAR);
    for (const Case &c : cases) {
        recentFiles[0].volumeLeft = c.left;
        recentFiles[0].volumeRight = c.right;
        ASSERT_TRUE(syncVolume(true, false));
        EXPECT_EQ(volumeState.volumeStep, c.volumeStep) << std::hex << c.left << "/" << c.right;
        EXPECT_EQ(volumeState.balanceStep, c.balanceStep) << std::hex << c.left << "/" << c.right;
        EXPECT_EQ(GetScrollPos(balanceBar, SB_CTL), c.balanceStep);
        // The chosen step holds the exact level; every other step its usual one.
        std::array<uint16_t, 16> expected = defaults;
        // Step 0 is chosen only for silence, and its entry is 0 already. Comparing the whole table
        // also shows that the level put in by the case before has been replaced by the usual one.
        if (c.volumeStep != 0)
            expected[c.volumeStep] = std::max(c.left, c.right);
        EXPECT_EQ(volumeState.volumeTable, expected) << std::hex << c.left << "/" << c.right;
    }

    // Without computing, the controls go back to loudest and centred.
    ASSERT_TRUE(syncVolume(false, false));
    EXPECT_EQ(volumeState.volumeStep, 15);
    EXPECT_EQ(volumeState.balanceStep, 4);
    EXPECT_EQ(GetScrollPos(balanceBar, SB_CTL), 4);
}

// 50 and 100 percent have buttons of their own, so they are not custom speeds: keeping one sets
// the remembered speed to 0 and the third button reads "other" again.
TEST_F(StatusTest, SpeedButtonsFollowTheOpenFileAndTheOtherCaptionItsCustomSpeed)
{
    const int speedButtons[] = {IDC_SPEED_50_BUTTON, IDC_SPEED_NORMAL_BUTTON,
                                IDC_SPEED_OTHER_BUTTON};
    updateSpeedControls();
    for (int id : speedButtons)
        EXPECT_FALSE(IsWindowEnabled(control(id))) << id;
    EXPECT_EQ(text(IDC_SPEED_OTHER_BUTTON), "other");

    openWav("speed.wav");
    ASSERT_EQ(mediaInfo.speedAvailable, 1);
    for (int id : speedButtons)
        EXPECT_TRUE(IsWindowEnabled(control(id))) << id;

    struct Case {
        uint16_t speed;
        const char *caption;
        uint16_t lastCustom;
    } cases[] = {
        {75, "75%", 75}, {50, "other", 0}, {150, "150%", 150}, {100, "other", 0}, {1, "1%", 1},
    };
    for (const Case &c : cases) {
        recentFiles[0].speed = c.speed;
        keepSpeedAsCustom();
        showSpeedLabel();
        EXPECT_EQ(text(IDC_SPEED_OTHER_BUTTON), c.caption) << c.speed;
        EXPECT_EQ(currentRecentFile().lastCustomSpeed, c.lastCustom) << c.speed;
        // Refreshing the buttons must leave the caption as showSpeedLabel set it.
        updateSpeedControls();
        EXPECT_EQ(text(IDC_SPEED_OTHER_BUTTON), c.caption) << c.speed;
    }

    // Closed, the custom speed stays remembered but is not shown.
    recentFiles[0].speed = 75;
    keepSpeedAsCustom();
    showSpeedLabel();
    ASSERT_TRUE(closeMedia());
    ASSERT_EQ(player.state, PlayState::Closed);
    // No updateSpeedControls here: closing the file must by itself disable the buttons and both
    // bars and reset the caption.
    for (int id : speedButtons)
        EXPECT_FALSE(IsWindowEnabled(control(id))) << id;
    EXPECT_FALSE(IsWindowEnabled(control(IDC_VOLUME_BAR)));
    EXPECT_FALSE(IsWindowEnabled(control(IDC_BALANCE_BAR)));
    EXPECT_EQ(text(IDC_SPEED_OTHER_BUTTON), "other");
}

} // namespace
