// The MCI front end on a fake device: device ids, the records and flags,
// and which MM_MCINOTIFY each way of ending a play posts.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mci/mci.h"
#include "platform/mci/src/mci_device.h"
#include "platform/win/win.h"
#include "tests/support/test_env.h"

namespace {

// Drives the MCI front end through mciSendCommand, with a fake device that notes in a global log
// what it was told. A test opens a file with the fake extension, sends commands and then checks
// the returned codes, the log and the MM_MCINOTIFY messages in its thread's queue. The fake never
// ends a play by itself: the test calls the saved callback with a play id of its choice, so late,
// stale and repeated ends can be staged. Log and queue outlive a single test, so the fixture
// resets the one and drains the other.
HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0x6b6b));
constexpr DWORD FAKE_LENGTH = 10000;

// What the fake device was last told; the test ends its plays by hand.
struct FakeLog {
    // The id and the callback are those of the latest play. A test that needs an earlier play must
    // keep its id before it starts the next.
    uint64_t playId = 0;
    mci::PlayEnded ended = nullptr;
    std::optional<DWORD> from, to;
    int stops = 0;
    int seeks = 0;
    DWORD seekTo = 0;
    int destroyed = 0;
    // Returned by the fake's play; set it to an error to make the device refuse.
    MCIERROR playResult = 0;
};
// Global, because the factory hands each device over to the front end and the tests hold none
// themselves.
FakeLog fake;

class FakeDevice final : public mci::Device {
  public:
    ~FakeDevice() override { ++fake.destroyed; }
    DWORD deviceType() const override { return MCI_DEVTYPE_OTHER; }
    MCIERROR capability(DWORD item, DWORD *answer) override
    {
        // One item is answered and the others are refused, so a test can check what the front end
        // does with the caller's record in both cases.
        if (item != MCI_GETDEVCAPS_CAN_PLAY)
            return MCIERR_UNSUPPORTED_FUNCTION;
        *answer = TRUE;
        return 0;
    }
    MCIERROR play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                  mci::PlayEnded ended) override
    {
        // Noted before the result is returned, so even a refused play leaves an id that a test can
        // report an end for.
        fake.from = from;
        fake.to = to;
        fake.playId = playId;
        fake.ended = ended;
        return fake.playResult;
    }
    MCIERROR stop() override
    {
        ++fake.stops;
        return 0;
    }
    MCIERROR seek(DWORD to) override
    {
        ++fake.seeks;
        fake.seekTo = to;
        return 0;
    }
    MCIERROR status(DWORD item, std::optional<DWORD>, bool start, DWORD *answer) override
    {
        // This fixed length is the range the tests measure plays and seeks against: positions from
        // 0 to 10000.
        if (item == MCI_STATUS_LENGTH) {
            *answer = FAKE_LENGTH;
            return 0;
        }
        if (item == MCI_STATUS_POSITION) {
            *answer = 0;
            return 0;
        }
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
};

// A device kind consists of a name, a test for the request and a factory. The test compares the
// lowered extension, so song.FAKE matches as well.
const mci::DeviceKind FAKE_KINDS[] = {{
    "fake",
    [](const mci::OpenRequest &r) { return mci::lowerExtension(r.element) == "fake"; },
    [](const mci::OpenRequest &, MCIERROR *) -> std::unique_ptr<mci::Device> {
        return std::make_unique<FakeDevice>();
    },
}};

struct Notice {
    WPARAM code;
    LPARAM id;
    // Lets whole lists of notices be compared, their order included.
    bool operator==(const Notice &) const = default;
};

std::vector<Notice> takeNotices()
{
    std::vector<Notice> out;
    MSG m;
    // WINDOW is a bare number and no window that was created, so the messages are fetched by their
    // number from the thread's queue, in the order they were posted.
    while (PeekMessage(&m, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) {
        EXPECT_EQ(m.hwnd, WINDOW);
        out.push_back({m.wParam, m.lParam});
    }
    return out;
}

class Mci : public ::testing::Test {
  public:
    void SetUp() override
    {
        fake = FakeLog{};
        mci::useExtraDeviceKinds(FAKE_KINDS, 1);
        dir = testenv::makeTempDir();
        // The capitals make each open of this file depend on the extension being folded to lower
        // case.
        file = dir + "/song.FAKE";
        testenv::writeFile(file, std::string("x"));
        takeNotices();
    }
    void TearDown() override
    {
        // Closing comes first, since it can abort a pending play and post a notice. The queue is
        // drained after that, and the fake kind is withdrawn once no device uses it.
        mciSendCommand(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, nullptr);
        takeNotices();
        mci::useExtraDeviceKinds(nullptr, 0);
    }
    // Checks the result against expect, so a test can name the failure it wants in the same call.
    MCIDEVICEID open(const std::string &name, MCIERROR expect = 0)
    {
        MCI_OPEN_PARMS p;
        p.lpstrElementName = name.c_str();
        EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_ELEMENT | MCI_WAIT, &p), expect) << name;
        return p.wDeviceID;
    }
    MCIERROR play(MCIDEVICEID id, bool notify, std::optional<DWORD> from = {},
                  std::optional<DWORD> to = {})
    {
        MCI_PLAY_PARMS p;
        p.dwCallback = WINDOW;
        DWORD flags = notify ? MCI_NOTIFY : 0;
        // The flag says whether a bound was given. A start of 0 is a real position and must not be
        // confused with no start at all.
        if (from) {
            flags |= MCI_FROM;
            p.dwFrom = *from;
        }
        if (to) {
            flags |= MCI_TO;
            p.dwTo = *to;
        }
        return mciSendCommand(id, MCI_PLAY, flags, &p);
    }
    std::string dir;
    std::string file;
};

TEST_F(Mci, DeviceIdsStartAtOneAndAreNeverReused)
{
    const MCIDEVICEID a = open(file);
    const MCIDEVICEID b = open(file);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(mciSendCommand(a, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
    EXPECT_EQ(fake.destroyed, 1);
    const MCIDEVICEID c = open(file);
    // The number of the closed device must not be handed out again: whoever still holds it has to
    // get an error and not reach somebody else's device.
    EXPECT_GT(c, b);
    MCI_STATUS_PARMS s;
    s.dwItem = MCI_STATUS_LENGTH;
    EXPECT_EQ(mciSendCommand(a, MCI_STATUS, MCI_STATUS_ITEM, &s), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(mciSendCommand(a, MCI_CLOSE, 0, nullptr), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(mciSendCommand(c, MCI_STATUS, MCI_STATUS_ITEM, &s), 0u);
    EXPECT_EQ(s.dwReturn, FAKE_LENGTH);
}

TEST_F(Mci, OpenAnswersForNamesAndTypes)
{
    // The extension is judged before the file: a CD track's pseudo-file
    // does not exist and must still hear "no device for this extension".
    open(dir + "/Track05.cda", MCIERR_EXTENSION_NOT_FOUND);
    open(dir + "/noextension", MCIERR_EXTENSION_NOT_FOUND);
    // These two extensions get past the first check, so here the missing file decides the answer.
    open(dir + "/missing.fake", MCIERR_FILE_NOT_FOUND);
    open(dir + "/missing.mp3", MCIERR_FILE_NOT_FOUND);
    open(dir, MCIERR_EXTENSION_NOT_FOUND);

    MCI_OPEN_PARMS p;
    p.lpstrDeviceType = MCI_DEVTYPE_ANIMATION;
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_WAIT, &p),
              MCIERR_DEVICE_NOT_INSTALLED);
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_ELEMENT, nullptr), MCIERR_NULL_PARAMETER_BLOCK);
    // The record still names a device type, but no flag says so. The flags decide which fields
    // count, so the open has nothing to go by.
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_WAIT, &p), MCIERR_MISSING_PARAMETER);
}

TEST_F(Mci, RecordsAndFlags)
{
    const MCIDEVICEID id = open(file);
    MCI_SET_PARMS set;
    set.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
    EXPECT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, &set), 0u);
    set.dwTimeFormat = 2; // MSF
    EXPECT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT, &set), MCIERR_BAD_TIME_FORMAT);

    MCI_GETDEVCAPS_PARMS caps;
    caps.dwItem = MCI_GETDEVCAPS_DEVICE_TYPE;
    EXPECT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM | MCI_WAIT, &caps), 0u);
    EXPECT_EQ(caps.dwReturn, MCI_DEVTYPE_OTHER);
    // A mark that has to survive the refused query below.
    caps.dwReturn = 77;
    caps.dwItem = MCI_GETDEVCAPS_CAN_EJECT;
    EXPECT_EQ(mciSendCommand(id, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, &caps),
              MCIERR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(caps.dwReturn, 77u) << "out fields are written only on success";

    MCI_STATUS_PARMS s;
    s.dwItem = MCI_STATUS_TIME_FORMAT;
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, &s), 0u);
    EXPECT_EQ(s.dwReturn, MCI_FORMAT_MILLISECONDS);
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, 0, &s), MCIERR_MISSING_PARAMETER);

    // Plays are checked against the device's range; seeks are clamped to it.
    EXPECT_EQ(play(id, false, 200, 100), MCIERR_OUTOFRANGE);
    EXPECT_EQ(play(id, false, {}, FAKE_LENGTH + 1), MCIERR_OUTOFRANGE);
    EXPECT_EQ(play(id, false, 100, FAKE_LENGTH), 0u);
    EXPECT_EQ(fake.from, std::optional<DWORD>(100));
    EXPECT_EQ(fake.to, std::optional<DWORD>(FAKE_LENGTH));
    // A play without bounds must reach the device with both empty; bounds kept from the play
    // before would show up here.
    EXPECT_EQ(play(id, false), 0u);
    EXPECT_FALSE(fake.from.has_value());
    EXPECT_FALSE(fake.to.has_value());

    MCI_SEEK_PARMS seek;
    // The target of 10500 is cut to 10000 and the seek still succeeds, where a play to the same
    // position would be refused.
    seek.dwTo = FAKE_LENGTH + 500;
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO | MCI_WAIT, &seek), 0u);
    EXPECT_EQ(fake.seekTo, FAKE_LENGTH);
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_SEEK_TO_START, &seek), 0u);
    EXPECT_EQ(fake.seekTo, 0u);
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_SEEK_TO_END, &seek), 0u);
    EXPECT_EQ(fake.seekTo, FAKE_LENGTH);
    // Two targets at once contradict each other, while MCI_WAIT alone in the next call names no
    // target.
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO | MCI_SEEK_TO_END, &seek),
              MCIERR_FLAGS_NOT_COMPATIBLE);
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_WAIT, &seek), MCIERR_MISSING_PARAMETER);
    EXPECT_EQ(mciSendCommand(id, 0x0899, 0, nullptr), MCIERR_UNRECOGNIZED_COMMAND);
}

// One way of ending a play, and the notices it must post (the device id is
// the one opened; 0 means no notice).
struct EndCase {
    const char *name;
    // firstPlay is the play the test itself started. When act starts another, fake.playId names
    // the newer one, and both can be reported.
    void (*act)(Mci &t, MCIDEVICEID id, uint64_t firstPlay);
    std::vector<WPARAM> expected;
};

void report(uint64_t play, mci::PlayEnd how)
{
    fake.ended(play, how);
}

const EndCase END_CASES[] = {
    {"ran to its end",
     [](Mci &, MCIDEVICEID, uint64_t p) { report(p, mci::PlayEnd::ReachedEnd); },
     {MCI_NOTIFY_SUCCESSFUL}},
    {"device failed",
     [](Mci &, MCIDEVICEID, uint64_t p) { report(p, mci::PlayEnd::Failed); },
     {MCI_NOTIFY_FAILURE}},
    {"end reported on the device's thread",
     [](Mci &, MCIDEVICEID, uint64_t p) {
         // The report comes from another thread, but its notice must land in the queue of the
         // test's thread, where takeNotices looks. The join makes sure the report is over before
         // that check.
         std::thread([p] { report(p, mci::PlayEnd::ReachedEnd); }).join();
     },
     {MCI_NOTIFY_SUCCESSFUL}},
    {"stopped, then a late end",
     [](Mci &, MCIDEVICEID id, uint64_t p) {
         // The stop settles the play with one aborted notice, so the end reported afterwards under
         // the same id must add nothing.
         EXPECT_EQ(mciSendCommand(id, MCI_STOP, MCI_WAIT, nullptr), 0u);
         report(p, mci::PlayEnd::ReachedEnd);
     },
     {MCI_NOTIFY_ABORTED}},
    {"sought, then a late end",
     [](Mci &, MCIDEVICEID id, uint64_t p) {
         MCI_SEEK_PARMS s;
         s.dwTo = 5;
         EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO, &s), 0u);
         report(p, mci::PlayEnd::ReachedEnd);
     },
     {MCI_NOTIFY_ABORTED}},
    {"closed, then a late end",
     [](Mci &, MCIDEVICEID id, uint64_t p) {
         // The device is closed when the late end arrives, so the callback must cope with a play
         // whose device no longer exists.
         EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
         report(p, mci::PlayEnd::ReachedEnd);
     },
     {MCI_NOTIFY_ABORTED}},
    {"superseded by a play with notify, then both end",
     [](Mci &t, MCIDEVICEID id, uint64_t p) {
         // The new play settles the old one as superseded straight away, so that notice comes
         // before the success of the second play.
         EXPECT_EQ(t.play(id, true), 0u);
         report(p, mci::PlayEnd::ReachedEnd); // stale: dropped
         report(fake.playId, mci::PlayEnd::ReachedEnd);
     },
     {MCI_NOTIFY_SUPERSEDED, MCI_NOTIFY_SUCCESSFUL}},
    {"replaced by a play without notify, then both end",
     [](Mci &t, MCIDEVICEID id, uint64_t p) {
         // Without a notify on the new play, the old one counts as aborted and not as superseded,
         // and the new play's own end posts nothing.
         EXPECT_EQ(t.play(id, false), 0u);
         report(p, mci::PlayEnd::ReachedEnd);
         report(fake.playId, mci::PlayEnd::ReachedEnd);
     },
     {MCI_NOTIFY_ABORTED}},
    {"an end reported twice",
     [](Mci &, MCIDEVICEID, uint64_t p) {
         report(p, mci::PlayEnd::ReachedEnd);
         // The first report has settled the play, so a second one that contradicts it is dropped.
         report(p, mci::PlayEnd::Failed);
     },
     {MCI_NOTIFY_SUCCESSFUL}},
    {"a refused replacement keeps nothing pending",
     [](Mci &t, MCIDEVICEID id, uint64_t p) {
         // The first play is superseded even though the device then refuses the second. An end
         // reported for the refused play must post nothing.
         fake.playResult = MCIERR_HARDWARE;
         EXPECT_EQ(t.play(id, true), MCIERR_HARDWARE);
         report(fake.playId, mci::PlayEnd::ReachedEnd);
     },
     {MCI_NOTIFY_SUPERSEDED}},
};

TEST_F(Mci, EachEndOfAPlayPostsItsNotice)
{
    for (const EndCase &c : END_CASES) {
        SCOPED_TRACE(c.name);
        // Also resets playResult, which a case may have left set to an error.
        fake = FakeLog{};
        const MCIDEVICEID id = open(file);
        ASSERT_EQ(play(id, true, 0, 1000), 0u);
        // The id is passed by value before act runs, so it stays that of the first play even if
        // act starts another.
        c.act(*this, id, fake.playId);
        std::vector<Notice> want;
        for (WPARAM w : c.expected)
            want.push_back({w, static_cast<LPARAM>(id)});
        EXPECT_EQ(takeNotices(), want);
        // Closing would abort a play that was still pending, so the empty queue afterwards shows
        // that nothing was left over. Where the case has closed the device itself, this call fails
        // and its result does not matter.
        mciSendCommand(id, MCI_CLOSE, 0, nullptr);
        EXPECT_TRUE(takeNotices().empty());
    }
}

TEST_F(Mci, APlayWithoutNotifyPostsNothingAndOtherCommandsNotifyWhenDone)
{
    const MCIDEVICEID id = open(file);
    ASSERT_EQ(play(id, false), 0u);
    report(fake.playId, mci::PlayEnd::ReachedEnd);
    EXPECT_TRUE(takeNotices().empty());

    MCI_SEEK_PARMS s;
    s.dwCallback = WINDOW;
    s.dwTo = 10;
    // The request for a notice belongs to the command that carries it: the seek posts its own
    // success, although the play before it asked for none.
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO | MCI_NOTIFY, &s), 0u);
    EXPECT_EQ(takeNotices(), (std::vector<Notice>{{MCI_NOTIFY_SUCCESSFUL, LPARAM(id)}}));
}

// The extension picks the device kind: the last dot of the file name only
// (not of a folder), ASCII letters folded, every other byte left as it is
// whatever the user's locale.
TEST(MciExtension, IsTheFileNamesLastPartInLowerCase)
{
    // The dot in album.d belongs to a folder, so that track has no extension, and take.2.Flac is
    // split at its last dot only. In the last case the O is folded while the bytes outside ASCII
    // stay as they are.
    const struct {
        const char *element;
        const char *extension;
    } cases[] = {
        {"/music/Song.MP3", "mp3"},   {"take.2.Flac", "flac"},
        {"/music/album.d/track", ""}, {"noextension", ""},
        {"ends.with.", ""},           {"/m/\xC3\x89T\xC3\x89.\xC3\x89Ogg", "\xC3\x89ogg"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mci::lowerExtension(c.element), c.extension) << c.element;
}

TEST(MciText, EveryCodeHasAnEnglishText)
{
    const MCIERROR codes[] = {
        MCIERR_INVALID_DEVICE_ID,
        MCIERR_UNRECOGNIZED_COMMAND,
        MCIERR_HARDWARE,
        MCIERR_OUT_OF_MEMORY,
        MCIERR_DEVICE_OPEN,
        MCIERR_CANNOT_LOAD_DRIVER,
        MCIERR_DRIVER_INTERNAL,
        MCIERR_MISSING_PARAMETER,
        MCIERR_UNSUPPORTED_FUNCTION,
        MCIERR_FILE_NOT_FOUND,
        MCIERR_DEVICE_NOT_READY,
        MCIERR_INTERNAL,
        MCIERR_EXTENSION_NOT_FOUND,
        MCIERR_OUTOFRANGE,
        MCIERR_FLAGS_NOT_COMPATIBLE,
        MCIERR_BAD_TIME_FORMAT,
        MCIERR_INVALID_FILE,
        MCIERR_NULL_PARAMETER_BLOCK,
        MCIERR_DEVICE_NOT_INSTALLED,
        MCIERR_WAVE_OUTPUTSUNSUITABLE,
        MCIERR_SEQ_NOMIDIPRESENT,
    };
    for (MCIERROR code : codes) {
        // The filler has five characters, so a call that returned true without writing a text
        // would fail the length check.
        char text[128] = "unset";
        EXPECT_TRUE(mciGetErrorString(code, text, sizeof text)) << code;
        EXPECT_GT(std::strlen(text), 10u) << code;
    }
    char text[8] = "unset";
    // For an unknown code the buffer must be emptied, so a caller that ignores the result shows no
    // leftover text.
    EXPECT_FALSE(mciGetErrorString(12345, text, sizeof text));
    EXPECT_STREQ(text, "");
}

} // namespace
