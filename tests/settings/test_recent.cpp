// The recent-files list, the Open dialog set-up and the path helpers.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/frame.h"
#include "platform/core/testing.h"
#include "platform/win/dialogs.h"
#include "res/messages.h"
#include "settings/recent.h"
#include "tests/support/test_env.h"

namespace {

// Entry i is "/m/i.wav" with marks that tell the entries apart.
void fillList(int count)
{
    // Clearing the whole list first leaves the places from count on at their defaults. The count
    // must not exceed the list's nine places.
    recentFiles = {};
    for (int i = 0; i < count; ++i) {
        RecentFile &e = recentFiles[static_cast<size_t>(i)];
        e.path = "/m/" + std::to_string(i) + ".wav";
        e.fromMark = 1000u + static_cast<uint32_t>(i);
        e.thruMark = 2000u + static_cast<uint32_t>(i);
        e.volumeLeft = static_cast<uint16_t>(i);
        e.volumeRight = static_cast<uint16_t>(10 + i);
        e.speed = static_cast<uint16_t>(60 + i);
        e.lastCustomSpeed = static_cast<uint16_t>(120 + i);
    }
}

// Gives the list's order in short form: "/m/3.wav" has 8 characters, so 1 is taken from position
// 3, giving "3". A free place gives "-". Names must start with "/m/" and end in a four-character
// extension for this to work.
std::vector<std::string> paths()
{
    std::vector<std::string> out;
    for (const RecentFile &e : recentFiles)
        out.push_back(e.path.empty() ? "-" : e.path.substr(3, e.path.size() - 7));
    return out;
}

} // namespace

TEST(RecentFiles, EnteringMovesOrAddsToTheFront)
{
    using V = std::vector<std::string>;
    fillList(9);
    enterRecentFile("/m/3.wav");
    EXPECT_EQ(paths(), (V{"3", "0", "1", "2", "4", "5", "6", "7", "8"}));
    // The values are those fillList gave entry 3, so the whole entry moved and not just its path.
    EXPECT_EQ(recentFiles[0].fromMark, 1003u);
    EXPECT_EQ(recentFiles[0].thruMark, 2003u);
    EXPECT_EQ(recentFiles[0].volumeRight, 13);
    EXPECT_EQ(recentFiles[0].speed, 63);
    EXPECT_EQ(recentFiles[0].lastCustomSpeed, 123);

    enterRecentFile("/m/3.wav"); // already the head: nothing changes
    EXPECT_EQ(paths(), (V{"3", "0", "1", "2", "4", "5", "6", "7", "8"}));

    enterRecentFile("/m/new.wav"); // a tenth file: the oldest drops off
    EXPECT_EQ(recentFiles[0].path, "/m/new.wav");
    // A name not yet in the list starts without marks and at speed 100, taking nothing from the
    // entry it pushes down.
    EXPECT_EQ(recentFiles[0].fromMark, 0u);
    EXPECT_EQ(recentFiles[0].speed, 100);
    EXPECT_EQ(paths(), (V{"new", "3", "0", "1", "2", "4", "5", "6", "7"}));
}

// With place 0 free, a known file moves there and the gap it leaves is closed from behind. Entries
// ahead of its old place stay put, so "1" keeps index 1.
TEST(RecentFiles, FreeHeadTakesTheEntryAndTheRestCloseUp)
{
    using V = std::vector<std::string>;
    fillList(6);
    recentFiles[0] = RecentFile{};
    enterRecentFile("/m/2.wav");
    EXPECT_EQ(paths(), (V{"2", "1", "3", "4", "5", "-", "-", "-", "-"}));
    EXPECT_EQ(recentFiles[0].speed, 62);

    fillList(9);
    recentFiles[0] = RecentFile{};
    enterRecentFile("/m/4.wav");
    EXPECT_EQ(paths(), (V{"4", "1", "2", "3", "5", "6", "7", "8", "-"}));
    // The place freed at the end must be reset. A leftover copy of entry 8 would show speed 68
    // here.
    EXPECT_EQ(recentFiles[8].speed, 100);

    fillList(3);
    recentFiles[0] = RecentFile{};
    enterRecentFile("/m/x.wav"); // a new name fills the free head, nothing moves
    EXPECT_EQ(paths(), (V{"x", "1", "2", "-", "-", "-", "-", "-", "-"}));
}

TEST(RecentFiles, NamesDifferingInCaseAreDifferentFiles)
{
    recentFiles = {};
    enterRecentFile("/m/song.wav");
    // The mark shows which entry is which afterwards: it must stay with the lower-case name and
    // not pass to the new one.
    recentFiles[0].fromMark = 7;
    enterRecentFile("/m/SONG.WAV");
    EXPECT_EQ(recentFiles[0].path, "/m/SONG.WAV");
    EXPECT_EQ(recentFiles[0].fromMark, 0u);
    EXPECT_EQ(recentFiles[1].path, "/m/song.wav");
    EXPECT_EQ(recentFiles[1].fromMark, 7u);
}

TEST(PathHelpers, ExtensionShortcutAndTrack)
{
    struct Case {
        const char *path;
        const char *extension;
        bool shortcut;
        uint32_t track;
    };
    // The extension is whatever follows the last dot, even a dot in a folder name. A shortcut
    // needs exactly "lnk", in either case. Track digits come from the file name alone, so the 7 in
    // "/cd/7/x3.cda" is ignored, no digits give 0, and a number too large for 32 bits gives
    // UINT32_MAX.
    const Case cases[] = {
        {"/music/song.wav", "wav", false, 0},
        {"/my.dir/README", "dir/README", false, 0},
        {"/links/SONG.lnk", "lnk", true, 0},
        {"/links/a.LnK", "LnK", true, 0},
        {"/apps/player.desktop", "desktop", false, 0},
        {"/links/a.lnk2", "lnk2", false, 0},
        {"TRACK05.CDA", "CDA", false, 5},
        {"/cd/TRACK12.CDA", "CDA", false, 12},
        {"12.CDA", "CDA", false, 12},
        {"AUDIO.CDA", "CDA", false, 0},
        {"/cd/7/x3.cda", "cda", false, 3},
        {"/cd/99999999999.CDA", "CDA", false, UINT32_MAX},
        {"\xE6\x9B\xB2.\xE9\x9F\xB3", "\xE9\x9F\xB3", false, 0},
        {"noext", "", false, 0},
        {"trailing.", "", false, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(isShortcut(c.path), c.shortcut) << c.path;
        EXPECT_EQ(trackNumberFromName(c.path), c.track) << c.path;
    }
}

TEST(PathHelpers, InitialDirectory)
{
    // The slash before the name is dropped, except for the root, where it is the whole directory.
    // A bare name has no directory to offer.
    EXPECT_EQ(initialDirectoryFor("/music/midi/A.MID"), "/music/midi");
    EXPECT_EQ(initialDirectoryFor("/song.wav"), "/");
    EXPECT_EQ(initialDirectoryFor("song.wav"), "");
    EXPECT_EQ(initialDirectoryFor(""), "");
}

TEST(PathHelpers, QualifyExistingPath)
{
    const std::string dir = testenv::makeTempDir();
    testenv::writeFile(dir + "/song.wav", std::string("RIFF"));
    std::filesystem::create_directory(dir + "/sub");
    // The working directory belongs to the whole process, and the relative names below depend on
    // it. It is put back at the end, before the folder it points into is deleted.
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir + "/sub");

    char name[FILE_NAME_SIZE];
    std::strcpy(name, "../song.wav");
    EXPECT_TRUE(qualifyExistingPath(name, sizeof name));
    EXPECT_EQ(std::string(name), dir + "/song.wav");

    std::strcpy(name, dir.c_str());
    // An absolute name is tidied too: the "." and "sub/.." steps vanish from the result.
    std::strcat(name, "/./sub/../song.wav");
    EXPECT_TRUE(qualifyExistingPath(name, sizeof name));
    EXPECT_EQ(std::string(name), dir + "/song.wav");

    // Refusals leave the name as it was: no file, a folder, a FIFO (which
    // is no file to open either).
    ASSERT_EQ(::mkfifo((dir + "/sub/pipe.mid").c_str(), 0600), 0);
    // "C:SONG.WAV" gets no drive handling that would find song.wav; it is refused like a missing
    // file. The name ".." does exist, but as a folder.
    const char *refused[] = {"", "missing.wav", "..", "C:SONG.WAV", "pipe.mid"};
    for (const char *r : refused) {
        std::strcpy(name, r);
        EXPECT_FALSE(qualifyExistingPath(name, sizeof name)) << r;
        EXPECT_STREQ(name, r);
    }
    // The name fills this array exactly, 11 characters and the terminator. The file exists, so the
    // refusal comes from the longer full path not fitting, and the buffer must not be left half
    // written.
    char small[12] = "../song.wav";
    EXPECT_FALSE(qualifyExistingPath(small, sizeof small));
    EXPECT_STREQ(small, "../song.wav");

    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

namespace {

struct SeenDialog {
    std::vector<std::string> filter;
    std::vector<std::string> customFilter;
    DWORD filterIndex = 0;
    std::string initialDir = "<none>";
    std::string defaultExtension;
    DWORD flags = 0;
};

SeenDialog seen;
// The path the replaced dialog returns as the user's choice; null means the user cancels.
const char *dialogAnswer = nullptr;

// Splits a list of strings that each end in a zero byte, with an empty string closing the list:
// "a\0b\0\0" gives "a" and "b". A null list gives an empty vector, so a filter that was not set
// compares equal to {}.
std::vector<std::string> pairList(const char *list)
{
    std::vector<std::string> out;
    for (const char *p = list; p && *p; p += std::strlen(p) + 1)
        out.emplace_back(p);
    return out;
}

// Takes the place of the real dialog: it notes the request in seen, then answers from
// dialogAnswer.
bool recordDialog(OPENFILENAME *ofn)
{
    // Starting afresh matters because initialDir is assigned only when the request has one; an
    // earlier dialog's folder would otherwise remain.
    seen = SeenDialog{};
    seen.filter = pairList(ofn->lpstrFilter);
    seen.customFilter = pairList(ofn->lpstrCustomFilter);
    seen.filterIndex = ofn->nFilterIndex;
    if (ofn->lpstrInitialDir)
        seen.initialDir = ofn->lpstrInitialDir;
    seen.defaultExtension = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
    seen.flags = ofn->Flags;
    if (!dialogAnswer)
        return false;
    // The answer has to fit the caller's file name buffer.
    std::strcpy(ofn->lpstrFile, dialogAnswer);
    return true;
}

bool takeOpenRequest(MSG &msg)
{
    // The same message as lower and upper bound leaves other queued messages alone. The call does
    // not wait, so an empty queue gives false.
    return PeekMessage(&msg, nullptr, UM_OPEN_CURRENT, UM_OPEN_CURRENT, PM_REMOVE) != 0;
}

class OpenDialogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testing_hooks::interceptOpenFileDialog(recordDialog);
        MSG msg;
        // Requests left in the queue by earlier tests are thrown away, since the tests check that
        // none, or exactly one, was posted.
        while (takeOpenRequest(msg)) {
        }
    }
    void TearDown() override
    {
        // The hook, the answer and the current file name outlive the fixture object, so they are
        // reset for the tests that follow.
        testing_hooks::interceptOpenFileDialog(nullptr);
        dialogAnswer = nullptr;
        currentFileName[0] = '\0';
    }
};

} // namespace

TEST_F(OpenDialogTest, FiltersFollowTheCurrentFile)
{
    const std::vector<std::string> standard = {
        "WAVE files (*.wav)", "*.wav", "MIDI files (*.mid)", "*.mid", "all files (*.*)", "*.*"};
    struct Case {
        const char *current;
        DWORD index;
        const char *defaultExtension;
        std::vector<std::string> custom;
        const char *initialDir;
    };
    // Index 1 is the WAVE pair and 2 the MIDI pair, matched whatever the case. Another extension
    // gets index 0 and a filter of its own, with its name in capitals and its pattern in lower
    // case. README counts as having no extension here, although fileExtension returns "dir/README"
    // for that path.
    const Case cases[] = {
        {"", 0, "WAV", {}, "<none>"},
        {"/music/midi/A.MID", 2, "MID", {}, "/music/midi"},
        {"/music/b.mid", 2, "MID", {}, "/music"},
        {"/song.Wav", 1, "WAV", {}, "/"},
        {"/x/X.VOC", 0, "voc", {"VOC files (*.voc)", "*.voc"}, "/x"},
        {"/x/track.Flac", 0, "flac", {"FLAC files (*.flac)", "*.flac"}, "/x"},
        {"/my.dir/README", 0, "WAV", {}, "/my.dir"},
    };
    // dialogAnswer is still null, so each round is a cancelled dialog, and the last name set must
    // survive it.
    for (const Case &c : cases) {
        ASSERT_TRUE(setCurrentFileName(c.current));
        chooseFileToOpen(nullptr);
        EXPECT_EQ(seen.filter, standard) << c.current;
        EXPECT_EQ(seen.filterIndex, c.index) << c.current;
        EXPECT_EQ(seen.defaultExtension, c.defaultExtension) << c.current;
        EXPECT_EQ(seen.customFilter, c.custom) << c.current;
        EXPECT_EQ(seen.initialDir, c.initialDir) << c.current;
        EXPECT_EQ(seen.flags, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
    }
    MSG msg;
    EXPECT_FALSE(takeOpenRequest(msg)); // every dialog was cancelled
    EXPECT_STREQ(currentFileName, "/my.dir/README");
}

TEST_F(OpenDialogTest, ChoiceBecomesTheCurrentFileAndIsOpened)
{
    ASSERT_TRUE(setCurrentFileName("/music/a.wav"));
    dialogAnswer = "/music/B Side.mid";
    chooseFileToOpen(nullptr);
    EXPECT_STREQ(currentFileName, "/music/B Side.mid");
    MSG msg;
    // Choosing a file sets the name at once but leaves the opening to a queued message. The second
    // take below shows that it was posted just once.
    ASSERT_TRUE(takeOpenRequest(msg));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, OPEN_SHOW_ERRORS);
    EXPECT_FALSE(takeOpenRequest(msg));
}
