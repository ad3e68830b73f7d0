// The settings file: where it is read from, what a first run gets, what a
// save writes, and how damaged or odd values are read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/frame.h"
#include "engine/player.h"
#include "platform/core/testing.h"
#include "platform/files/profile.h"
#include "platform/win/win.h"
#include "res/messages.h"
#include "rig/files.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "tests/support/test_env.h"

namespace {

class SettingsFileTest : public ::testing::Test {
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
        // Private whatever the umask: a settings folder others may write
        // is not saved in.
        ASSERT_TRUE(rig::makeDirs(std::filesystem::path(path).parent_path().string()));
        testenv::writeFile(path, text);
    }
    profile::Document savedConfig() const { return profile::parse(testenv::readFile(configFile)); }
    static std::string value(const profile::Document &doc, const char *section, const char *key)
    {
        const auto v = profile::findValue(doc, section, key);
        return v ? std::string(*v) : "<missing>";
    }

    std::string programDir;
    std::string besideFile;
    std::string configFile;
};

} // namespace

TEST_F(SettingsFileTest, FirstRunGetsDefaultsAndTheSaveCreatesTheFile)
{
    // The arguments are the window position to use when no file supplies one.
    loadSettings(20, 30);
    EXPECT_EQ(settings.posLeft, 20);
    EXPECT_EQ(settings.posTop, 30);
    EXPECT_EQ(settings.extView, 1);
    EXPECT_EQ(settings.speedCtrl, 1);
    EXPECT_EQ(settings.resumeVol + settings.topmost + settings.repeat + settings.hideMenu +
                  settings.keepPitch,
              0);
    // An OR is zero only if each operand is, so one check covers the four font fields.
    EXPECT_EQ(settings.fontSize | settings.fontWeight | settings.fontItalic | settings.fontCharSet,
              0);
    EXPECT_STREQ(settings.fontFace, "");
    for (const RecentFile &e : recentFiles) {
        EXPECT_TRUE(e.path.empty());
        EXPECT_EQ(e.fromMark | e.thruMark | e.volumeLeft | e.volumeRight | e.lastCustomSpeed, 0u);
        EXPECT_EQ(e.speed, 100);
    }
    // Loading must not create the file; that is left to the save.
    EXPECT_FALSE(std::filesystem::exists(configFile));

    recentFiles[0].path = "/music/a.wav";
    // Slot 1 stays empty on purpose. Sections are numbered by slot and not packed, so File0 and
    // File2 are expected with no File1 between them.
    recentFiles[2].path = "/music/c.mid";
    saveSettings();
    const profile::Document doc = savedConfig();
    EXPECT_EQ(profile::sectionNames(doc), (std::vector<std::string>{"Lumeta", "File0", "File2"}));
    // The font keys are absent because no face is set, although the other options are written even
    // at their defaults.
    EXPECT_EQ(profile::keyNames(doc, "Lumeta"),
              (std::vector<std::string>{"PosLeft", "PosTop", "ExtView", "SpeedCtrl", "ResumeVol",
                                        "Topmost", "Repeat", "HideMenu", "KeepPitch"}));
    EXPECT_EQ(profile::keyNames(doc, "File2"),
              (std::vector<std::string>{"Path", "From", "Thru", "Volume", "Speed", "Other"}));
    EXPECT_EQ(value(doc, "File2", "Path"), "/music/c.mid");
    EXPECT_EQ(value(doc, "File2", "Speed"), "100");
    EXPECT_FALSE(std::filesystem::exists(besideFile));
}

TEST_F(SettingsFileTest, FileBesideTheProgramIsReadUntilTheConfigFileHasTheSection)
{
    // Both options differ from their defaults, so reading them shows that this file was used. From
    // is hexadecimal: 1F4 is 256 + 240 + 4 = 500.
    writeConfig(besideFile, "[Lumeta]\nRepeat=1\nExtView=0\n[File0]\nPath=/old/a.wav\nFrom=1F4\n");
    loadSettings(0, 0);
    EXPECT_EQ(settings.repeat, 1);
    EXPECT_EQ(settings.extView, 0);
    EXPECT_EQ(recentFiles[0].path, "/old/a.wav");
    EXPECT_EQ(recentFiles[0].fromMark, 500u);
    // The save goes to the config file and creates its [Lumeta] section, which is what makes that
    // file the source from here on.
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

// The SoundFont is named by hand in the file: it is read, and a save that
// writes every option leaves it as the user wrote it.
TEST_F(SettingsFileTest, SoundFontIsReadAndSavesKeepIt)
{
    writeConfig(configFile, "[Lumeta]\nRepeat=1\nSoundFont=~/fonts/piano.sf2\n");
    loadSettings(0, 0);
    EXPECT_EQ(settings.soundFont, "~/fonts/piano.sf2");
    EXPECT_FALSE(settingsChangedSinceSave());
    settings.repeat = 0;
    saveSettings();
    const profile::Document doc = savedConfig();
    EXPECT_EQ(value(doc, "Lumeta", "Repeat"), "0");
    EXPECT_EQ(value(doc, "Lumeta", "SoundFont"), "~/fonts/piano.sf2");
}

TEST_F(SettingsFileTest, LumetaSectionWithoutKeysCountsAsAbsent)
{
    // The section has a header and a comment line but no key, so the options are looked for in the
    // other file.
    writeConfig(configFile, "[Lumeta]\n; nothing yet\n[File0]\nPath=/x.wav\n");
    writeConfig(besideFile, "[Lumeta]\nTopmost=1\n");
    loadSettings(0, 0);
    EXPECT_EQ(settings.topmost, 1);
    // The options come from beside the program, but the recent files are the
    // ones the save will write back over.
    EXPECT_EQ(recentFiles[0].path, "/x.wav");
}

TEST_F(SettingsFileTest, ValuesRoundTripInTheirFormats)
{
    // Mixes decimal options, some negative or too large, with hexadecimal marks and volumes, with
    // and without the 0x prefix. File4 leaves out most keys to show their defaults.
    writeConfig(configFile, "[Lumeta]\nPosLeft=-10\nPosTop=65556\nSpeedCtrl=0\nKeepPitch=1\n"
                            "FontSize=-12\nFontWeight=700\nFontFace=\xE6\x98\x8E\xE6\x9C\x9D\n"
                            "[File1]\nPath=/m/b.wav\nFrom=0x1F4\nThru=2710\nVolume=1234ABCD\n"
                            "Speed=75\nOther=130\n[File4]\nPath=/m/e.wav\nVolume=FFFF\n");
    loadSettings(0, 0);
    EXPECT_EQ(settings.posLeft, -10);
    // 65556 is 65536 + 20, and the lower 16 bits keep the 20.
    EXPECT_EQ(settings.posTop, 20); // read into 16 bits
    EXPECT_EQ(settings.speedCtrl, 0);
    EXPECT_EQ(settings.keepPitch, 1);
    EXPECT_EQ(settings.fontSize, -12);
    EXPECT_STREQ(settings.fontFace, "\xE6\x98\x8E\xE6\x9C\x9D");
    const RecentFile &b = recentFiles[1];
    EXPECT_EQ(b.fromMark, 500u);
    EXPECT_EQ(b.thruMark, 10000u);
    // One number holds both volumes, the right one in the upper 16 bits and the left one in the
    // lower: 1234ABCD splits into 1234 right and ABCD left. A short value such as FFFF therefore
    // sets the left side and leaves the right at 0.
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
    EXPECT_EQ(value(doc, "Lumeta", "KeepPitch"), "1");
    EXPECT_EQ(value(doc, "Lumeta", "FontWeight"), "700");
    // Marks are written as capital hex digits without a prefix or leading zeros, so the 0x1F4 that
    // was read returns as 1F4.
    EXPECT_EQ(value(doc, "File1", "From"), "1F4");
    EXPECT_EQ(value(doc, "File1", "Thru"), "2710");
    EXPECT_EQ(value(doc, "File1", "Volume"), "1234ABCD");
    EXPECT_EQ(value(doc, "File4", "Volume"), "FFFF");
    // File4 had no From line; the save writes the default out.
    EXPECT_EQ(value(doc, "File4", "From"), "0");
}

TEST_F(SettingsFileTest, FontKeysAreWrittenOnlyWithAFace)
{
    writeConfig(configFile, "[Lumeta]\nFontSize=12\nFontWeight=400\n");
    loadSettings(0, 0);
    // The changed size must not reach the file, because no face goes with it. The keys already
    // there are neither updated nor deleted, so 12 remains.
    settings.fontSize = 20;
    saveSettings();
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontSize"), "12");
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontFace"), "<missing>");

    // With a face set, the font keys are written together and the size of 20 now replaces the 12.
    std::strcpy(settings.fontFace, "Serif");
    saveSettings();
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontSize"), "20");
    EXPECT_EQ(value(savedConfig(), "Lumeta", "FontFace"), "Serif");
}

TEST_F(SettingsFileTest, EmptiedEntryDeletesItsSectionAndKeepsTheRest)
{
    // The comment line and the [Extra] section are not Lumeta's own, so the save must carry them
    // through untouched.
    writeConfig(configFile, "; my notes\n[Lumeta]\nExtView=1\n[File0]\nPath=/a.wav\n"
                            "[File3]\nPath=/d.wav\nFrom=10\n[Extra]\nmine=yes\n");
    loadSettings(0, 0);
    ASSERT_EQ(recentFiles[3].path, "/d.wav");
    // An empty path marks a free slot, and saving a free slot deletes its section, From line
    // included.
    recentFiles[3] = RecentFile{};
    saveSettings();
    const std::string text = testenv::readFile(configFile);
    const profile::Document doc = profile::parse(text);
    EXPECT_EQ(profile::sectionNames(doc), (std::vector<std::string>{"Lumeta", "File0", "Extra"}));
    EXPECT_EQ(value(doc, "Extra", "mine"), "yes");
    // rfind with position 0 can match only at the start, so this checks that the text still begins
    // with the comment.
    EXPECT_EQ(text.rfind("; my notes\n", 0), 0u);
}

TEST_F(SettingsFileTest, DamagedFileLoadsWhatIsValid)
{
    std::string text = "[Lumeta]\nRepeat=1\n\x01\x02 binary junk \xFF\xFE\n";
    // If this line were read, ExtView would come out as something other than its default of 1.
    text += "ExtView=" + std::string(20000, '7') + "\n";
    // The File0 header lacks its closing bracket, so the path below it must not end up in slot 0.
    // The complete File1 section after it must still be read.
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

// A header spoilt by one bad byte sends the options to the file beside the
// program, but the recent files are still the user's: the save writes them
// back instead of deleting them.
TEST_F(SettingsFileTest, DamagedHeaderKeepsTheRecentFiles)
{
    // In Volume=20001 the upper half is 2 and the lower half 1, so left is 1 and right is 2.
    // Thru=3E8 is 1000.
    const std::string entries = "[File0]\nPath=/m/a.wav\nFrom=1F4\nThru=3E8\nVolume=20001\n"
                                "Speed=75\nOther=130\n[File3]\nPath=/m/d.wav\nSpeed=50\n";
    struct Case {
        std::string header;
        bool besideFile;
    };
    // The literals are split after \xFF because the "e" of "eta" is a hex digit and would
    // otherwise become part of the escape. The cases cover a spoilt header with and without a
    // fallback file, and a header that is never closed.
    const Case cases[] = {
        {"[Lum\xFF"
         "eta]",
         true},
        {"[Lum\xFF"
         "eta]",
         false},
        {"[Lumeta", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header + (c.besideFile ? " with a file beside the program" : ""));
        resetState();
        // The cached copy has to go before the files are replaced, or the load could still see the
        // previous case's contents.
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        std::filesystem::remove(besideFile);
        if (c.besideFile)
            writeConfig(besideFile, "[Lumeta]\nTopmost=1\n");
        writeConfig(configFile, c.header + "\nRepeat=1\n" + entries);
        loadSettings(0, 0);
        EXPECT_EQ(settings.topmost, c.besideFile ? 1 : 0);
        // Repeat=1 stands under the spoilt header, so it belongs to no section that is read and
        // the default holds.
        EXPECT_EQ(settings.repeat, 0);
        // This save writes a sound [Lumeta] section into the config file, so the second load takes
        // the options from there and no longer from the fallback.
        saveSettings();

        resetState();
        loadSettings(0, 0);
        const RecentFile &a = recentFiles[0];
        EXPECT_EQ(a.path, "/m/a.wav");
        EXPECT_EQ(a.fromMark, 500u);
        EXPECT_EQ(a.thruMark, 1000u);
        EXPECT_EQ(a.volumeLeft, 1);
        EXPECT_EQ(a.volumeRight, 2);
        EXPECT_EQ(a.speed, 75);
        EXPECT_EQ(a.lastCustomSpeed, 130);
        EXPECT_EQ(recentFiles[3].path, "/m/d.wav");
        EXPECT_EQ(recentFiles[3].speed, 50);
        EXPECT_EQ(settings.topmost, c.besideFile ? 1 : 0); // saved where it is read now
    }
}

// Names the file cannot hold as they are (a line break, bytes that are not
// UTF-8) are stored in an escaped form that reads back exactly; every other
// name, and every entry already in a file, is stored and read as it stands.
TEST_F(SettingsFileTest, AnyFileNameReadsBackWithItsMarks)
{
    struct Case {
        std::string name;
        bool storedAsIs;
    };
    // Once a name is escaped, its own percent signs must be escaped too, or the "%41" in the "50%"
    // case would come back as "A". A name that starts with the marker but has no escape after it
    // cannot be misread and needs no change.
    const Case cases[] = {
        {"/m/plain name.wav", true},      {"/m/100% sure.wav", true},
        {"/m/caf\xC3\xA9.wav", true},     {"/m/two\nlines.wav", false},
        {"/m/cr\rhere.wav", false},       {"/m/caf\xE9.wav", false}, // Latin-1
        {"/m/cut\xE6\x97.wav", false},                               // a UTF-8 character cut short
        {"/m/50%\n\xFF%41.wav", false},   // percent signs in an escaped name
        {"%escaped%/m/a%0Ab.wav", false}, // would read as escaped, so is escaped
        {"%escaped%plain.wav", true},     // would not
        {" /m/outer blanks.wav ", true},
    };
    writeConfig(configFile, "[Lumeta]\nExtView=1\n[File0]\nPath=/old.wav\nFrom=10\n");
    loadSettings(0, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // There are more cases than slots, so they go through in batches: the remainder picks the
        // slot, and a later batch overwrites the slots it needs.
        RecentFile &e = recentFiles[i % RECENT_FILE_COUNT];
        e = RecentFile{};
        e.path = cases[i].name;
        e.fromMark = 100 + static_cast<uint32_t>(i);
        e.speed = static_cast<uint16_t>(60 + i);
        // Keeps filling until the last slot or the last case is reached; then the batch is saved,
        // reloaded and checked at once.
        if (i % RECENT_FILE_COUNT != RECENT_FILE_COUNT - 1 && i + 1 != std::size(cases))
            continue;
        saveSettings();
        const profile::Document doc = savedConfig();
        resetState();
        loadSettings(0, 0);
        // i - i % RECENT_FILE_COUNT is the first case of the batch, so the loop covers just the
        // cases filled since the last save.
        for (size_t k = i - i % RECENT_FILE_COUNT; k <= i; ++k) {
            const Case &c = cases[k];
            const RecentFile &back = recentFiles[k % RECENT_FILE_COUNT];
            const std::string section = "File" + std::to_string(k % RECENT_FILE_COUNT);
            EXPECT_EQ(back.path, c.name) << k;
            EXPECT_EQ(back.fromMark, 100 + k) << k;
            EXPECT_EQ(back.speed, 60 + k) << k;
            // Comparing two truth values checks both directions: a plain name must be stored
            // unchanged, and an odd one must not be.
            EXPECT_EQ(value(doc, section.c_str(), "Path") == c.name, c.storedAsIs) << k;
        }
    }

    // Entries written before names were escaped read as they always did,
    // even those that resemble the escaped form without being it.
    const std::string stored[] = {"/m/a%0Ab.wav", "%escaped%/m/a%41.wav", "%escaped%/m/a%0ab.wav",
                                  "%escaped%/m/a%0", "%escaped%"};
    // The stored forms miss the escaped form narrowly: no marker, an escape for a letter that
    // needs none, small hex digits, an escape cut short, and the marker alone.
    std::string text = "[Lumeta]\nExtView=1\n";
    for (size_t i = 0; i < std::size(stored); ++i)
        text += "[File" + std::to_string(i) + "]\nPath=" + stored[i] + "\n";
    resetState();
    // The file is about to be replaced without the profile functions, so their cached copy must be
    // dropped first.
    WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
    writeConfig(configFile, text);
    loadSettings(0, 0);
    for (size_t i = 0; i < std::size(stored); ++i)
        EXPECT_EQ(recentFiles[i].path, stored[i]);
    // Reading alone is not enough: the save must also leave these lines as they were and not turn
    // them into escaped ones.
    saveSettings();
    for (size_t i = 0; i < std::size(stored); ++i)
        EXPECT_EQ(value(savedConfig(), ("File" + std::to_string(i)).c_str(), "Path"), stored[i]);
}

// The program opens and plays such files; across a restart they keep their
// marks like any other.
TEST_F(SettingsFileTest, OpenedFilesWithOddNamesKeepTheirMarksAcrossARestart)
{
    const std::vector<uint8_t> wav = rig::makePcmWav(8000, 1, 2.0);
    const std::string dir = testenv::makeTempDir();
    const std::string names[] = {dir + "/two\nlines.wav", dir + "/caf\xE9.wav"};
    {
        // The inner block sets the program's lifetime. Its end has to come before the reset and
        // load below, which stand for the next start.
        rig::Program program;
        for (size_t i = 0; i < std::size(names); ++i) {
            testenv::writeFile(names[i], wav);
            program.open(names[i]);
            ASSERT_NE(player.state, PlayState::Closed) << i;
            EXPECT_EQ(program.send(UM_SET_THRU, 0, 1500 + static_cast<LPARAM>(i)), 0);
            EXPECT_EQ(program.send(UM_SET_FROM, 0, 250 + static_cast<LPARAM>(i)), 0);
        }
    } // the window's end saves the settings
    resetState();
    loadSettings(0, 0);
    for (size_t i = 0; i < std::size(names); ++i) {
        // The file opened last is at the front, so the order is reversed: names[1] is in slot 0
        // and names[0] in slot 1.
        const RecentFile &e = recentFiles[std::size(names) - 1 - i];
        EXPECT_EQ(e.path, names[i]);
        EXPECT_EQ(e.fromMark, 250 + i);
        EXPECT_EQ(e.thruMark, 1500 + i);
    }
    std::filesystem::remove_all(dir);
}

// A stored path longer than a file name can be is never cut (the cut one may
// name another file that exists): the entry cannot be opened, and its line
// stays in the file as it was.
TEST_F(SettingsFileTest, OverlongPathIsNeitherCutNorOpened)
{
    const std::string dir = testenv::makeTempDir();
    std::string shortPath = dir;
    const size_t want = FILE_NAME_SIZE - 1 - std::strlen("/ok.wav");
    while (shortPath.size() < want)
        shortPath += "/" + std::string(std::min<size_t>(200, want - shortPath.size() - 1), 'd');
    shortPath += "/ok.wav";
    ASSERT_EQ(shortPath.size(), FILE_NAME_SIZE - 1);
    std::filesystem::create_directories(std::filesystem::path(shortPath).parent_path());
    testenv::writeFile(shortPath, rig::makePcmWav(8000, 1, 1.0));
    const std::string stored = shortPath + ".bak";

    rig::Program program;
    writeConfig(configFile,
                "[Lumeta]\nExtView=1\n[File0]\nPath=" + stored + "\nFrom=10\nThru=20\n");
    WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
    loadSettings(0, 0);
    EXPECT_TRUE(recentFiles[0].path == stored) << recentFiles[0].path.size() << " bytes";
    EXPECT_EQ(recentFiles[0].thruMark, 0x20u);
    program.send(WM_COMMAND, CMD_RECENT_FILE_BASE + 0);
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_NE(std::string(currentFileName).find(shortPath), 0u);

    saveSettings();
    EXPECT_TRUE(value(savedConfig(), "File0", "Path") == stored);
    EXPECT_EQ(value(savedConfig(), "File0", "Thru"), "20");
    std::filesystem::remove_all(dir);
}

// A fresh account under a strict umask: the directories Lumeta makes are
// usable by their owner alone, and the settings are saved.
TEST_F(SettingsFileTest, FreshHomeUnderAStrictUmaskGetsPrivateSettings)
{
    const std::string home = testenv::makeTempDir();
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string oldConfig = testenv::configDir;
    setenv("HOME", home.c_str(), 1);
    // With this variable gone, the config directory is found under HOME, in .config, where nothing
    // exists yet.
    unsetenv("XDG_CONFIG_HOME");
    // This mask takes the owner's write permission as well: a directory asked for with 0777 would
    // get 0500, and nothing could be created in it. The 0700 and 0600 checked below therefore
    // cannot come from default creation modes.
    const mode_t oldMask = ::umask(0277);

    loadSettings(0, 0);
    recentFiles[0].path = "/m/a.wav";
    recentFiles[0].fromMark = 0x1F4;
    saveSettings();
    resetState();
    loadSettings(0, 0);
    // The results are copied out first and checked after the mask and the environment are
    // restored, so the checks already run under normal conditions.
    const std::string path = recentFiles[0].path;
    const uint32_t from = recentFiles[0].fromMark;
    // Flushed while HOME still points to the temporary directory, before the variables change
    // back.
    WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);

    ::umask(oldMask);
    setenv("HOME", oldHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);

    // Gives the permission bits without the file type, and 0 when the path does not exist, which
    // fails the comparison.
    const auto mode = [](const std::string &p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(home + "/.config"), 0700u);
    EXPECT_EQ(mode(home + "/.config/lumeta"), 0700u);
    EXPECT_EQ(mode(home + "/.config/lumeta/Lumeta.ini"), 0600u);
    EXPECT_EQ(path, "/m/a.wav");
    EXPECT_EQ(from, 500u);
    std::filesystem::remove_all(home);
}

TEST_F(SettingsFileTest, WindowOffTheScreenMovesNearTheCorner)
{
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // The corner lies ten pixels short of an icon's size on each axis: with 32-pixel icons it
    // would be 22, 22.
    const int16_t cornerX = static_cast<int16_t>(GetSystemMetrics(SM_CXICON) - 10);
    const int16_t cornerY = static_cast<int16_t>(GetSystemMetrics(SM_CYICON) - 10);
    struct Case {
        int x, y;
        bool stands;
    };
    // These are the exact limits: -10 still stands and -11 does not, width - 1 stands and width
    // does not. One coordinate out of range is enough to move both, so {-11, 0} also loses its
    // valid top.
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

// Names are whatever the user typed: commas (the name is all after the
// second one), Japanese text, outer blanks and quotes must all come back
// exactly, and a second save must write the very same file.
TEST_F(SettingsFileTest, NamedLoopsComeBackByteForByte)
{
    // The empty name is a valid one: a used loop without a name must stay used. The last has 40
    // characters, the longest that loopNameFrom keeps.
    const std::string names[] = {
        "Intro",
        "verse, bars 1,2",
        "\xE3\x82\xB5\xE3\x83\x93 \xE7\xB7\xB4\xE7\xBF\x92", // Japanese with a blank
        "  two leading, two trailing  ",
        "\"quoted\"",
        "",
        std::string(40, 'x'),
    };
    writeConfig(configFile, "[Lumeta]\nExtView=1\n");
    loadSettings(0, 0);
    RecentFile &e = recentFiles[0];
    e.path = "/m/song.wav";
    for (size_t i = 0; i < std::size(names); ++i) {
        // Slot 2 stays free: a gap must survive too.
        NamedLoop &loop = e.loops[i < 2 ? i : i + 1];
        loop.used = true;
        loop.fromMs = 1000 + static_cast<uint32_t>(i);
        // The step of 0x10000 pushes the end marks past 16 bits, so a value cut to that size would
        // show. The second loop ends at 0x7D0 + 0x10000 = 0x107D0.
        loop.thruMs = 2000 + static_cast<uint32_t>(i) * 0x10000;
        loop.name = names[i];
    }
    // The last slot takes the widest range that 32 bits allow.
    e.loops[8] = {true, 0, 0xFFFFFFFF, "all"};
    // Copied before the reset below clears the list that e refers to.
    const auto expected = e.loops;
    saveSettings();
    const std::string firstSave = testenv::readFile(configFile);
    const profile::Document doc = savedConfig();
    // Keys count from 1 and slots from 0, so slot 0 is Loop1 and the free slot 2 has no Loop3
    // line. The marks are hexadecimal: 1000 is 3E8 and 2000 is 7D0.
    EXPECT_EQ(value(doc, "File0", "Loop1"), "3E8,7D0,Intro");
    EXPECT_EQ(value(doc, "File0", "Loop2"), "3E9,107D0,verse, bars 1,2");
    EXPECT_EQ(value(doc, "File0", "Loop3"), "<missing>");
    EXPECT_EQ(value(doc, "File0", "Loop9"), "0,FFFFFFFF,all");

    resetState();
    loadSettings(0, 0);
    for (size_t i = 0; i < LOOP_COUNT; ++i) {
        const NamedLoop &back = recentFiles[0].loops[i];
        EXPECT_EQ(back.used, expected[i].used) << i;
        EXPECT_EQ(back.fromMs, expected[i].fromMs) << i;
        EXPECT_EQ(back.thruMs, expected[i].thruMs) << i;
        EXPECT_EQ(back.name, expected[i].name) << i;
    }
    saveSettings();
    // Equal bytes show that loading and saving settle at once, with no quotes, blanks or keys
    // added on each round.
    EXPECT_EQ(testenv::readFile(configFile), firstSave);
}

// The sections are numbered by place in the list: an entry that moves to the
// front takes its loops along, and the section it leaves or enters keeps
// none of another file's.
TEST_F(SettingsFileTest, LoopsMoveWithTheirEntry)
{
    writeConfig(configFile, "[Lumeta]\nExtView=1\n"
                            "[File0]\nPath=/m/a.wav\nLoop1=1,2,a one\nLoop5=5,6,a five\n"
                            "[File1]\nPath=/m/b.wav\n[File2]\nPath=/m/c.wav\n"
                            "[File3]\nPath=/m/d.wav\nLoop2=A,B,d two\nLoop9=90,99,d nine\n");
    loadSettings(0, 0);
    // The order becomes d, a, b, c, so each of the four sections now belongs to a different file
    // than before.
    enterRecentFile("/m/d.wav");
    saveSettings();
    const profile::Document doc = savedConfig();
    EXPECT_EQ(value(doc, "File0", "Path"), "/m/d.wav");
    // Loop1 and Loop5 were a's lines in File0. d has no loops in those slots, so the save has to
    // delete the lines and not just write d's own.
    EXPECT_EQ(value(doc, "File0", "Loop1"), "<missing>");
    EXPECT_EQ(value(doc, "File0", "Loop5"), "<missing>");
    EXPECT_EQ(value(doc, "File1", "Loop1"), "1,2,a one");
    EXPECT_EQ(value(doc, "File1", "Loop5"), "5,6,a five");
    // File3 now belongs to c, which has no loops, so d's old line must be gone from there too.
    EXPECT_EQ(value(doc, "File3", "Loop2"), "<missing>");

    resetState();
    loadSettings(0, 0);
    const RecentFile &d = recentFiles[0];
    ASSERT_EQ(d.path, "/m/d.wav");
    EXPECT_FALSE(d.loops[0].used);
    EXPECT_TRUE(d.loops[1].used);
    // The marks are hexadecimal: A is 10 and B is 11.
    EXPECT_EQ(d.loops[1].fromMs, 10u);
    EXPECT_EQ(d.loops[1].thruMs, 11u);
    EXPECT_EQ(d.loops[1].name, "d two");
    EXPECT_EQ(d.loops[8].fromMs, 0x90u);
    EXPECT_EQ(d.loops[8].name, "d nine");
    EXPECT_EQ(recentFiles[1].loops[4].name, "a five");
    // Slot 1 holds a, the one entry among these with loops. Those with a name must be used, and b
    // and c must have picked up none.
    for (size_t k : {1u, 2u, 3u})
        for (const NamedLoop &loop : recentFiles[k].loops)
            EXPECT_EQ(loop.used, k == 1 && !loop.name.empty()) << k << " " << loop.name;
}

// A name the file refuses (not UTF-8: only a hand-edited file gives one) is
// lost alone; the slot does not keep the loop another entry had there.
TEST_F(SettingsFileTest, ALoopTheFileCannotHoldLeavesItsSlotEmpty)
{
    writeConfig(configFile, "[Lumeta]\nExtView=1\n[File0]\nPath=/m/a.wav\nLoop1=1,2,a one\n"
                            "[File1]\nPath=/m/b.wav\n");
    loadSettings(0, 0);
    // \xE9 alone is not valid UTF-8, so this loop cannot be written. The good one beside it shows
    // that the rest of the entry is still saved.
    recentFiles[1].loops[0] = {true, 5, 6, "caf\xE9"};
    recentFiles[1].loops[1] = {true, 7, 8, "good"};
    // Moves b into File0, where a's Loop1 line still stands on disk. If the refused write just
    // left that line alone, b would inherit "a one".
    enterRecentFile("/m/b.wav");
    saveSettings();
    const profile::Document doc = savedConfig();
    EXPECT_EQ(value(doc, "File0", "Path"), "/m/b.wav");
    EXPECT_EQ(value(doc, "File0", "Loop1"), "<missing>");
    EXPECT_EQ(value(doc, "File0", "Loop2"), "7,8,good");
    EXPECT_EQ(value(doc, "File1", "Loop1"), "1,2,a one");
}

// A loop line that cannot be read leaves its slot free, and is kept as it
// stands at the save, as the file's other lines are; a good line beside it
// is read.
TEST_F(SettingsFileTest, UnreadableLoopLinesAreKeptAsTheyStand)
{
    struct Case {
        const char *value;
        bool read;
    };
    const Case cases[] = {
        {"3E8,7D0,kept", true},
        {"3e8,7d0,lower case digits", true},
        {"3E8,7D0", false}, // no name part
        {"3E8", false},     // no Thru
        {",7D0,no From", false},
        {"3E8,,no Thru", false},
        {"3G8,7D0,not hex", false},
        {"-1,7D0,signed", false},
        {"100000000,1,beyond 32 bits", false},
        {"7D0,3E8,Thru before From", false},
        {"garbage", false},
        {"3E8 , 7D0 , nearly right", false},
    };
    // Slots in turn: each case in its own line, the last slot's line once more
    // so that a good line after bad ones is seen to survive.
    std::string text = "[Lumeta]\nExtView=1\n";
    for (size_t start = 0; start < std::size(cases); start += LOOP_COUNT) {
        text += "[File" + std::to_string(start / LOOP_COUNT) + "]\nPath=/m/" +
                std::to_string(start) + ".wav\n";
        for (size_t i = start; i < std::min(start + LOOP_COUNT, std::size(cases)); ++i)
            text += "Loop" + std::to_string(i - start + 1) + "=" + cases[i].value + "\n";
    }
    writeConfig(configFile, text);
    loadSettings(0, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const NamedLoop &loop = recentFiles[i / LOOP_COUNT].loops[i % LOOP_COUNT];
        EXPECT_EQ(loop.used, cases[i].read) << cases[i].value;
    }
    EXPECT_EQ(recentFiles[0].loops[0].fromMs, 1000u);
    EXPECT_EQ(recentFiles[0].loops[0].name, "kept");
    EXPECT_EQ(recentFiles[0].loops[1].thruMs, 2000u);
    saveSettings();
    const profile::Document doc = savedConfig();
    EXPECT_EQ(value(doc, "File0", "Loop1"), "3E8,7D0,kept");
    EXPECT_EQ(value(doc, "File0", "Loop2"), "3E8,7D0,lower case digits");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string section = "File" + std::to_string(i / LOOP_COUNT);
        const std::string key = "Loop" + std::to_string(i % LOOP_COUNT + 1);
        if (!cases[i].read) {
            EXPECT_EQ(value(doc, section.c_str(), key.c_str()), cases[i].value);
        }
    }
    // A new loop goes to a slot that holds nothing, while there is one.
    EXPECT_EQ(firstFreeLoop(recentFiles[1]), 3);
    for (int i = 3; i < LOOP_COUNT; ++i)
        recentFiles[1].loops[static_cast<size_t>(i)].used = true;
    EXPECT_EQ(firstFreeLoop(recentFiles[1]), 0);
}

// A name from an older or hand-edited file is held to what the dialog allows:
// forty characters, however many bytes they take.
TEST(LoopNames, CutAtFortyCharactersAndKeptOnOneLine)
{
    const std::string a(45, 'a');
    // Five of the 45 characters are dropped from the end.
    EXPECT_EQ(loopNameFrom(a), std::string(40, 'a'));
    std::string kana;
    for (int i = 0; i < 45; ++i)
        kana += "\xE3\x81\x82"; // three bytes each
    // The limit counts characters and not bytes: 40 of three bytes each make 120, and the cut
    // falls between two characters.
    EXPECT_EQ(loopNameFrom(kana), kana.substr(0, 120));
    // A line break, a tab and a carriage return each become one blank, so the name fits on a
    // single line of the file.
    EXPECT_EQ(loopNameFrom("two\nlines\tand\rmore"), "two lines and more");
    // A character cut short at the end is passed through as it is when the name is within the
    // limit.
    EXPECT_EQ(loopNameFrom("cut short \xE3\x81"), "cut short \xE3\x81");
}

TEST(SettingsHex, ReadsLikeTheStoredMarks)
{
    struct Case {
        const char *text;
        uint32_t expected;
    };
    // Reading stops at the first character that is not a hex digit, so "12Z4" is 0x12 = 18, and
    // text without digits gives 0. A minus sign wraps round in 32 bits: -0x10 is 0xFFFFFFF0.
    // Values that are too large stop at 0xFFFFFFFF instead of keeping their lower digits. Loop
    // lines are stricter and refuse "-1".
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
