// The four dialogs as the user meets them: opened by their commands over the
// real main window, filled in and answered from inside their modal loops.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_file.h"
#include "platform/core/testing.h"
#include "platform/wave/waveout.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/dialogs.h"
#include "platform/win/src/qt_window.h"
#include "res/dialogs.h"
#include "res/messages.h"
#include "res/strings.h"
#include "rig/program.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/dialogs.h"
#include "ui/panel.h"

namespace {

// Looks the expected text up by its resource id, so a reworded string needs no change in the tests
// that compare message boxes with it.
std::string message(unsigned id)
{
    char text[256];
    LoadString(id, text, sizeof text);
    return text;
}

std::string caption(HWND dialog)
{
    return dialog->widget->windowTitle().toStdString();
}

// SendMessage returns only after the dialog has handled OK, so a test can look at the boxes, the
// speed or the dialog's visibility on the very next line. The focus plays no part in it.
void pressOk(HWND dialog)
{
    SendMessage(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// A key as the user types it into the widget that has the focus.
void typeKey(QWidget *widget, int key)
{
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// A test sets act and then sends a command. The dialog opens inside that command, the hook notes
// its caption and runs act on it, and the command returns only once the dialog is over. What act
// stores in the test's locals can therefore be checked right after command(). Some act functions
// only read fields and leave the dialog as it is.
struct DialogTest : ::testing::Test {
    rig::Program program;
    // The dialogs shown, by caption, in order.
    std::vector<std::string> shown;
    // Stays set until replaced, so it runs for each dialog a test opens. It usually captures the
    // test's locals by reference, so no dialog may be shown after those are gone.
    std::function<void(HWND)> act;

    void SetUp() override
    {
        // The hook captures this, so TearDown has to remove it while the fixture still exists; a
        // dialog shown later would otherwise call into a destroyed object.
        testing_hooks::onDialogShown([this](HWND dialog) {
            shown.push_back(caption(dialog));
            if (act)
                act(dialog);
        });
    }
    void TearDown() override { testing_hooks::onDialogShown(nullptr); }

    // Opens a generated PCM file and checks that it is stopped and has speed control. A file meant
    // for the MCI device has to be opened with program.open() instead, since the last check would
    // fail. A failed ASSERT here leaves only this helper, not the calling test.
    void openWav(uint32_t rate, uint16_t channels = 2, double seconds = 4.0)
    {
        const std::string path =
            rig::writeTempFile("dialog.wav", rig::makePcmWav(rate, channels, seconds));
        ASSERT_EQ(program.open(path), 0);
        ASSERT_EQ(player.state, PlayState::Stopped);
        ASSERT_EQ(mediaInfo.speedAvailable, 1);
    }
    void command(UINT id) { program.send(WM_COMMAND, id); }
    uint16_t speed() { return currentRecentFile().speed; }
    // Sets the speed in percent by message, without a dialog; an answer of 0 means it was
    // accepted.
    void setSpeed(uint16_t s) { ASSERT_EQ(program.send(UM_SET_SPEED, s), 0) << s; }
    std::vector<std::string> boxTexts()
    {
        std::vector<std::string> texts;
        for (const auto &b : program.boxes)
            texts.push_back(b.text);
        return texts;
    }
};

TEST_F(DialogTest, CustomSpeedShowsTheRangeOfTheFilesRate)
{
    // The upper limit falls as the rate rises, and in each case the resulting rate stays just
    // below 65536: 44100 * 148% = 65268, 22050 * 297% = 65488.5 and 8000 * 819% = 65520. One
    // percent more would pass it.
    struct Case {
        uint32_t rate;
        const char *range;
    } cases[] = {{44100, "( 1 - 148 )"}, {22050, "( 1 - 297 )"}, {8000, "( 1 - 819 )"}};
    // Each round opens a new file over the last one, so the range has to follow the current file
    // and not the first one.
    for (const Case &c : cases) {
        openWav(c.rate);
        std::string range;
        act = [&](HWND d) { range = GetDlgItemText(d, IDC_SPEED_RANGE); };
        command(CMD_CUSTOM_SPEED);
        EXPECT_EQ(range, c.range) << c.rate;
    }
    EXPECT_EQ(shown, std::vector<std::string>(3, "Custom Speed"));
}

// With the pitch kept the rate no longer limits the speed: the stretcher's
// range does, whatever the file's rate, and switching back restores the
// rate's limit.
TEST_F(DialogTest, CustomSpeedShowsTheStretchersRangeWhileThePitchIsKept)
{
    if (!waveOutStretchInstalled())
        GTEST_SKIP() << "the stretch module is not built";
    openWav(44100);
    std::string range;
    act = [&](HWND d) { range = GetDlgItemText(d, IDC_SPEED_RANGE); };
    // The same command switches the pitch keeping on here and off again below.
    command(CMD_KEEP_PITCH);
    command(CMD_CUSTOM_SPEED);
    EXPECT_EQ(range, "( 25 - 400 )");
    command(CMD_KEEP_PITCH);
    command(CMD_CUSTOM_SPEED);
    EXPECT_EQ(range, "( 1 - 148 )");
}

TEST_F(DialogTest, CustomSpeedStartsWithTheCustomSpeedElseTheSpeed)
{
    // With no custom speed yet, the field falls back to the current speed, 100. Later the
    // remembered 76 is shown although the file plays at 100 again, which tells the two sources
    // apart.
    openWav(8000);
    std::string field;
    act = [&](HWND d) { field = GetDlgItemText(d, IDC_SPEED_EDIT); };
    command(CMD_CUSTOM_SPEED);
    EXPECT_EQ(field, "100");

    setSpeed(75);
    command(CMD_SPEED_UP_PERCENT); // 76 becomes the custom speed
    command(CMD_SPEED_TOGGLE);     // back to 100, 76 remembered
    ASSERT_EQ(speed(), 100);
    command(CMD_CUSTOM_SPEED);
    EXPECT_EQ(field, "76");
}

// Refused entries leave the dialog open with the message at once; the
// first acceptable one closes it and plays at that speed.
TEST_F(DialogTest, CustomSpeedRefusesWhatIsNoSpeedAndAcceptsUpTo999)
{
    openWav(8000);
    // Two kinds of refusal: 1000 and 65535 are read as numbers but are too large for a speed,
    // while 65536, a sign, letters or an empty field do not count as a number at all.
    struct Case {
        const char *text;
        unsigned messageId;
    } refused[] = {
        {"1000", IDS_ABSURD},      {"65535", IDS_ABSURD},       {"abc", IDS_ENTER_NUMBER},
        {"-5", IDS_ENTER_NUMBER},  {"65536", IDS_ENTER_NUMBER}, {"", IDS_ENTER_NUMBER},
        {"12x", IDS_ENTER_NUMBER},
    };
    std::vector<std::string> seen;
    act = [&](HWND d) {
        for (const Case &c : refused) {
            // Counting from before the press shows that each refusal brings exactly one box, and
            // that the text compared below belongs to this entry.
            const size_t before = program.boxes.size();
            SetDlgItemText(d, IDC_SPEED_EDIT, c.text);
            pressOk(d);
            EXPECT_TRUE(IsWindow(d) && d->widget->isVisible()) << c.text;
            ASSERT_EQ(program.boxes.size(), before + 1) << c.text;
            EXPECT_EQ(program.boxes.back().text, message(c.messageId)) << c.text;
            // The text stays for the user to correct.
            EXPECT_EQ(GetDlgItemText(d, IDC_SPEED_EDIT), c.text);
            EXPECT_EQ(speed(), 100) << c.text;
        }
        SetDlgItemText(d, IDC_SPEED_EDIT, "999");
        pressOk(d);
        // A closed dialog may have lost its widget already, so the pointer is tested before it is
        // used.
        EXPECT_FALSE(d->widget && d->widget->isVisible());
    };
    command(CMD_CUSTOM_SPEED);
    // One box for each refused entry; the accepted 999 adds none.
    EXPECT_EQ(program.boxes.size(), std::size(refused));
    EXPECT_EQ(speed(), 999);
    EXPECT_EQ(currentRecentFile().lastCustomSpeed, 999);
    EXPECT_EQ(GetWindowText(GetDlgItem(program.window, IDC_SPEED_OTHER_BUTTON)), "999%");
    // 999% of 8000 Hz is 79920 Hz: the device is opened at the scaled rate.
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 79920u);
}

TEST_F(DialogTest, CustomSpeedZeroOrTheSameSpeedClosesAndChangesNothing)
{
    // Leaves the file at 100 with 76 remembered. As the two differ, an entry of 0 or 100 wrongly
    // stored as the custom speed would show in the field and on the button.
    openWav(8000);
    setSpeed(75);
    command(CMD_SPEED_UP_PERCENT);
    command(CMD_SPEED_TOGGLE);
    ASSERT_EQ(speed(), 100);
    ASSERT_EQ(currentRecentFile().lastCustomSpeed, 76);

    // The entry with blanks around it shows that they are ignored when the number is read.
    for (const char *text : {"0", "100", " 100 "}) {
        const size_t opens = sim::opens().size();
        act = [&](HWND d) {
            SetDlgItemText(d, IDC_SPEED_EDIT, text);
            pressOk(d);
        };
        command(CMD_CUSTOM_SPEED);
        EXPECT_EQ(speed(), 100) << text;
        EXPECT_EQ(currentRecentFile().lastCustomSpeed, 76) << text;
        EXPECT_EQ(GetWindowText(GetDlgItem(program.window, IDC_SPEED_OTHER_BUTTON)), "76%") << text;
        // The device was not opened anew.
        EXPECT_EQ(sim::opens().size(), opens) << text;
        EXPECT_TRUE(program.boxes.empty()) << text;
    }
}

// The range shown is only a hint: a speed beyond it goes to the device,
// whose refusal is told once the dialog has closed.
TEST_F(DialogTest, CustomSpeedTheDeviceRefusesIsToldAfterTheDialogClosed)
{
    openWav(44100);
    // 300% of 44100 Hz asks for 132300 Hz, which is above this limit, so the simulated device
    // refuses to open.
    sim::faults().maxRate = 100000;
    // Starts as true, so the check below fails if act never runs.
    bool visibleAtBox = true;
    act = [&](HWND d) {
        SetDlgItemText(d, IDC_SPEED_EDIT, "300");
        pressOk(d);
        visibleAtBox = d->widget && d->widget->isVisible();
    };
    command(CMD_CUSTOM_SPEED);
    ASSERT_EQ(program.boxes.size(), 1u);
    EXPECT_FALSE(visibleAtBox);
    EXPECT_EQ(speed(), 100);
    EXPECT_EQ(player.state, PlayState::Stopped);
}

TEST_F(DialogTest, CustomSpeedCancelAndEscapeChangeNothing)
{
    openWav(8000);
    act = [&](HWND d) {
        SetDlgItemText(d, IDC_SPEED_EDIT, "150");
        // Cancel is sent as a command, while the second round sends a real Escape key to the
        // dialog's widget. Both leave an acceptable 150 in the field, so a speed of 150 afterwards
        // would mean that the entry was taken.
        SendMessage(d, WM_COMMAND, IDCANCEL, 0);
    };
    command(CMD_CUSTOM_SPEED);
    act = [&](HWND d) {
        SetDlgItemText(d, IDC_SPEED_EDIT, "150");
        typeKey(d->widget, Qt::Key_Escape);
    };
    command(CMD_CUSTOM_SPEED);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(speed(), 100);
}

// The field has the focus with its text selected: typing replaces it, and
// Enter is OK (the dialog has no default button of its own).
TEST_F(DialogTest, CustomSpeedTakesATypedSpeedAndEnter)
{
    openWav(8000);
    bool focused = false;
    act = [&](HWND d) {
        HWND field = GetDlgItem(d, IDC_SPEED_EDIT);
        // The focus can be asked for only once the window is active, so this wait comes before
        // GetFocus().
        ASSERT_TRUE(QTest::qWaitForWindowActive(d->widget));
        focused = GetFocus() == field;
        auto *edit = qobject_cast<QLineEdit *>(field->widget.data());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->selectedText(), "100");
        // insert() replaces the selected text, so the field then holds 80; without the selection
        // the old 100 would remain in it as well.
        edit->insert("80");
        // The key goes to the edit field and not to the dialog, so Enter has to work from where
        // the user types.
        typeKey(edit, Qt::Key_Return);
    };
    command(CMD_CUSTOM_SPEED);
    EXPECT_TRUE(focused);
    EXPECT_EQ(speed(), 80);
}

TEST_F(DialogTest, CustomSpeedOnlyWithSpeedControl)
{
    // First with nothing open: neither the menu command nor the button may bring up the dialog.
    command(CMD_CUSTOM_SPEED);
    program.send(WM_COMMAND, IDC_SPEED_OTHER_BUTTON);
    EXPECT_TRUE(shown.empty());

    // A wave file played by the MCI device has no speed control.
    settings.speedCtrl = 0;
    // The setting is changed before the file is opened, because the opening chooses between the
    // wave device and MCI.
    const std::string path = rig::writeTempFile("mci.wav", rig::makePcmWav(8000, 1, 1.0));
    ASSERT_EQ(program.open(path), 0);
    ASSERT_EQ(player.kind, MediaKind::Mci);
    command(CMD_CUSTOM_SPEED);
    program.send(WM_COMMAND, IDC_SPEED_OTHER_BUTTON);
    EXPECT_TRUE(shown.empty());
}

TEST_F(DialogTest, OtherButtonAsksForASpeedOnlyWhenItHasNoOtherToGoTo)
{
    // The first press finds no other speed, so it asks and 120 is set. After the toggle back to
    // 100 the next press goes straight to 120, and the count of dialogs stays at 1.
    openWav(8000);
    act = [&](HWND d) {
        SetDlgItemText(d, IDC_SPEED_EDIT, "120");
        pressOk(d);
    };
    program.send(WM_COMMAND, IDC_SPEED_OTHER_BUTTON);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(speed(), 120);

    command(CMD_SPEED_TOGGLE);
    ASSERT_EQ(speed(), 100);
    program.send(WM_COMMAND, IDC_SPEED_OTHER_BUTTON);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(speed(), 120);

    // At the remembered speed itself the button asks again.
    program.send(WM_COMMAND, IDC_SPEED_OTHER_BUTTON);
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(DialogTest, InformationShowsTheFormatAndTheQueuedAudio)
{
    // The buffer size is the bytes of four seconds in KB, rounded down: 44100 * 4 bytes * 4 =
    // 705600, or 689 KB, and 22050 * 2 bytes * 4 = 176400, or 172 KB.
    struct Case {
        uint32_t rate;
        uint16_t channels;
        const char *rateText;
        const char *channelText;
        const char *bufferText;
    } cases[] = {
        {44100, 2, "44.100 kHz", "stereo", "689 KB ( 4 seconds )"},
        {22050, 1, "22.050 kHz", "mono", "172 KB ( 4 seconds )"},
    };
    for (const Case &c : cases) {
        // The file lasts one second but the dialog says four, so the figure describes the queue of
        // buffers and not the length of the file.
        openWav(c.rate, c.channels, 1.0);
        ASSERT_EQ(engineFrame.waveBufferCount, 4);
        std::vector<std::string> texts;
        act = [&](HWND d) {
            for (int id : {IDC_INFO_SAMPLE_RATE, IDC_INFO_SAMPLE_SIZE, IDC_INFO_CHANNELS,
                           IDC_INFO_FORMAT, IDC_INFO_BUFFER, IDC_INFO_TEMPO})
                texts.push_back(GetDlgItemText(d, id));
        };
        command(CMD_INFO);
        const std::vector<std::string> expected = {c.rateText, "16 bits",    c.channelText,
                                                   "PCM",      c.bufferText, "(select 16 beats!)"};
        EXPECT_EQ(texts, expected) << c.rate;
    }
    EXPECT_EQ(shown, std::vector<std::string>(2, "Information"));
}

// Without speed control a wave file plays through the MCI device, which
// tells its format as well.
TEST_F(DialogTest, InformationForAWaveFilePlayedThroughMci)
{
    // Has to be set before the file is opened. The size below is 8000 * 2 bytes * 4 = 64000 bytes,
    // which is 62.5 KB and is shown as 62.
    settings.speedCtrl = 0;
    const std::string path = rig::writeTempFile("mci.wav", rig::makePcmWav(8000, 1, 1.0));
    ASSERT_EQ(program.open(path), 0);
    ASSERT_EQ(player.kind, MediaKind::Mci);
    std::vector<std::string> texts;
    act = [&](HWND d) {
        for (int id : {IDC_INFO_SAMPLE_RATE, IDC_INFO_SAMPLE_SIZE, IDC_INFO_CHANNELS,
                       IDC_INFO_FORMAT, IDC_INFO_BUFFER})
            texts.push_back(GetDlgItemText(d, id));
    };
    command(CMD_INFO);
    EXPECT_EQ(texts, (std::vector<std::string>{"8.000 kHz", "16 bits", "mono", "PCM",
                                               "62 KB ( 4 seconds )"}));
}

TEST_F(DialogTest, InformationNeedsOpenMedia)
{
    // Unlike Buffer Size and About, this command shows no dialog while nothing is open.
    command(CMD_INFO);
    EXPECT_TRUE(shown.empty());
}

// Sixteen beats a minute apart would take 960000 ms, so the tempo is 960000 / (thru - from + 1),
// both ends included. 0..7999 is 8000 ms and gives 120. 0..1919999 gives exactly 0.5 and rounds up
// to 1, while one millisecond more gives 0. For 0..0xFFFFFFFF the length no longer fits 32 bits
// and would wrap to zero as a divisor; the answer has to be 0.
TEST(TempoOfSixteenBeats, RoundsHalfUpAndNeverDividesByZero)
{
    struct Case {
        uint32_t from;
        uint32_t thru;
        uint32_t tempo;
    } cases[] = {
        {0, 7999, 120},      {5, 5, 960000}, {1000, 8999, 120}, {0, 1, 480000},
        {0, 2, 320000},      {0, 6399, 150}, {0, 1919999, 1},   {0, 1920000, 0},
        {0, 0xFFFFFFFFu, 0}, {0, 1279, 750}, // 960000 / 1280 = 750 exactly
        {0, 3428, 280},                      // 279.96 rounds up
    };
    for (const Case &c : cases)
        EXPECT_EQ(tempoOfSixteenBeats(c.from, c.thru), c.tempo) << c.from << ".." << c.thru;
}

TEST_F(DialogTest, CalcTempoOncePerOpening)
{
    // Ten seconds of sound, so that the selection up to 7999 ms lies inside the file.
    openWav(8000, 2, 10.0);
    struct Case {
        uint32_t from;
        uint32_t thru;
        const char *text;
    } cases[] = {{0, 7999, "Tempo = 120"}, {3000, 3000, "Tempo = 960000"}};
    for (const Case &c : cases) {
        ASSERT_EQ(program.send(UM_SET_THRU, 0, c.thru), 0);
        ASSERT_EQ(program.send(UM_SET_FROM, 0, c.from), 0);
        ASSERT_EQ(player.fromMs, c.from);
        ASSERT_EQ(player.thruMs, c.thru);
        std::string before, after;
        // Each flag starts at the opposite of what is expected, so an act that stops early cannot
        // pass the checks.
        bool enabledBefore = false, enabledAfter = true, okFocused = false;
        act = [&](HWND d) {
            HWND button = GetDlgItem(d, IDC_CALC_TEMPO_BUTTON);
            ASSERT_TRUE(QTest::qWaitForWindowActive(d->widget));
            before = GetDlgItemText(d, IDC_INFO_TEMPO);
            enabledBefore = IsWindowEnabled(button);
            // click() does nothing on a disabled button, so a changed text also shows that the
            // button could be used. The click then disables it and the focus moves to OK. The next
            // opening starts over with the prompt and an enabled button.
            static_cast<QAbstractButton *>(button->widget.data())->click();
            after = GetDlgItemText(d, IDC_INFO_TEMPO);
            enabledAfter = IsWindowEnabled(button);
            okFocused = GetFocus() == GetDlgItem(d, IDOK);
            pressOk(d);
        };
        command(CMD_INFO);
        EXPECT_EQ(before, "(select 16 beats!)");
        EXPECT_TRUE(enabledBefore);
        EXPECT_EQ(after, c.text);
        EXPECT_FALSE(enabledAfter);
        EXPECT_TRUE(okFocused);
    }
}

TEST_F(DialogTest, BufferSizeShowsAndSetsTheRepeatCacheInKilobytes)
{
    openWav(8000);
    // The limit is kept in bytes and shown in KB: 8192 / 1024 = 8, and the 100 entered below
    // becomes 102400.
    ASSERT_EQ(waveFile.repeatCacheLimit, 8192u);
    std::string field;
    act = [&](HWND d) {
        field = GetDlgItemText(d, IDC_BUFFER_SIZE_EDIT);
        // 65536 is one more than 16 bits hold and is refused like a text that is no number. The
        // dialog stays open after each refusal, so the next entry goes into the same one.
        for (const char *bad : {"x", "-1", "65536"}) {
            SetDlgItemText(d, IDC_BUFFER_SIZE_EDIT, bad);
            pressOk(d);
            EXPECT_TRUE(IsWindow(d) && d->widget->isVisible()) << bad;
        }
        SetDlgItemText(d, IDC_BUFFER_SIZE_EDIT, "100");
        pressOk(d);
    };
    command(CMD_BUFFER_SIZE);
    EXPECT_EQ(field, "8");
    EXPECT_EQ(boxTexts(), std::vector<std::string>(3, message(IDS_ENTER_NUMBER)));
    EXPECT_EQ(waveFile.repeatCacheLimit, 102400u);

    act = [&](HWND d) {
        // Had Escape accepted the entry, the limit would now be 7168 bytes.
        SetDlgItemText(d, IDC_BUFFER_SIZE_EDIT, "7");
        typeKey(d->widget, Qt::Key_Escape);
    };
    command(CMD_BUFFER_SIZE);
    EXPECT_EQ(waveFile.repeatCacheLimit, 102400u);
}

TEST_F(DialogTest, BufferSizeAndAboutOpenWithNothingOpen)
{
    // With no file the field reads 0, and OK takes that value back without a message.
    std::string field;
    act = [&](HWND d) {
        if (caption(d) == "Buffer Size")
            field = GetDlgItemText(d, IDC_BUFFER_SIZE_EDIT);
        pressOk(d);
    };
    command(CMD_BUFFER_SIZE);
    command(CMD_ABOUT);
    EXPECT_EQ(shown, (std::vector<std::string>{"Buffer Size", "About"}));
    EXPECT_EQ(field, "0");
    EXPECT_TRUE(program.boxes.empty());
}

TEST_F(DialogTest, AboutNamesTheProgramAndClosesWithOkOrEscape)
{
    std::vector<std::string> labels;
    act = [&](HWND d) {
        // The empty string among the expected labels belongs to a label without text. The order
        // compared is that of the dialog's children, so moving a label in the template changes the
        // result.
        for (HWND child : d->children)
            if (auto *label = qobject_cast<QLabel *>(child->widget.data()))
                labels.push_back(label->text().toStdString());
        // Clicks the real button, so its connection to the dialog is tested as well, which pressOk
        // would pass by.
        auto *ok = static_cast<QAbstractButton *>(GetDlgItem(d, IDOK)->widget.data());
        ok->click();
    };
    command(CMD_ABOUT);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"waveform audio player", "", "Lumeta " LUMETA_VERSION}));
    act = [&](HWND d) { typeKey(d->widget, Qt::Key_Escape); };
    command(CMD_ABOUT);
    act = [&](HWND d) { typeKey(d->widget, Qt::Key_Return); };
    command(CMD_ABOUT);
    EXPECT_EQ(shown, std::vector<std::string>(3, "About"));
}

// Icon resource 101 is the program's own icon, in every size a desktop draws
// it at, on the main window and in About (not a stock icon of the style).
TEST_F(DialogTest, TheWindowAndAboutShowTheProgramIcon)
{
    const QIcon programIcon = loadIconResource(IDI_MAIN);
    std::vector<int> sizes;
    for (const QSize &size : programIcon.availableSizes()) {
        EXPECT_EQ(size.width(), size.height());
        sizes.push_back(size.width());
    }
    // Sorted so that the comparison does not depend on the order in which the icon lists its
    // sizes.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    // QImage's comparison also looks at the pixel format, so both sides are converted to the same
    // one first.
    const auto image = [](const QIcon &icon, int size) {
        return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (int size : {16, 32, 256})
        EXPECT_EQ(image(program.window->widget->windowIcon(), size), image(programIcon, size))
            << size;

    QImage shownInAbout;
    // The label with a pixmap is the one that carries the icon; the text labels have none.
    act = [&](HWND d) {
        for (HWND child : d->children)
            if (auto *label = qobject_cast<QLabel *>(child->widget.data());
                label && !label->pixmap().isNull())
                shownInAbout = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        pressOk(d);
    };
    command(CMD_ABOUT);
    EXPECT_EQ(shownInAbout, image(programIcon, GetSystemMetrics(SM_CXICON)));
}

// The dialog's own loop keeps the wave buffers flowing: the playback that
// runs behind it goes on past the buffers queued when it opened.
TEST_F(DialogTest, PlaybackGoesOnWhileADialogIsOpen)
{
    // Ten seconds, so the file cannot end during the six seconds played below.
    openWav(8000, 2, 10.0);
    command(CMD_PLAY);
    ASSERT_EQ(player.state, PlayState::Playing);
    const size_t writesAtOpen = sim::writes().size();
    uint32_t later = 0;
    act = [&](HWND) {
        // 600 steps of 10 ms make 6000 ms. The events are processed after each step so that
        // finished buffers can be refilled. The position has to reach 5500 ms with more than four
        // new writes, which the buffers queued at the start could not provide.
        for (int i = 0; i < 600; ++i) {
            sim::advance(10);
            QCoreApplication::processEvents();
        }
        later = player.positionMs;
    };
    command(CMD_ABOUT);
    EXPECT_GE(later, 5500u);
    EXPECT_GT(sim::writes().size(), writesAtOpen + 4);
    EXPECT_EQ(player.state, PlayState::Playing);
}

} // namespace
