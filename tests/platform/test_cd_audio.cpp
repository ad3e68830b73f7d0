// The CD drives and the CD audio source: the simulated drive's discs, what
// the source reads from which sectors, and the real drive's open on a
// machine without one.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/mci/cd_sim.h"
#include "platform/mci/src/cd_audio.h"
#include "platform/mci/src/cd_drive.h"
#include "tests/support/test_env.h"

namespace {

// Runs `what` with the process's stderr going to a file and returns what was
// written there.
template <typename F> std::string stderrOf(F what)
{
    std::fflush(stderr);
    std::string path = testenv::makeTempDir() + "/stderr";
    FILE *sink = std::fopen(path.c_str(), "w");
    int saved = dup(2);
    dup2(fileno(sink), 2);
    what();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(sink);
    return testenv::readFile(path);
}

// Sets LUMETA_CD for one test and puts back what was there.
class CdEnvironment {
  public:
    explicit CdEnvironment(const char *value)
    {
        if (const char *old = std::getenv("LUMETA_CD"))
            saved_ = old;
        if (value)
            setenv("LUMETA_CD", value, 1);
        else
            unsetenv("LUMETA_CD");
    }
    ~CdEnvironment()
    {
        if (saved_)
            setenv("LUMETA_CD", saved_->c_str(), 1);
        else
            unsetenv("LUMETA_CD");
    }

  private:
    std::optional<std::string> saved_;
};

class CdDriveTest : public ::testing::Test {
  protected:
    void SetUp() override { cdsim::reset(); }
    void TearDown() override { cdsim::reset(); }

    // The simulated drive holding `disc`, with its table of contents read.
    std::shared_ptr<mci::CdDrive> driveWith(const cdsim::Disc &disc, mci::CdToc *toc)
    {
        cdsim::insert(disc);
        MCIERROR error = 0;
        std::shared_ptr<mci::CdDrive> drive = mci::openCdDrive(&error);
        EXPECT_NE(drive, nullptr) << error;
        if (drive) {
            EXPECT_TRUE(drive->readToc(toc));
        }
        return drive;
    }

    CdEnvironment env_{"sim"};
};

// Reads `frames` frames in pieces of `piece` and checks that each frame is
// the next one of the disc, starting at `firstFrame`.
void expectFramesFrom(mci::PcmSource &source, uint64_t firstFrame, size_t frames, size_t piece)
{
    std::vector<int16_t> buffer(piece * 2);
    uint64_t expected = firstFrame;
    size_t left = frames;
    while (left > 0) {
        size_t want = std::min(piece, left);
        ASSERT_EQ(source.read(buffer.data(), want), static_cast<int64_t>(want));
        for (size_t i = 0; i < want; ++i, ++expected) {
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
        DWORD ms = mci::cdSectorToMs(sector);
        uint64_t frame = uint64_t(ms) * mci::CD_SAMPLE_RATE / 1000;
        ASSERT_EQ(frame / mci::CD_FRAMES_PER_SECTOR, sector) << "sector " << sector;
    }
    EXPECT_EQ(mci::cdSectorToMs(150), 2000u);
    EXPECT_EQ(mci::cdSectorToMs(151), 2014u);
}

TEST_F(CdDriveTest, TheTableOfContentsFollowsTheDisc)
{
    cdsim::Disc disc = cdsim::discOfMs({180000, 240000, 1000});
    disc.tracks.push_back({750, false});
    mci::CdToc toc;
    auto drive = driveWith(disc, &toc);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(toc.tracks.size(), 4u);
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
    EXPECT_EQ(source->lengthFrames(), uint64_t(toc.leadOutSector) * 588);

    // Read sizes that end inside a sector, on its edge, and across the
    // source's read-ahead.
    const uint64_t track2 = uint64_t(toc.tracks[1].startSector) * 588;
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

    std::vector<int16_t> buffer(150 * 588 * 2, 1);
    ASSERT_TRUE(source->seekFrame(0));
    ASSERT_EQ(source->read(buffer.data(), 150 * 588), 150 * 588);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(cdsim::sectorsRead(), 0u);

    ASSERT_TRUE(source->seekFrame(uint64_t(toc.tracks[1].startSector) * 588));
    std::fill(buffer.begin(), buffer.end(), 1);
    // The data track runs to the end of the disc: the read stops there.
    ASSERT_EQ(source->read(buffer.data(), 100 * 588), 75 * 588);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 75 * 588 * 2,
                            [](int16_t s) { return s == 0; }));
    EXPECT_EQ(cdsim::sectorsRead(), 0u);
    EXPECT_EQ(source->read(buffer.data(), 588), 0);
}

TEST_F(CdDriveTest, ReadsFailOnceTheDiscIsGoneOrUnreadable)
{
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
        cdsim::reset();
        mci::CdToc toc;
        auto drive = driveWith(cdsim::discOfMs({10000, 10000}), &toc);
        ASSERT_NE(drive, nullptr);
        auto source = mci::makeCdSource(drive, toc);
        std::vector<int16_t> buffer(588 * 2);
        ASSERT_TRUE(source->seekFrame(uint64_t(150) * 588));
        ASSERT_EQ(source->read(buffer.data(), 588), 588);
        c.fault();
        // Reads go on from what was read ahead, then fail for good.
        int64_t got = 0;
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
    EXPECT_FALSE(drive->ready());
    EXPECT_TRUE(drive->discPresent());
}

TEST_F(CdDriveTest, WhatLumetaCdNamesOpens)
{
    {
        CdEnvironment env("none");
        MCIERROR error = 0;
        EXPECT_EQ(mci::openCdDrive(&error), nullptr);
        EXPECT_EQ(error, MCIERR_HARDWARE);
    }
    {
        CdEnvironment env("sim");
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
    CdEnvironment env(("sim:@" + file).c_str());
    MCIERROR error = 0;
    auto drive = mci::openCdDrive(&error);
    ASSERT_NE(drive, nullptr);
    mci::CdToc toc;
    EXPECT_FALSE(drive->readToc(&toc));

    testenv::writeFile(file, std::string("60000,30000\n"));
    ASSERT_TRUE(drive->readToc(&toc));
    ASSERT_EQ(toc.tracks.size(), 2u);
    EXPECT_EQ(toc.tracks[1].startSector, 150u + 4500);
    EXPECT_EQ(toc.leadOutSector, 150u + 4500 + 2250);
    EXPECT_TRUE(drive->ready());

    testenv::writeFile(file, std::string("60000,30001\n"));
    EXPECT_FALSE(drive->ready()) << "another disc";
    EXPECT_TRUE(drive->discPresent());

    std::filesystem::remove(file);
    EXPECT_FALSE(drive->ready());
    EXPECT_FALSE(drive->discPresent());
}

TEST(CdRealDrive, WithoutADriveTheOpenFailsQuietly)
{
    for (const char *node : {"/dev/sr0", "/dev/cdrom"}) {
        if (std::filesystem::exists(node))
            GTEST_SKIP() << "this machine has a CD drive (" << node << ")";
    }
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

} // namespace
