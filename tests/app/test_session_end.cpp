// The end of the desktop session as the main window sees it: the settings
// are saved once, by the session end, and not again by the close after it.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "res/messages.h"
#include "rig/program.h"
#include "settings/settings.h"
#include "tests/support/test_env.h"

namespace {

TEST(SessionEnd, SettingsAreSavedOnceWhetherOrNotTheSessionEnds)
{
    struct Case {
        WPARAM ending;
        bool savedBySessionEnd;
    } cases[] = {{1, true}, {0, false}};
    for (const Case &c : cases) {
        rig::Program program;
        const std::string wav = rig::writeTempFile("song.wav", rig::makePcmWav(22050, 2, 3.0));
        ASSERT_EQ(program.open(wav), 0);
        ASSERT_EQ(program.send(UM_SET_FROM, 0, 500), 0);
        program.send(WM_ENDSESSION, c.ending);
        const std::string ini = settings.writeFile;
        ASSERT_FALSE(ini.empty());
        EXPECT_EQ(std::filesystem::exists(ini), c.savedBySessionEnd) << c.ending;
        if (c.savedBySessionEnd) {
            EXPECT_NE(testenv::readFile(ini).find("From=1F4"), std::string::npos);
        }

        // Whatever the close writes now was written a second time.
        std::remove(ini.c_str());
        DestroyWindow(program.window);
        EXPECT_EQ(std::filesystem::exists(ini), !c.savedBySessionEnd) << c.ending;
    }
}

} // namespace
