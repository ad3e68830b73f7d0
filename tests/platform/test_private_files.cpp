// Lumeta's own folders and the files in them: which folders are used, how an
// entry is replaced, and opening only regular files without waiting.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/regular_file.h"
#include "platform/files/private_files.h"
#include "rig/files.h"
#include "tests/support/test_env.h"

namespace {

using files::FolderState;

using testenv::modeOf;
using testenv::ScopedUmask;

FolderState stateOf(const std::string &dir, bool create)
{
    FolderState state = FolderState::Usable;
    const int fd = files::openPrivateFolder(dir, create, &state);
    EXPECT_EQ(fd >= 0, state == FolderState::Usable) << dir;
    if (fd >= 0)
        ::close(fd);
    return state;
}

class PrivateFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = testenv::makeTempDir(); }
    void TearDown() override
    {
        // Folders a case left unwritable must not keep their contents.
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_directory() && !e.is_symlink())
                ::chmod(e.path().c_str(), 0700);
        std::filesystem::remove_all(dir);
    }
    std::string folder(const std::string &name, mode_t mode)
    {
        const std::string path = dir + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    }
    std::string dir;
};

} // namespace

// Only a folder of the user's that nobody else may write is used; a link to
// one is followed only when the user made it.
TEST_F(PrivateFilesTest, OnlyTheUsersOwnUnsharedFolderIsUsed)
{
    const std::string mine = folder("mine", 0700);
    const std::string shared = folder("shared", 0777);
    ASSERT_EQ(::symlink(mine.c_str(), (dir + "/link-to-mine").c_str()), 0);
    ASSERT_EQ(::symlink(shared.c_str(), (dir + "/link-to-shared").c_str()), 0);
    ASSERT_TRUE(testenv::writeFile(dir + "/file", "x"));
    struct Case {
        std::string path;
        FolderState state;
    };
    const Case cases[] = {
        {mine, FolderState::Usable},
        {folder("readable", 0755), FolderState::Usable},
        {folder("group-readable", 0750), FolderState::Usable},
        {folder("read-only", 0500), FolderState::Usable},
        {folder("group-writable", 0770), FolderState::Refused},
        {shared, FolderState::Refused},
        {folder("sticky", 01777), FolderState::Refused}, // as /tmp is
        {dir + "/link-to-mine", FolderState::Usable},
        {dir + "/link-to-shared", FolderState::Refused},
        {dir + "/file", FolderState::Refused},
        {dir + "/missing", FolderState::Missing},
        {dir + "/file/below", FolderState::Unavailable},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stateOf(c.path, false), c.state) << c.path;
    // A folder that was there keeps its mode.
    EXPECT_EQ(modeOf(dir + "/readable"), 0755u);

    if (rig::otherUserId() == 0)
        GTEST_SKIP() << "giving a folder or a link to another user needs root";
    const uid_t other = rig::otherUserId();
    const std::string theirs = folder("theirs", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    const std::string theirLink = dir + "/their-link";
    ASSERT_EQ(::symlink(mine.c_str(), theirLink.c_str()), 0);
    ASSERT_EQ(::lchown(theirLink.c_str(), other, other), 0);
    EXPECT_EQ(stateOf(theirs, false), FolderState::Refused);
    EXPECT_EQ(stateOf(theirs, true), FolderState::Refused);
    EXPECT_EQ(stateOf(theirLink, false), FolderState::Refused);
    EXPECT_EQ(files::resolveOwnLinks(theirLink), "");
}

// A folder Lumeta makes (and any missing above it) is the user's alone
// whatever the umask.
TEST_F(PrivateFilesTest, AFolderMadeIsPrivateWhateverTheUmask)
{
    for (const mode_t mask : {0000, 0022, 0277}) {
        const ScopedUmask umask(mask);
        const std::string base = dir + "/base" + std::to_string(mask);
        const std::string made = base + "/cache/lumeta";
        EXPECT_EQ(stateOf(made, true), FolderState::Usable) << mask;
        EXPECT_EQ(modeOf(base), 0700u) << mask;
        EXPECT_EQ(modeOf(made), 0700u) << mask;
    }
}

// What is under an entry's name (a link a stranger planted, a FIFO) is
// replaced, never written through or waited on; the new entry is private.
TEST_F(PrivateFilesTest, ReplacingAnEntryNeverFollowsOrOpensWhatIsThere)
{
    const ScopedUmask umask(0);
    const std::string cache = folder("cache", 0700);
    const std::string victim = dir + "/authorized_keys";
    ASSERT_TRUE(testenv::writeFile(victim, "mine\n"));
    ASSERT_EQ(::symlink(victim.c_str(), (cache + "/link.wfm").c_str()), 0);
    const rig::PlantedFifo fifo(cache + "/fifo.wfm");
    ASSERT_TRUE(fifo.made);

    const int fd = files::openPrivateFolder(cache, false);
    ASSERT_GE(fd, 0);
    for (const char *name : {"link.wfm", "fifo.wfm", "new.wfm"}) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(files::replaceEntry(fd, name, "entry\n", 0600)) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
        const std::string path = cache + "/" + name;
        EXPECT_EQ(modeOf(path), 0600u) << name;
        EXPECT_EQ(testenv::readFile(path), "entry\n") << name;
    }
    ::close(fd);
    EXPECT_EQ(testenv::readFile(victim), "mine\n");
    // No temporary is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(cache))
        ++entries;
    EXPECT_EQ(entries, 3);
}

// Only a regular file opens, at once, and reads as usual afterwards.
TEST_F(PrivateFilesTest, OnlyARegularFileOpensAndNothingWaits)
{
    const std::string song = dir + "/song.wav";
    ASSERT_TRUE(testenv::writeFile(song, "RIFF"));
    ASSERT_EQ(::symlink(song.c_str(), (dir + "/link.wav").c_str()), 0);
    const rig::PlantedFifo fifo(dir + "/fifo.mid");
    ASSERT_TRUE(fifo.made);
    struct Case {
        std::string path;
        int flags;
        int error; // 0: opens
    };
    const Case cases[] = {
        {song, 0, 0},
        {dir + "/link.wav", 0, 0},
        {dir + "/link.wav", O_NOFOLLOW, ELOOP},
        {dir + "/fifo.mid", 0, EINVAL},
        {"/dev/null", 0, EINVAL},
        {dir, 0, EISDIR},
        {dir + "/missing.wav", 0, ENOENT},
    };
    for (const Case &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        errno = 0;
        const int fd = openRegularFile(c.path.c_str(), c.flags);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
        if (c.error != 0) {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, c.error) << c.path;
            continue;
        }
        ASSERT_GE(fd, 0) << c.path;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
        char head[4] = {};
        EXPECT_EQ(::read(fd, head, sizeof head), 4) << c.path;
        ::close(fd);
    }
}
