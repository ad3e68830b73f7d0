// CD audio: the simulated drive's discs, what the source reads from which
// sectors, the real drive's open on a machine without one, and the CD audio
// device through mciSendCommand.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/core/testing.h"
#include "platform/mci/cd_sim.h"
#include "platform/mci/mci.h"
#include "platform/mci/src/cd_audio.h"
#include "platform/mci/src/cd_drive.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "tests/support/test_env.h"

namespace {

// Runs `what` with the process's stderr going to a file and returns what was
// written there.
template <typename F> std::string stderrOf(F what)
{
    // Text already buffered for the real stderr is pushed out first, so it cannot land in the
    // file.
    std::fflush(stderr);
    std::string path = testenv::makeTempDir() + "/stderr";
    FILE *sink = std::fopen(path.c_str(), "w");
    // The swap is made on descriptor 2, not on the stdio stream, so output that a library writes
    // straight to the descriptor is caught too. The saved duplicate is what the real stderr is
    // restored from.
    int saved = dup(2);
    dup2(fileno(sink), 2);
    what();
    // Flushed again while descriptor 2 still leads to the file; after the swap back, buffered text
    // would go to the real stderr and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(sink);
    return testenv::readFile(path);
}

// Sets LUMETA_CD for one test and puts back what was there.
class CdEnvironment {
  public:
    // A null value removes the variable, which is a different case from an empty string.
    explicit CdEnvironment(const char *value)
    {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // getenv returned.
        if (const char *old = std::getenv("LUMETA_CD"))
            saved_ = old;
        if (value)
            setenv("LUMETA_CD", value, 1);
        else
            unsetenv("LUMETA_CD");
    }
    // Scopes nest: a block inside a fixture test can set its own value, and leaving the block
    // brings back the fixture's "sim".
    ~CdEnvironment()
    {
        if (saved_)
            setenv("LUMETA_CD", saved_->c_str(), 1);
        else
            unsetenv("LUMETA_CD");
    }

  private:
    // Empty when the variable was not set at all, so the destructor knows to unset it rather than
    // leave an empty value.
    std::optional<std::string> saved_;
};

// Fixture for tests that use the drive directly, without MCI. The simulated disc is state shared
// by the whole process, so it is reset on both sides of each test.
class CdDriveTest : public ::testing::Test {
  protected:
    void SetUp() override { cdsim::reset(); }
    void TearDown() override { cdsim::reset(); }

    // The simulated drive holding `disc`, with its table of contents read.
    std::shared_ptr<mci::CdDrive> driveWith(const cdsim::Disc &disc, mci::CdToc *toc)
    {
        // The disc goes in before the table of contents is read; an empty drive opens too, but its
        // readToc fails.
        cdsim::insert(disc);
        MCIERROR error = 0;
        std::shared_ptr<mci::CdDrive> drive = mci::openCdDrive(&error);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void. Callers therefore check the returned pointer themselves before using it or the
        // table.
        EXPECT_NE(drive, nullptr) << error;
        if (drive) {
            EXPECT_TRUE(drive->readToc(toc));
        }
        return drive;
    }

    // As a member it is set before SetUp runs and restored after TearDown, so the simulated drive
    // is selected for the whole test.
    CdEnvironment env_{"sim"};
};

// Reads `frames` frames in pieces of `piece` and checks that each frame is
// the next one of the disc, starting at `firstFrame`.
void expectFramesFrom(mci::PcmSource &source, uint64_t firstFrame, size_t frames, size_t piece)
{
    // Two samples per frame, left then right.
    std::vector<int16_t> buffer(piece * 2);
    uint64_t expected = firstFrame;
    size_t left = frames;
    while (left > 0) {
        // The last piece may be shorter: 23520 frames in pieces of 1000 are 23 full reads and one
        // of 520. A read that returns less than was asked fails the check, so the range must not
        // run past the end of the disc.
        size_t want = std::min(piece, left);
        ASSERT_EQ(source.read(buffer.data(), want), static_cast<int64_t>(want));
        for (size_t i = 0; i < want; ++i, ++expected) {
            // Each simulated frame carries its own address, so a skipped or repeated frame shows
            // up exactly where it happens. Frame 88207 is 150 x 588 + 7 and must decode to sector
            // 150, frame 7.
            auto [sector, inSector] = cdsim::decodeSimFrame(buffer[2 * i], buffer[2 * i + 1]);
            ASSERT_EQ(sector, expected / mci::CD_FRAMES_PER_SECTOR) << "frame " << expected;
            ASSERT_EQ(inSector, expected % mci::CD_FRAMES_PER_SECTOR) << "frame " << expected;
        }
        left -= want;
    }
}

TEST(CdSimDisc, DescriptionsAreParsedOrRefusedWhole)
{
    struct Case {
        const char *text;
        bool valid;
        std::vector<uint32_t> sectors;
        std::vector<bool> audio;
    };
    // A length in milliseconds x 75 / 1000 gives the sectors: 180000 gives 13500, 1013 gives
    // 75.975 and so 75, 1014 gives 76.05 and so 76. 10 ms is 0.75 of a sector, which leaves none
    // and is refused. A trailing d makes a data track.
    const Case cases[] = {
        {"180000,240000", true, {13500, 18000}, {true, true}},
        {"1000", true, {75}, {true}},
        // Rounded down to whole sectors: 1/75 s each.
        {"1013,1014", true, {75, 76}, {true, true}},
        {"60000, 2000d", true, {4500, 150}, {true, false}},
        {"", false, {}, {}},
        {"abc", false, {}, {}},
        {"0", false, {}, {}},     // shorter than a sector
        {"10", false, {}, {}},    // shorter than a sector
        {"1000,", false, {}, {}}, // an empty item
        {",1000", false, {}, {}},
        {"1000x", false, {}, {}},
        {"-1000", false, {}, {}},
        {"99999999999", false, {}, {}},
    };
    for (const Case &c : cases) {
        cdsim::Disc disc;
        EXPECT_EQ(cdsim::parseDisc(c.text, &disc), c.valid) << '"' << c.text << '"';
        if (!c.valid)
            continue;
        // Fatal, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(disc.tracks.size(), c.sectors.size()) << c.text;
        for (size_t i = 0; i < c.sectors.size(); ++i) {
            EXPECT_EQ(disc.tracks[i].sectors, c.sectors[i]) << c.text << " track " << i;
            EXPECT_EQ(disc.tracks[i].audio, c.audio[i]) << c.text << " track " << i;
        }
    }
}

TEST(CdSimDisc, FramesTellTheirSectorOnAWholeDisc)
{
    // Up to the end of the longest disc (99 minutes), first and last frame
    // of a sector.
    for (uint32_t sector : {0u, 1u, 150u, 32767u, 32768u, 65535u, 65536u, 200000u, 445499u}) {
        // 587 is the last of a sector's 588 frames. The sectors around 32768 and 65536 sit where a
        // number split over two signed 16-bit samples could lose a bit or its sign.
        for (uint32_t frame : {0u, 587u}) {
            auto [l, r] = cdsim::simFrame(sector, frame);
            EXPECT_EQ(cdsim::decodeSimFrame(l, r), std::make_pair(sector, frame)) << sector;
        }
    }
}

TEST(CdAddresses, TheMillisecondOfASectorNeverPointsIntoTheSectorBefore)
{
    // The player turns milliseconds into frames (ms x 44.1, rounded down).
    for (uint64_t sector = 0; sector < 80 * 60 * 75; ++sector) {
        // This holds only if the millisecond is rounded up. Sector 151 starts at 2013.33 ms: 2013
        // would give frame 88773, still in sector 150, while 2014 gives frame 88817, which is in
        // sector 151.
        DWORD ms = mci::cdSectorToMs(sector);
        // Widened before multiplying, since ms x 44100 no longer fits 32 bits from 97392 ms on,
        // about a minute and a half into the disc.
        uint64_t frame = uint64_t(ms) * mci::CD_SAMPLE_RATE / 1000;
        ASSERT_EQ(frame / mci::CD_FRAMES_PER_SECTOR, sector) << "sector " << sector;
    }
    EXPECT_EQ(mci::cdSectorToMs(150), 2000u);
    EXPECT_EQ(mci::cdSectorToMs(151), 2014u);
}

TEST_F(CdDriveTest, TheTableOfContentsFollowsTheDisc)
{
    cdsim::Disc disc = cdsim::discOfMs({180000, 240000, 1000});
    // Given directly in sectors, not milliseconds: 750 sectors are ten seconds of data.
    disc.tracks.push_back({750, false});
    mci::CdToc toc;
    auto drive = driveWith(disc, &toc);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(toc.tracks.size(), 4u);
    // The first track follows a lead-in of 150 sectors, and each later one starts where the one
    // before ends: 150, 13650, 31650 and 31725. The lead-out is then at 32475.
    const uint32_t starts[] = {150, 150 + 13500, 150 + 13500 + 18000, 150 + 13500 + 18000 + 75};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(toc.tracks[i].number, i + 1);
        EXPECT_EQ(toc.tracks[i].startSector, starts[i]);
        EXPECT_EQ(toc.tracks[i].audio, i < 3);
    }
    EXPECT_EQ(toc.leadOutSector, starts[3] + 750);
    EXPECT_TRUE(drive->ready());
    EXPECT_TRUE(drive->discPresent());
}

TEST_F(CdDriveTest, TheSourceReadsTheSectorsOfItsFrames)
{
    mci::CdToc toc;
    auto drive = driveWith(cdsim::discOfMs({10000, 10000}), &toc);
    ASSERT_NE(drive, nullptr);
    auto source = mci::makeCdSource(drive, toc);
    EXPECT_EQ(source->format().samplesPerSec, 44100u);
    EXPECT_EQ(source->format().channels, 2u);
    // Source frames count from the very start of the disc, lead-in included: 150 + 750 + 750
    // sectors are 970200 frames. A track's start sector x 588 is thus directly a position to seek
    // to.
    EXPECT_EQ(source->lengthFrames(), uint64_t(toc.leadOutSector) * 588);

    // Read sizes that end inside a sector, on its edge, and across the
    // source's read-ahead.
    const uint64_t track2 = uint64_t(toc.tracks[1].startSector) * 588;
    // Track 2 starts at sector 900. The case 300 frames earlier begins in the last sector of track
    // 1, so its first read also crosses from one track to the next.
    const struct {
        uint64_t from;
        size_t piece;
    } cases[] = {{track2, 1},
                 {track2, 587},
                 {track2, 588},
                 {track2 + 7, 1000},
                 {track2 - 300, 30 * 588 + 7},
                 {uint64_t(150) * 588, 4410}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " in pieces of " << c.piece);
        // One source serves all the cases, so a seek has to give the right frames even after reads
        // somewhere else on the disc.
        ASSERT_TRUE(source->seekFrame(c.from));
        expectFramesFrom(*source, c.from, 40 * 588, c.piece);
    }
}

TEST_F(CdDriveTest, LeadInAndDataTracksAreSilenceNotRead)
{
    cdsim::Disc disc = cdsim::discOfMs({1000});
    disc.tracks.push_back({75, false});
    mci::CdToc toc;
    auto drive = driveWith(disc, &toc);
    ASSERT_NE(drive, nullptr);
    auto source = mci::makeCdSource(drive, toc);

    // Filled with ones, so zeros afterwards prove that the read wrote silence and did not just
    // leave the buffer alone.
    std::vector<int16_t> buffer(150 * 588 * 2, 1);
    ASSERT_TRUE(source->seekFrame(0));
    ASSERT_EQ(source->read(buffer.data(), 150 * 588), 150 * 588);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t s) { return s == 0; }));
    // The silence was made without asking the drive, and the read up to the edge of track 1
    // fetched nothing from that track either.
    EXPECT_EQ(cdsim::sectorsRead(), 0u);

    ASSERT_TRUE(source->seekFrame(uint64_t(toc.tracks[1].startSector) * 588));
    std::fill(buffer.begin(), buffer.end(), 1);
    // The data track runs to the end of the disc: the read stops there.
    ASSERT_EQ(source->read(buffer.data(), 100 * 588), 75 * 588);
    // Only the 75 sectors that were returned are checked; the buffer holds 150.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 75 * 588 * 2,
                            [](int16_t s) { return s == 0; }));
    EXPECT_EQ(cdsim::sectorsRead(), 0u);
    // The end of the disc is 0, distinct from the -1 of a failed read.
    EXPECT_EQ(source->read(buffer.data(), 588), 0);
}

TEST_F(CdDriveTest, ReadsFailOnceTheDiscIsGoneOrUnreadable)
{
    // The second disc has the same description as the first, yet it still counts as another one.
    // The scratch begins 100 sectors into track 1.
    const struct {
        const char *name;
        void (*fault)();
    } cases[] = {
        {"ejected", [] { cdsim::eject(); }},
        {"another disc",
         [] {
             cdsim::insert(cdsim::discOfMs({10000, 10000}));
         }},
        {"scratched", [] { cdsim::failReadsFrom(150 + 100); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's fault before a new disc goes in.
        cdsim::reset();
        mci::CdToc toc;
        auto drive = driveWith(cdsim::discOfMs({10000, 10000}), &toc);
        ASSERT_NE(drive, nullptr);
        auto source = mci::makeCdSource(drive, toc);
        std::vector<int16_t> buffer(588 * 2);
        ASSERT_TRUE(source->seekFrame(uint64_t(150) * 588));
        // A read that works before the fault shows that the later failure comes from the fault and
        // not from the setup.
        ASSERT_EQ(source->read(buffer.data(), 588), 588);
        c.fault();
        // Reads go on from what was read ahead, then fail for good.
        int64_t got = 0;
        // One sector per read. The scratch is met after at most 99 more reads, so 200 are enough,
        // and they stay well short of the disc's end at sector 1650. If no read fails, `got` is
        // left at 588 and the check below reports it.
        for (int i = 0; i < 200 && (got = source->read(buffer.data(), 588)) == 588; ++i) {
        }
        EXPECT_EQ(got, -1);
        EXPECT_EQ(source->read(buffer.data(), 588), -1);
    }
}

TEST_F(CdDriveTest, ReadinessFollowsTheDisc)
{
    mci::CdToc toc;
    auto drive = driveWith(cdsim::discOfMs({10000}), &toc);
    ASSERT_NE(drive, nullptr);
    cdsim::eject();
    EXPECT_FALSE(drive->ready());
    EXPECT_FALSE(drive->discPresent());
    // The same description again is still another disc.
    cdsim::insert(cdsim::discOfMs({10000}));
    // ready() asks for the disc whose table was read, discPresent() for any disc, so after a
    // change of discs the two differ.
    EXPECT_FALSE(drive->ready());
    EXPECT_TRUE(drive->discPresent());
}

TEST_F(CdDriveTest, WhatLumetaCdNamesOpens)
{
    {
        // Hides the fixture's "sim" until the end of the block.
        CdEnvironment env("none");
        MCIERROR error = 0;
        EXPECT_EQ(mci::openCdDrive(&error), nullptr);
        EXPECT_EQ(error, MCIERR_HARDWARE);
    }
    {
        CdEnvironment env("sim");
        // A missing drive fails the open itself. An empty one, as below, opens and fails only when
        // its table is read.
        cdsim::setDrivePresent(false);
        MCIERROR error = 0;
        EXPECT_EQ(mci::openCdDrive(&error), nullptr);
        EXPECT_EQ(error, MCIERR_HARDWARE);
        cdsim::setDrivePresent(true);
        mci::CdToc toc;
        auto drive = mci::openCdDrive(&error);
        ASSERT_NE(drive, nullptr);
        EXPECT_FALSE(drive->readToc(&toc)) << "the drive is empty";
    }
}

TEST_F(CdDriveTest, ADiscFileIsInTheDriveWhileItExists)
{
    const std::string file = testenv::makeTempDir() + "/disc";
    // The part after "sim:@" names a file holding the disc's description. The file does not exist
    // yet, so the drive opens empty.
    CdEnvironment env(("sim:@" + file).c_str());
    MCIERROR error = 0;
    auto drive = mci::openCdDrive(&error);
    ASSERT_NE(drive, nullptr);
    mci::CdToc toc;
    EXPECT_FALSE(drive->readToc(&toc));

    testenv::writeFile(file, std::string("60000,30000\n"));
    // The same open drive picks up the new file; no second open is needed. The tracks are 4500 and
    // 2250 sectors.
    ASSERT_TRUE(drive->readToc(&toc));
    ASSERT_EQ(toc.tracks.size(), 2u);
    EXPECT_EQ(toc.tracks[1].startSector, 150u + 4500);
    EXPECT_EQ(toc.leadOutSector, 150u + 4500 + 2250);
    EXPECT_TRUE(drive->ready());

    // 30001 ms still rounds down to 2250 sectors, so the table of contents would be the same. The
    // change must be noticed all the same, so comparing sector counts is not enough to tell discs
    // apart.
    testenv::writeFile(file, std::string("60000,30001\n"));
    EXPECT_FALSE(drive->ready()) << "another disc";
    EXPECT_TRUE(drive->discPresent());

    std::filesystem::remove(file);
    EXPECT_FALSE(drive->ready());
    EXPECT_FALSE(drive->discPresent());
}

TEST(CdRealDrive, WithoutADriveTheOpenFailsQuietly)
{
    // With a real drive the open could succeed, so the test is skipped there.
    for (const char *node : {"/dev/sr0", "/dev/cdrom"}) {
        if (std::filesystem::exists(node))
            GTEST_SKIP() << "this machine has a CD drive (" << node << ")";
    }
    // The null pointer stands for an unset variable. It needs the cast because a bare nullptr and
    // a string literal would give the list no common type.
    for (const char *name : {static_cast<const char *>(nullptr), "cdio"}) {
        CdEnvironment env(name);
        MCIERROR error = 0;
        std::unique_ptr<mci::CdDrive> drive;
        std::string printed = stderrOf([&] { drive = mci::openCdDrive(&error); });
        EXPECT_EQ(drive, nullptr);
        EXPECT_EQ(error, MCIERR_HARDWARE);
        EXPECT_EQ(printed, "");
    }
}

// ---- The CD audio device through MCI ----------------------------------------

HWND const WINDOW = reinterpret_cast<HWND>(uintptr_t(0xcd));

// The notifications waiting for WINDOW, in order.
std::vector<WPARAM> takeNotifications()
{
    std::vector<WPARAM> out;
    MSG m;
    // Takes the notifications of all windows off the queue; those not meant for WINDOW are
    // dropped.
    while (PeekMessage(&m, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) {
        if (m.hwnd == WINDOW)
            out.push_back(m.wParam);
    }
    return out;
}

// Fixture for tests that go through mciSendCommand, with the drive, the wave output and the clock
// all simulated. id_ is nonzero only while a device is open.
class CdAudioDevice : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testing_hooks::useTestClock(&clock_);
        sim::reset();
        cdsim::reset();
        // Drops notifications an earlier test may have left, which would otherwise be taken for
        // this test's own.
        takeNotifications();
    }
    void TearDown() override
    {
        // The device is closed first, while the clock and the simulated disc it may still use are
        // in place. Draining comes after, so anything posted by the close goes too, and the clock
        // is unhooked before clock_ is destroyed.
        if (id_)
            mciSendCommand(id_, MCI_CLOSE, MCI_WAIT, nullptr);
        takeNotifications();
        testing_hooks::useTestClock(nullptr);
        cdsim::reset();
    }

    // The CD audio device opened as the program opens it; 0 on failure.
    MCIERROR open()
    {
        MCI_OPEN_PARMS p;
        // MCI_OPEN_TYPE_ID makes MCI read this field as a device type number instead of a name.
        p.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO;
        MCIERROR rc = mciSendCommand(
            0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_SHAREABLE | MCI_WAIT, &p);
        if (rc == 0) {
            // Stored only on success, so TearDown never closes a device that did not open. The
            // milliseconds set next are the unit of the positions and lengths in these tests.
            id_ = p.wDeviceID;
            MCI_SET_PARMS set;
            set.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
            EXPECT_EQ(mciSendCommand(id_, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, &set), 0u);
        }
        return rc;
    }

    // The track is optional rather than 0 for "none", because track 0 is itself asked for as a
    // track that does not exist. On failure the result is a filler no test expects, and lastError_
    // holds the code.
    DWORD status(DWORD item, std::optional<DWORD> track = std::nullopt, DWORD extra = 0)
    {
        MCI_STATUS_PARMS p;
        p.dwItem = item;
        DWORD flags = MCI_STATUS_ITEM | MCI_WAIT | extra;
        if (track) {
            p.dwTrack = *track;
            flags |= MCI_TRACK;
        }
        lastError_ = mciSendCommand(id_, MCI_STATUS, flags, &p);
        return lastError_ == 0 ? p.dwReturn : 0xDEADBEEF;
    }

    DWORD capability(DWORD item)
    {
        MCI_GETDEVCAPS_PARMS p;
        p.dwItem = item;
        lastError_ = mciSendCommand(id_, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM | MCI_WAIT, &p);
        return lastError_ == 0 ? p.dwReturn : 0xDEADBEEF;
    }

    MCIERROR play(DWORD from, DWORD to)
    {
        MCI_PLAY_PARMS p;
        p.dwCallback = WINDOW;
        p.dwFrom = from;
        p.dwTo = to;
        // Sent without MCI_WAIT: the call returns while the play runs, and its end arrives as a
        // notification to WINDOW. A play that is refused reports that in the return value.
        return mciSendCommand(id_, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, &p);
    }

    // Lets the simulated wave output's clock run a buffer at a time, giving
    // the play thread a moment between steps, until a notification arrives
    // or `steps` have passed.
    std::vector<WPARAM> runUntilNotified(int steps, const std::function<void(int)> &atStep = {})
    {
        for (int i = 0; i < steps; ++i) {
            // Runs on the test's own thread before the clock moves, so a callback may change the
            // disc or query the device.
            if (atStep)
                atStep(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sim::advance(100);
            std::vector<WPARAM> got = takeNotifications();
            if (!got.empty())
                return got;
        }
        // Empty means no notification came within the steps, which then fails the caller's
        // comparison.
        return {};
    }

    testing_hooks::TestClock clock_;
    MCIDEVICEID id_ = 0;
    MCIERROR lastError_ = 0;
    CdEnvironment env_{"sim"};
};

TEST_F(CdAudioDevice, TheTableOfContentsAnswersInMillisecondsFromTheDiscStart)
{
    cdsim::insert(cdsim::discOfMs({180000, 240000, 1000}));
    ASSERT_EQ(open(), 0u);
    EXPECT_EQ(capability(MCI_GETDEVCAPS_DEVICE_TYPE), MCI_DEVTYPE_CD_AUDIO);
    EXPECT_EQ(capability(MCI_GETDEVCAPS_CAN_PLAY), 1u);
    EXPECT_EQ(capability(MCI_GETDEVCAPS_CAN_EJECT), 1u);
    EXPECT_EQ(capability(MCI_GETDEVCAPS_CAN_RECORD), 0u);

    EXPECT_EQ(status(MCI_STATUS_NUMBER_OF_TRACKS), 3u);
    const DWORD start = status(MCI_STATUS_POSITION, std::nullopt, MCI_STATUS_START);
    EXPECT_EQ(start, 2000u) << "after the two-second lead-in";
    const DWORD length = status(MCI_STATUS_LENGTH);
    // The sum of the three tracks, without the lead-in: 180000 + 240000 + 1000.
    EXPECT_EQ(length, 421000u);

    const struct {
        DWORD track;
        DWORD position;
        DWORD length;
    } tracks[] = {{1, 2000, 180000}, {2, 182000, 240000}, {3, 422000, 1000}};
    // Each position is the one before plus its length: 2000, then 182000, then 422000.
    for (const auto &t : tracks) {
        EXPECT_EQ(status(MCI_STATUS_POSITION, t.track), t.position) << "track " << t.track;
        EXPECT_EQ(status(MCI_STATUS_LENGTH, t.track), t.length) << "track " << t.track;
    }
    // The last track ends where the disc ends.
    EXPECT_EQ(status(MCI_STATUS_POSITION, 3) + status(MCI_STATUS_LENGTH, 3), start + length);
    // Track 0, the one just past the last, and a far higher number. Only the error matters here,
    // not the returned value.
    for (DWORD missing : {0u, 4u, 99u}) {
        status(MCI_STATUS_LENGTH, missing);
        EXPECT_EQ(lastError_, MCIERR_OUTOFRANGE) << "track " << missing;
    }
    EXPECT_EQ(status(MCI_STATUS_READY), 1u);
    EXPECT_EQ(status(MCI_STATUS_MEDIA_PRESENT), 1u);
}

TEST_F(CdAudioDevice, TracksOfOddLengthsStillMeetEndToEnd)
{
    // Lengths that are no whole number of milliseconds in sectors.
    cdsim::insert(cdsim::discOfMs({1013, 2027, 999, 77777}));
    // The tracks are 75, 152, 74 and 5833 sectors, starting at 2000, 3000, 5027 and 6014 ms, and
    // the disc ends at 83787. A length must be the difference of two such positions: rounded up by
    // itself the last would be 77774 and end one millisecond too late.
    ASSERT_EQ(open(), 0u);
    DWORD expectedStart = status(MCI_STATUS_POSITION, std::nullopt, MCI_STATUS_START);
    for (DWORD track = 1; track <= 4; ++track) {
        EXPECT_EQ(status(MCI_STATUS_POSITION, track), expectedStart) << "track " << track;
        expectedStart += status(MCI_STATUS_LENGTH, track);
    }
    EXPECT_EQ(expectedStart, status(MCI_STATUS_POSITION, std::nullopt, MCI_STATUS_START) +
                                 status(MCI_STATUS_LENGTH));
}

TEST_F(CdAudioDevice, APlayFromATrackStartReadsThatTrackUpToItsEnd)
{
    cdsim::insert(cdsim::discOfMs({180000, 240000}));
    ASSERT_EQ(open(), 0u);
    // 182000 ms x 44.1 is exactly frame 8026200, the first of sector 13650, so no rounding blurs
    // the comparison below.
    const DWORD from = status(MCI_STATUS_POSITION, 2);
    const DWORD to = from + 1000;
    ASSERT_EQ(play(from, to), 0u);
    std::vector<WPARAM> got = runUntilNotified(1000);
    // Exactly one notification, and a successful one.
    ASSERT_EQ(got, std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});

    // Every buffer begins with the frame that follows the one before, from
    // the first frame of track 2's first sector.
    const uint64_t firstFrame = uint64_t(150 + 13500) * mci::CD_FRAMES_PER_SECTOR;
    uint64_t frame = firstFrame;
    // Without a write the loop below would check nothing and still pass.
    ASSERT_FALSE(sim::writes().empty());
    for (const sim::WriteRecord &w : sim::writes()) {
        // The first four bytes of a buffer are one frame: the left sample in the low half, the
        // right in the high half. This is the layout decodeSimFrame needs.
        auto left = static_cast<int16_t>(w.firstBytes & 0xFFFF);
        auto right = static_cast<int16_t>(w.firstBytes >> 16);
        auto [sector, inSector] = cdsim::decodeSimFrame(left, right);
        EXPECT_EQ(uint64_t(sector) * mci::CD_FRAMES_PER_SECTOR + inSector, frame);
        // Four bytes per frame. A gap or a repeat between buffers shifts the next buffer's first
        // frame away from this count.
        frame += w.bytes / 4;
    }
    // One second of sound, up to the frame of `to`.
    EXPECT_EQ(frame - firstFrame, 44100u);
    // After the play the position stays at its end and does not fall back to the start.
    EXPECT_EQ(status(MCI_STATUS_POSITION), to);
    EXPECT_EQ(status(MCI_STATUS_CURRENT_TRACK), 2u);
}

TEST_F(CdAudioDevice, AnEjectWhilePlayingFailsThePlayAndTheDriveIsNotReady)
{
    cdsim::insert(cdsim::discOfMs({180000, 240000}));
    ASSERT_EQ(open(), 0u);
    const DWORD from = status(MCI_STATUS_POSITION, 1);
    ASSERT_EQ(play(from, from + 60000), 0u);
    std::vector<WPARAM> got = runUntilNotified(3000, [&](int step) {
        // A few steps in, so the disc goes while the play is under way. The status must show it at
        // once, before the failure notification arrives.
        if (step == 5) {
            cdsim::eject();
            EXPECT_EQ(status(MCI_STATUS_READY), 0u);
            EXPECT_EQ(status(MCI_STATUS_MEDIA_PRESENT), 0u);
        }
    });
    // Long before the minute of the play was over.
    ASSERT_EQ(got, std::vector<WPARAM>{MCI_NOTIFY_FAILURE});
    // The play stopped at the failing read instead of running on through the rest of its minute.
    EXPECT_LT(sim::writes().size(), 50u);
    EXPECT_EQ(status(MCI_STATUS_READY), 0u);
    EXPECT_EQ(status(MCI_STATUS_MODE), MCI_MODE_OPEN);
    // A new play is refused at once.
    EXPECT_EQ(play(from, from + 1000), MCIERR_DEVICE_NOT_READY);
    // Another disc is not the one that was open.
    cdsim::insert(cdsim::discOfMs({180000, 240000}));
    // Present but not ready: the open device stays tied to the disc it was opened with, even when
    // the new one has the same tracks.
    EXPECT_EQ(status(MCI_STATUS_READY), 0u);
    EXPECT_EQ(status(MCI_STATUS_MEDIA_PRESENT), 1u);
    EXPECT_EQ(mciSendCommand(id_, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
    // Cleared so that TearDown does not close the same device twice if the next open fails.
    id_ = 0;
    EXPECT_EQ(open(), 0u) << "the new disc opens";
}

TEST_F(CdAudioDevice, WithoutADiscOrADriveTheOpenFailsWithAText)
{
    const struct {
        const char *name;
        void (*arrange)();
        MCIERROR error;
    } cases[] = {
        {"empty drive", [] {}, MCIERR_DEVICE_NOT_READY},
        {"no drive", [] { cdsim::setDrivePresent(false); }, MCIERR_HARDWARE},
        {"data disc",
         [] {
             // A disc with no audio track is reported like an empty drive, as not ready, and not
             // as a hardware error.
             cdsim::Disc disc;
             disc.tracks.push_back({7500, false});
             cdsim::insert(disc);
         },
         MCIERR_DEVICE_NOT_READY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the drive and brings it back after the case that removed it, which is why the
        // first case has nothing to arrange.
        cdsim::reset();
        c.arrange();
        MCIERROR rc = 0;
        // Only the open runs with stderr captured, and its result is carried out through `rc`. A
        // failure has to be told by the code alone, with nothing printed.
        std::string printed = stderrOf([&] { rc = open(); });
        EXPECT_EQ(rc, c.error);
        EXPECT_EQ(printed, "");
        // Zeroed, so the text reads as empty and fails the check if nothing is written into it.
        char text[128] = {};
        EXPECT_TRUE(mciGetErrorString(rc, text, sizeof text));
        EXPECT_NE(std::string(text), "");
    }
}

} // namespace
