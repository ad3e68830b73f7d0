// The pending-error slot: what the user sees for a chain of failures, and
// what each severity does.
#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/player.h"
#include "platform/mci/mci.h"
#include "platform/wave/waveout.h"
#include "res/strings.h"
#include "rig/program.h"
#include "settings/settings.h"

namespace {

// Fixture that starts each test with a one-second PCM file open and stopped. That makes the effect
// of a severity visible in player.state: still Stopped means the media was kept, Closed means the
// flush closed it.
struct ErrorsTest : ::testing::Test {
    rig::Program program;

    void SetUp() override
    {
        const auto wav = rig::makePcmWav(22050, 1, 1.0);
        ASSERT_EQ(program.open(rig::writeTempFile("one.wav", wav)), 0);
        ASSERT_EQ(player.state, PlayState::Stopped);
        // Drops whatever was shown while opening, so the box counts in the tests cover only the
        // errors they record themselves.
        program.boxes.clear();
    }

    // WM_CLOSE reaches the window only through the queue; look for it there.
    bool closePosted()
    {
        MSG msg;
        // PM_REMOVE takes messages off the queue without dispatching them, up to and including the
        // first WM_CLOSE. A call therefore uses up what it finds, and a second call does not see
        // the same WM_CLOSE again.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_CLOSE)
                return true;
        return false;
    }
};

TEST_F(ErrorsTest, FirstOfEquallySevereErrorsIsShownAndClosesTheMedia)
{
    recordError(3, ERR_PROGRAM, IDS_WAV_READ_ERROR);
    // Equal severity does not replace the pending error, so the text expected below is that of the
    // first call.
    recordError(3, ERR_PROGRAM, IDS_DEVICE_ERROR);
    flushError(true);
    ASSERT_EQ(program.boxes.size(), 1u);
    EXPECT_EQ(program.boxes[0].text, "WAV読み込みエラー");
    EXPECT_EQ(program.boxes[0].caption, "Lumeta");
    EXPECT_EQ(player.state, PlayState::Closed);
    EXPECT_EQ(pendingError.severity, 0);
}

TEST_F(ErrorsTest, MoreSevereErrorReplacesAMilderOne)
{
    recordError(2, ERR_PROGRAM, IDS_NO_RESOURCES);
    // Severity 3 displaces the pending 2 along with its source and code, which is why both caption
    // and text come from the wave side.
    recordError(3, ERR_WAVE, MMSYSERR_NOMEM);
    flushError(true);
    ASSERT_EQ(program.boxes.size(), 1u);
    EXPECT_EQ(program.boxes[0].caption, "Lumeta (Wave Audio)");
    char text[256];
    ASSERT_EQ(waveOutGetErrorText(MMSYSERR_NOMEM, text, sizeof text), 0u);
    EXPECT_EQ(program.boxes[0].text, text);
    EXPECT_EQ(player.state, PlayState::Closed);
}

TEST_F(ErrorsTest, SilentFlushStillActsOnTheSeverity)
{
    recordError(2, ERR_PROGRAM, IDS_NO_RESOURCES);
    flushError(false);
    // Severity 2 leaves the media open, so the next step can still show severity 3 closing it.
    EXPECT_EQ(player.state, PlayState::Stopped);

    recordError(3, ERR_PROGRAM, IDS_WAV_READ_ERROR);
    flushError(false);
    EXPECT_TRUE(program.boxes.empty());
    EXPECT_EQ(player.state, PlayState::Closed);

    // The media is already closed here, so the posted WM_CLOSE is what shows that severity 4
    // acted.
    recordError(4, ERR_PROGRAM, IDS_STARTUP_FAILED);
    flushError(false);
    EXPECT_TRUE(program.boxes.empty());
    EXPECT_TRUE(closePosted());
}

TEST_F(ErrorsTest, FatalErrorShowsThenClosesTheProgram)
{
    recordError(4, ERR_PROGRAM, IDS_STARTUP_FAILED);
    flushError(true);
    ASSERT_EQ(program.boxes.size(), 1u);
    EXPECT_EQ(program.boxes[0].text, "起動に失敗しました");
    EXPECT_TRUE(closePosted());
}

TEST_F(ErrorsTest, DiscardDropsWithoutAnyAction)
{
    // Discarding with nothing pending must be harmless.
    discardError();
    EXPECT_EQ(pendingError.severity, 0);

    recordError(3, ERR_PROGRAM, IDS_WAV_READ_ERROR);
    discardError();
    recordError(4, ERR_PROGRAM, IDS_STARTUP_FAILED);
    discardError();
    EXPECT_EQ(pendingError.severity, 0);
    EXPECT_TRUE(program.boxes.empty());
    EXPECT_EQ(player.state, PlayState::Stopped);
    EXPECT_FALSE(closePosted());
}

// The device's text says what is missing; where the program's own settings
// can name a SoundFont, the program adds, with the file it really uses.
TEST_F(ErrorsTest, NoSoundFontNamesTheSettingsFileWholeAfterTheDevicesText)
{
    settings.writeFile = "/home/someone/.config/lumeta/Lumeta.ini";
    recordError(2, ERR_MCI, MCIERR_SEQ_NOMIDIPRESENT);
    flushError(true);
    ASSERT_EQ(program.boxes.size(), 1u);
    const std::string &text = program.boxes[0].text;
    char device[512] = {};
    ASSERT_TRUE(mciGetErrorString(MCIERR_SEQ_NOMIDIPRESENT, device, sizeof device));
    // rfind with position 0 can match only at the start of the string, so this checks that the
    // device's text and a line break come first.
    EXPECT_EQ(text.rfind(std::string(device) + "\n", 0), 0u) << text;
    EXPECT_NE(text.find(settings.writeFile + " の [Lumeta] セクションに SoundFont="),
              std::string::npos)
        << text;
    EXPECT_EQ(program.boxes[0].caption, "Lumeta (MCI)");
}

TEST_F(ErrorsTest, TextsThatCannotBeFetchedShowAsUnknownError)
{
    struct Case {
        uint16_t source;
        uint32_t code;
        const char *caption;
    } cases[] = {
        {ERR_MCI, 9999, "Lumeta (MCI)"},
        {ERR_PROGRAM, 999, "Lumeta"},
        {ERR_MIDI, 9999, "Lumeta (MIDI Audio)"},
        {7, 1, "Lumeta"},
    };
    for (const Case &c : cases) {
        program.boxes.clear();
        recordError(2, c.source, c.code);
        flushError(true);
        ASSERT_EQ(program.boxes.size(), 1u) << c.caption;
        EXPECT_EQ(program.boxes[0].text, "Unknown Error") << c.caption;
        EXPECT_EQ(program.boxes[0].caption, c.caption);
    }
    // Four severity 2 errors in a row have not closed the media.
    EXPECT_EQ(player.state, PlayState::Stopped);
}

TEST_F(ErrorsTest, NoBoxOrCloseOutsideTheWindowsLifetime)
{
    // With boxes disallowed, even flushError(true) shows nothing, and severity 4 posts no
    // WM_CLOSE.
    allowMessageBoxes(false);
    recordError(2, ERR_PROGRAM, IDS_NO_RESOURCES);
    flushError(true);
    recordError(4, ERR_PROGRAM, IDS_STARTUP_FAILED);
    flushError(true);
    EXPECT_TRUE(program.boxes.empty());
    EXPECT_FALSE(closePosted());
    // The slot is emptied although nothing was shown, so no stale error remains to surface later.
    EXPECT_EQ(pendingError.severity, 0);
}

} // namespace
