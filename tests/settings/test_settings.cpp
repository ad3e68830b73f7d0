// The settings file: where it is read from, what a first run gets, what a
// save writes, and how damaged or odd values are read.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "platform/win.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/support/test_env.h"

namespace
{

class SettingsFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        programDir = testenv::makeTempDir();
        testing_hooks::overrideSettingsModulePath(programDir + "/lumeta.bin");
        besideFile = programDir + "/lumeta.ini";
        configFile = GetWindowsDirectory() + "/Lumeta.ini";
        std::filesystem::remove_all(GetWindowsDirectory());
        resetState();
    }
    void TearDown() override
    {
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        testing_hooks::overrideSettingsModulePath({});
        std::filesystem::remove_all(programDir);
        std::filesystem::remove_all(GetWindowsDirectory());
        resetState();
    }
    static void resetState()
    {
        settings = Settings{};
        recentFiles = {};
    }
    static void writeConfig(const std::string &path, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testenv::writeFile(path, text);
    }
    profile::Document savedConfig() const { return profile::parse(testenv::readFile(configFile)); }
    static std::string value(const profile::Document &doc, const char *section, const char *key)
    {
        const std::string *v = profile::findValue(doc, section, key);
        return v ? *v : "<missing>";
    }

    std::string programDir;
    std::string besideFile;
    std::string configFile;
};

} // namespace

TEST_F(SettingsFileTest, FirstRunGetsDefaultsAndTheSaveCreatesTheFile)
{
    loadSettings(20, 30);
    EXPECT_EQ(settings.posLeft, 20);
    EXPECT_EQ(settings.posTop, 30);
    EXPECT_EQ(settings.extView, 1);
    EXPECT_EQ(settings.speedCtrl, 1);
    EXPECT_EQ(settings.resumeVol + settings.topmost + settings.repeat + settings.hideMenu, 0);
    EXPECT_EQ(settings.fontSize | settings.fontWeight | settings.fontItalic | settings.fontCharSet,
              0);
    EXPECT_STREQ(settings.fontFace, "");
    for (const RecentFile &e : recentFiles) {
        EXPECT_TRUE(e.path.empty());
        EXPECT_EQ(e.fromMark | e.thruMark | e.volumeLeft | e.volumeRight | e.lastCustomSpeed, 0u);
        EXPECT_EQ(e.speed, 100);
    }
    EXPECT_FALSE(std::filesystem::exists(configFile));

    recentFiles[0].path = "/music/a.wav";
    recentFiles[2].path = "/music/c.mid";
    saveSettings();
    const profile::Document doc = savedConfig();
    EXPECT_EQ(profile::sectionNames(doc), (std::vector<std::string>{"Lumeta", "File0", "File2"}));
    EXPECT_EQ(profile::keyNames(doc, "Lumeta"),
              (std::vector<std::string>{"PosLeft", "PosTop", "ExtView", "SpeedCtrl", "ResumeVol",
                                        "Topmost", "Repeat", "HideMenu"}));
    EXPECT_EQ(profile::keyNames(doc, "File2"),
              (std::vector<std::string>{"Path", "From", "Thru", "Volume", "Speed", "Other"}));
    EXPECT_EQ(value(doc, "File2", "Path"), "/music/c.mid");
    EXPECT_EQ(value(doc, "File2", "Speed"), "100");
    EXPECT_FALSE(std::filesystem::exists(besideFile));
}

TEST_F(SettingsFileTest, FileBesideTheProgramIsReadUntilTheConfigFileHasTheSection)
{
    writeConfig(besideFile, "[Lumeta]\nRepeat=1\nExtView=0\n[File0]\nPath=/old/a.wav\nFrom=1F4\n");
    loadSettings(0, 0);
    EXPECT_EQ(settings.repeat, 1);
    EXPECT_EQ(settings.extView, 0);
    EXPECT_EQ(recentFiles[0].path, "/old/a.wav");
    EXPECT_EQ(recentFiles[0].fromMark, 500u);
    saveSettings();
    EXPECT_EQ(value(savedConfig(), "Lumeta", "Repeat"), "1");

    // From now on the config file wins; the file beside the program is never
    // written and no longer read.
    writeConfig(besideFile, "[Lumeta]\nRepeat=0\nExtView=1\n");
    resetState();
    loadSettings(0, 0);
    EXPECT_EQ(settings.repeat, 1);
    EXPECT_EQ(settings.extView, 0);
    EXPECT_EQ(testenv::readFile(besideFile), "[Lumeta]\nRepeat=0\nExtView=1\n");
}

TEST_F(SettingsFileTest, LumetaSectionWithoutKeysCountsAsAbsent)
{
    writeConfig(configFile, "[Lumeta]\n; nothing yet\n[File0]\nPath=/x.wav\n");
    writeConfig(besideFile, "[Lumeta]\nTopmost=1\n");
    loadSettings(0, 0);
    EXPECT_EQ(settings.topmost, 1);
    EXPECT_TRUE(recentFiles[0].path.empty());
}

TEST_F(SettingsFileTest, ValuesRoundTripInTheirFormats)
{
    writeConfig(configFile, "[Lumeta]\nPosLeft=-10\nPosTop=65556\nSpeedCtrl=0\n"
                            "FontSize=-12\nFontWeight=700\nFontFace=\xE6\x98\x8E\xE6\x9C\x9D\n"
                            "[File1]\nPath=/m/b.wav\nFrom=0x1F4\nThru=2710\nVolume=1234ABCD\n"
                            "Speed=75\nOther=130\n[File4]\nPath=/m/e.wav\nVolume=FFFF\n");
    loadSettings(0, 0);
    EXPECT_EQ(settings.posLeft, -10);
    EXPECT_EQ(settings.posTop, 20); // read into 16 bits
    EXPECT_EQ(settings.speedCtrl, 0);
    EXPECT_EQ(settings.fontSize, -12);
    EXPECT_STREQ(settings.fontFace, "\xE6\x98\x8E\xE6\x9C\x9D");
    const RecentFile &b = recentFiles[1];
    EXPECT_EQ(b.fromMark, 500u);
    EXPECT_EQ(b.thruMark, 10000u);
    EXPECT_EQ(b.volumeLeft, 0xABCD);
    EXPECT_EQ(b.volumeRight, 0x1234);
    EXPECT_EQ(b.speed, 75);
    EXPECT_EQ(b.lastCustomSpeed, 130);
    EXPECT_EQ(recentFiles[4].volumeLeft, 0xFFFF);
    EXPECT_EQ(recentFiles[4].volumeRight, 0);
    EXPECT_EQ(recentFiles[4].speed, 100);

    saveSettings();
    const profile::Document doc = savedConfig();
    EXPECT_EQ(value(doc, "Lumeta", "PosLeft"), "-10");
    EXPECT_EQ(value(doc, "Lumeta", "FontWeight"), "700");
    EXPECT_EQ(value(doc, "File1", "From"), "1F4");
    EXPECT_EQ(value(doc, "File1", "Thru"), "2710");
    EXPECT_EQ(value(doc, "File1", "Volume"), "1234ABCD");
    EXPECT_EQ(value(doc, "File4", "Volume"), "FFFF");
    EXPECT_EQ(value(doc, "File4", "From"), "0");
}

TEST_F(SettingsFileTest, FontKeysAreWrittenOnlyWithAFace)
{
    writeConfig(configFile, "[Lumeta]\nFontSize=12\nFontWeight=400\n");
    loadSettings(0, 0);
    settings.fontSize = 20;
    saveSettings();
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontSize"), "12");
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontFace"), "<missing>");

    std::strcpy(settings.fontFace, "Serif");
    saveSettings();
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontSize"), "20");
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontFace"), "Serif");
}

TEST_F(SettingsFileTest, EmptiedEntryDeletesItsSectionAndKeepsTheRest)
{
    writeConfig(configFile, "; my notes\n[Lumeta]\nExtView=1\n[File0]\nPath=/a.wav\n"
                            "[File3]\nPath=/d.wav\nFrom=10\n[Extra]\nmine=yes\n");
    loadSettings(0, 0);
    ASSERT_EQ(recentFiles[3].path, "/d.wav");
    recentFiles[3] = RecentFile{};
    saveSettings();
    const std::string text = testenv::readFile(configFile);
    const profile::Document doc = profile::parse(text);
    EXPECT_EQ(profile::sectionNames(doc), (std::vector<std::string>{"Lumeta", "File0", "Extra"}));
    EXPECT_EQ(value(doc, "Extra", "mine"), "yes");
    EXPECT_EQ(text.rfind("; my notes\n", 0), 0u);
}

TEST_F(SettingsFileTest, PathThatTheFileCannotHoldIsNotSavedUnderOtherMarks)
{
    writeConfig(configFile, "[Lumeta]\nExtView=1\n[File0]\nPath=/old.wav\nFrom=10\n");
    loadSettings(0, 0);
    recentFiles[0].path = "/odd\nname.wav";
    saveSettings();
    EXPECT_EQ(profile::sectionNames(savedConfig()), (std::vector<std::string>{"Lumeta"}));
}

TEST_F(SettingsFileTest, DamagedFileLoadsWhatIsValid)
{
    std::string text = "[Lumeta]\nRepeat=1\n\x01\x02 binary junk \xFF\xFE\n";
    text += "ExtView=" + std::string(20000, '7') + "\n";
    text += "Topmost=\xC3\n[File0\nPath=/wrong.wav\n[File1]\nPath=/good.wav\nSpeed=50\n";
    text += std::string(3, '\0') + "\nHideMenu=1\n";
    writeConfig(configFile, text);
    loadSettings(0, 0);
    EXPECT_EQ(settings.repeat, 1);
    EXPECT_EQ(settings.extView, 1); // the overlong line was skipped: default
    EXPECT_EQ(settings.topmost, 0);
    EXPECT_TRUE(recentFiles[0].path.empty());
    EXPECT_EQ(recentFiles[1].path, "/good.wav");
    EXPECT_EQ(recentFiles[1].speed, 50);
}

TEST_F(SettingsFileTest, WindowOffTheScreenMovesNearTheCorner)
{
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    const int16_t cornerX = static_cast<int16_t>(GetSystemMetrics(SM_CXICON) - 10);
    const int16_t cornerY = static_cast<int16_t>(GetSystemMetrics(SM_CYICON) - 10);
    struct Case {
        int x, y;
        bool stands;
    };
    const Case cases[] = {{-10, -10, true},  {-11, 0, false},    {0, -11, false},
                          {width, 0, false}, {0, height, false}, {width - 1, height - 1, true}};
    for (const Case &c : cases) {
        resetState();
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        writeConfig(configFile, "[Lumeta]\nPosLeft=" + std::to_string(c.x) +
                                    "\nPosTop=" + std::to_string(c.y) + "\n");
        loadSettings(0, 0);
        EXPECT_EQ(settings.posLeft, c.stands ? c.x : cornerX) << c.x << "," << c.y;
        EXPECT_EQ(settings.posTop, c.stands ? c.y : cornerY) << c.x << "," << c.y;
    }
}

TEST(SettingsHex, ReadsLikeTheStoredMarks)
{
    struct Case {
        const char *text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"0x1F4", 500},
        {" 1f4", 500},
        {"1F4", 500},
        {"12Z4", 18},
        {"-1", 0xFFFFFFFF},
        {"-0x10", 0xFFFFFFF0},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"100000000", 0xFFFFFFFF},
        {"123456789ABCDEF0", 0xFFFFFFFF},
        {"", 0},
        {"xyz", 0},
        {"0x", 0},
        {"+a", 10},
        {"\t0X0a", 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseHexSetting(c.text), c.expected) << '"' << c.text << '"';
}
