// Names and folders the program must not trust: a FIFO by a song's name is
// refused at once with the usual message, and a settings folder that is not
// the user's alone is named once and never saved in.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/frame.h"
#include "engine/player.h"
#include "platform/files/profile.h"
#include "platform/mci/mci.h"
#include "res/strings.h"
#include "rig/files.h"
#include "rig/program.h"
#include "settings/settings.h"
#include "tests/support/test_env.h"

namespace {

std::string mciText(MCIERROR code)
{
    char text[256] = {};
    mciGetErrorString(code, text, sizeof text);
    return text;
}

// The open sequence of every name from outside (command line, second start,
// drop, recent files, Open dialog, media controls) ends in this message for
// a FIFO, with the speed control on (the wave reader, then MCI) or off.
TEST(UnsafeFiles, AFifoBySongsNameIsRefusedAtOnce)
{
    const std::string dir = testenv::makeTempDir();
    for (const char *name : {"x.mid", "x.wav", "x.mp3"}) {
        for (const uint16_t speedCtrl : {1, 0}) {
            SCOPED_TRACE(std::string(name) + (speedCtrl ? " through the engine" : " through MCI"));
            const rig::PlantedFifo fifo(dir + "/" + name);
            ASSERT_TRUE(fifo.made);
            rig::Program program;
            settings.speedCtrl = speedCtrl;
            const auto start = std::chrono::steady_clock::now();
            program.open(fifo.path);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            ASSERT_EQ(program.boxes.size(), 1u);
            EXPECT_EQ(program.boxes[0].caption, "Lumeta (MCI)");
            EXPECT_EQ(program.boxes[0].text, mciText(MCIERR_INVALID_FILE));
            EXPECT_EQ(player.state, PlayState::Closed);
        }
    }
    ::rmdir(dir.c_str());
}

class SettingsFolderTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        folder = GetWindowsDirectory();
        ASSERT_TRUE(rig::makeDirs(folder));
    }
    void TearDown() override
    {
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        ::chown(folder.c_str(), ::geteuid(), ::getegid());
        ::chmod(folder.c_str(), 0700);
        ::unlink((folder + "/Lumeta.ini").c_str());
    }
    std::string folder;
};

// Read from (the file is the user's own) but never saved in, even through a
// link; the box names the folder, once, when the window is created.
TEST_F(SettingsFolderTest, AFolderOthersMayWriteIsNamedOnceAndNeverSavedIn)
{
    const std::string ini = folder + "/Lumeta.ini";
    const std::string victim = testenv::makeTempDir() + "/authorized_keys";
    ASSERT_TRUE(testenv::writeFile(victim, "[Lumeta]\nExtView=0\n"));
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "Lumeta.ini a link" : "Lumeta.ini a file");
        const auto plant = [&] {
            if (linked) {
                ASSERT_EQ(::symlink(victim.c_str(), ini.c_str()), 0);
            } else {
                ASSERT_TRUE(testenv::writeFile(ini, "[Lumeta]\nExtView=0\n"));
            }
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        };
        {
            rig::Program program(plant);
            ASSERT_EQ(program.boxes.size(), 1u);
            EXPECT_EQ(program.boxes[0].caption, "Lumeta");
            EXPECT_NE(program.boxes[0].text.find("「" + folder + "」"), std::string::npos)
                << program.boxes[0].text;
            if (!linked) {
                EXPECT_EQ(settings.extView, 0); // the user's own file counts
            }
            settings.posLeft = 123;
        } // the window's end saves the settings
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        struct stat st {};
        ASSERT_EQ(::lstat(ini.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), linked);
        EXPECT_EQ(testenv::readFile(ini), "[Lumeta]\nExtView=0\n");
        EXPECT_EQ(testenv::readFile(victim), "[Lumeta]\nExtView=0\n");
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        ::unlink(ini.c_str());
    }

    // Put right, the folder is used again and nothing is said.
    {
        rig::Program program;
        EXPECT_TRUE(program.boxes.empty());
        settings.posLeft = 123;
    }
    WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(testenv::readFile(ini).find("PosLeft=123"), std::string::npos);
}

// Another user's folder: nothing in it is read, nothing saved.
TEST_F(SettingsFolderTest, AnotherUsersFolderIsNeitherReadNorSavedIn)
{
    if (rig::otherUserId() == 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const std::string ini = folder + "/Lumeta.ini";
    {
        rig::Program program([&] {
            ASSERT_TRUE(testenv::writeFile(ini, "[Lumeta]\nExtView=0\n"));
            ASSERT_EQ(::chown(folder.c_str(), rig::otherUserId(), rig::otherUserId()), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        });
        ASSERT_EQ(program.boxes.size(), 1u);
        EXPECT_NE(program.boxes[0].text.find(folder), std::string::npos);
        EXPECT_EQ(settings.extView, 1); // the default, not the planted value
        settings.posLeft = 123;
    }
    WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(testenv::readFile(ini), "[Lumeta]\nExtView=0\n");
}

} // namespace
