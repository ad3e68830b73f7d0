/*
 * Builds small wave files byte by byte and checks how the engine reads their chunks, picks an
 * output device and reports what it cannot open. riff() joins the chunks and records where the
 * contents of each one start, so results can be compared with the file's own bytes. The chunk
 * table goes to parseWaveChunks() alone, the WaveFileTest cases go on to the simulated device, and
 * the EngineTest cases open files as media. waveFile, waveDevice and pendingError are global and
 * shared by the tests, so faults are set on a fresh simulation before the open, and what was
 * opened is closed afterwards.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/core/testing.h"
#include "platform/mci/mci.h"
#include "platform/wave/waveout_sim.h"
#include "res/strings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/test_env.h"

namespace {

// A declared size that differs from the body makes a broken file: {"data", SOUND, 41} claims one
// byte more than the 40 that follow.
struct Chunk {
    std::string id;
    std::vector<uint8_t> body;
    std::optional<uint32_t> size = {}; // the declared size, when not the body's
};

// offsets runs parallel to the chunks given to riff() and counts from the start of the file, so
// the index of a chunk in a test row finds its contents in bytes.
struct Fixture {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets; // contents offset of each chunk
};

// RIFF stores numbers low byte first: 44100, which is 0xAC44, becomes 0x44, 0xAC.
void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    // The low half goes first, which keeps all four bytes in little-endian order: 44100 becomes
    // 0x44, 0xAC, 0, 0.
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// RIFF(form){chunks}, each chunk padded to an even length.
Fixture riff(const std::vector<Chunk> &chunks, std::optional<uint32_t> riffSize = {},
             const char *outer = "RIFF", const char *form = "WAVE")
{
    Fixture f;
    // The form type opens the body because the RIFF size counts it along with the chunks. A
    // 16-byte fmt and 40 bytes of data give 4 + 24 + 48 = 76.
    std::vector<uint8_t> body(form, form + 4);
    for (const Chunk &c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        put32(body, c.size.value_or(static_cast<uint32_t>(c.body.size())));
        // The body still lacks the outer id and size, 8 bytes that are put in front of it later. A
        // first chunk's contents therefore start at 4 + 8 + 8 = 20, and data after a 16-byte fmt
        // at 44.
        f.offsets.push_back(static_cast<uint32_t>(body.size() + 8));
        body.insert(body.end(), c.body.begin(), c.body.end());
        // The pad byte follows the real length of the body and is not part of the declared size: a
        // chunk of 3 bytes declares 3 and takes up 4.
        if (c.body.size() & 1)
            body.push_back(0);
    }
    f.bytes.assign(outer, outer + 4);
    put32(f.bytes, riffSize.value_or(static_cast<uint32_t>(body.size())));
    f.bytes.insert(f.bytes.end(), body.begin(), body.end());
    return f;
}

std::vector<uint8_t> format(uint16_t channels, uint32_t rate, uint16_t bits = 16,
                            uint16_t tag = WAVE_FORMAT_PCM)
{
    std::vector<uint8_t> out;
    // Block align and byte rate are derived, so they always agree with the other fields: 2
    // channels of 16 bits give 4 bytes per frame and, at 44100 Hz, 176400 bytes per second.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    put16(out, tag);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * align);
    put16(out, align);
    put16(out, bits);
    return out;
}

// Works on a copy, so the shared STEREO block stays intact. at is a byte offset into the block
// laid out by format(): channels at 2, rate at 4, byte rate at 8, block align at 12. at + width
// must not pass the end of the block.
std::vector<uint8_t> withField(std::vector<uint8_t> fmt, size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        fmt[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return fmt;
}

const std::vector<uint8_t> STEREO = format(2, 44100);
// Differs from STEREO in every field but the tag, so a file holding both shows which of the two
// was taken.
const std::vector<uint8_t> MONO = format(1, 8000, 8);
const std::vector<uint8_t> SOUND(40, 0x55);

// Accepts any format, so that the result of the chunk walk depends on the file alone and not on
// the simulated devices.
bool acceptOnMapper(std::span<const uint8_t>, int *deviceId)
{
    *deviceId = WAVE_MAPPER;
    return true;
}

// The indexes refer to the order of the chunks in the row's riff() call. A dataChunk of -1 in an
// accepted row means that a data size of 0 is expected; rejected rows leave both indexes unused.
struct WalkCase {
    const char *name;
    Fixture file;
    bool ok;
    int fmtChunk = -1;  // which chunk's body becomes the format
    int dataChunk = -1; // which chunk gives the data extent
};

std::vector<WalkCase> walkCases()
{
    // Three bytes, so a pad byte follows. A walk that did not skip it would read the next chunk's
    // id one byte too early.
    std::vector<uint8_t> odd = {1, 2, 3};
    // The walk goes on after format and data are found, so a broken LIST at the end still rejects
    // the file. In the plain layout the data starts at 44 and the RIFF ends at 84: 40 bytes fit
    // and 41 do not. A size of 0xFFFFFFF8 added to 44 wraps to 36 in 32 bits, which would look
    // like a position inside the file. A RIFF size of 4000 is accepted although the file ends
    // right after its complete data chunk.
    return {
        {"plain", riff({{"fmt ", STEREO}, {"data", SOUND}}), true, 0, 1},
        {"first fmt wins", riff({{"fmt ", STEREO}, {"fmt ", MONO}, {"data", SOUND}}), true, 0, 2},
        {"first non-empty data wins",
         riff({{"fmt ", STEREO}, {"data", {}}, {"data", SOUND}, {"data", {1, 2}}}), true, 0, 2},
        {"data before fmt", riff({{"data", SOUND}, {"fmt ", STEREO}}), true, 1, 0},
        {"LIST before fmt and after data",
         riff({{"LIST", {'I', 'N', 'F', 'O'}},
               {"fmt ", STEREO},
               {"data", SOUND},
               {"LIST", {'a', 'd', 't', 'l', 1}}}),
         true, 1, 2},
        {"odd chunk and its pad byte",
         riff({{"junk", odd}, {"fmt ", STEREO}, {"data", odd}, {"fact", {9, 0, 0, 0}}}), true, 1,
         2},
        {"only an empty data", riff({{"fmt ", STEREO}, {"data", {}}}), true, 0, -1},
        {"no data", riff({{"fmt ", STEREO}, {"fact", {1, 2, 3, 4}}}), true, 0, -1},
        {"truncated after the data", riff({{"fmt ", STEREO}, {"data", SOUND}}, 4000), true, 0, 1},
        {"broken trailing chunk",
         riff({{"fmt ", STEREO}, {"data", SOUND}, {"LIST", {'I', 'N', 'F', 'O'}, 100}}), false},
        {"data past the RIFF end", riff({{"fmt ", STEREO}, {"data", SOUND, 41}}), false},
        {"size that wraps 32 bits", riff({{"fmt ", STEREO}, {"data", SOUND, 0xFFFFFFF8u}}), false},
        {"no fmt", riff({{"data", SOUND}}), false},
        {"not RIFF", riff({{"fmt ", STEREO}, {"data", SOUND}}, {}, "RIFX"), false},
        {"not WAVE", riff({{"fmt ", STEREO}, {"data", SOUND}}, {}, "RIFF", "AVI "), false},
        {"empty file", Fixture{}, false},
        {"short fact", riff({{"fmt ", STEREO}, {"fact", {1, 2}}, {"data", SOUND}}), false},
        {"fmt shorter than its fields",
         riff({{"fmt ", std::vector<uint8_t>(STEREO.begin(), STEREO.begin() + 12)},
               {"data", SOUND}}),
         false},
        {"fmt of 64 KiB", riff({{"fmt ", std::vector<uint8_t>(65536, 1)}, {"data", SOUND}}), false},
        {"0 channels", riff({{"fmt ", withField(STEREO, 2, 0, 2)}, {"data", SOUND}}), false},
        {"rate 0", riff({{"fmt ", withField(STEREO, 4, 0, 4)}, {"data", SOUND}}), false},
        {"byte rate 0", riff({{"fmt ", withField(STEREO, 8, 0, 4)}, {"data", SOUND}}), false},
        {"block align 0", riff({{"fmt ", withField(STEREO, 12, 0, 2)}, {"data", SOUND}}), false},
    };
}

TEST(WaveChunkWalk, FindsTheFirstFormatAndDataAndRejectsBrokenFiles)
{
    for (const WalkCase &c : walkCases()) {
        SCOPED_TRACE(c.name);
        HMMIO io = mmioOpenMemory(c.file.bytes, MMIO_READ);
        ASSERT_TRUE(io);
        WaveChunks chunks;
        const bool ok = parseWaveChunks(io, &chunks, acceptOnMapper);
        // Closed before the result is checked, because a failing ASSERT leaves the test at once
        // and would skip the close.
        EXPECT_EQ(mmioClose(io, 0), 0u);
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        const Fixture &f = c.file;
        // The format block is the whole chunk, exactly as stored.
        const std::vector<uint8_t> stored(f.bytes.begin() + f.offsets[c.fmtChunk],
                                          f.bytes.begin() + f.offsets[c.fmtChunk] + 16);
        EXPECT_EQ(chunks.formatBlock, stored);
        // Every accepted row uses a block from format(), which is 16 bytes long.
        EXPECT_EQ(chunks.formatSize, 16u);
        if (c.dataChunk < 0) {
            EXPECT_EQ(chunks.dataSize, 0u);
        } else {
            EXPECT_EQ(chunks.dataOffset, f.offsets[c.dataChunk]);
            // The declared size is stored in the four bytes before the contents. Reading the low
            // two is enough, as the chunks picked in this table hold 40 or 3 bytes.
            const uint8_t *size = &f.bytes[f.offsets[c.dataChunk] - 4];
            EXPECT_EQ(chunks.dataSize, static_cast<uint32_t>(size[0] | size[1] << 8));
        }
    }
}

class WaveFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sim::reset();
        discardError();
    }
    void TearDown() override
    {
        // The globals outlive the test, and TearDown() also runs after a failed ASSERT, so this is
        // where a device or file left open by any test is closed.
        if (waveDevice.isOpen)
            closeWaveDevice();
        closeWaveFile();
        discardError();
    }
    bool openFrom(const Fixture &f)
    {
        bytes = f.bytes;
        return openWaveFileFrom(mmioOpenMemory(bytes, MMIO_READ));
    }
    // Besides the error itself, a failed open must leave no handle, no format block and no open
    // device behind.
    void expectReadError()
    {
        EXPECT_EQ(pendingError.severity, 3);
        EXPECT_EQ(pendingError.source, ERR_PROGRAM);
        EXPECT_EQ(pendingError.code, IDS_WAV_READ_ERROR);
        EXPECT_EQ(waveFile.ioHandle, nullptr);
        EXPECT_TRUE(waveFile.formatBlock.empty());
        EXPECT_FALSE(waveDevice.isOpen);
    }
    // Held by the fixture so that the memory behind the handle lasts until TearDown() has closed
    // the file.
    std::vector<uint8_t> bytes;
};

TEST_F(WaveFileTest, OpensTheFileNamedByCurrentFileNameAndTheDevice)
{
    const Fixture f = riff({{"fmt ", STEREO}, {"data", SOUND}});
    // openWaveFile() takes no path; it goes by the current file name, which therefore has to be
    // set first.
    const std::string path = testenv::makeTempDir() + "/song.wav";
    testenv::writeFile(path, f.bytes);
    ASSERT_TRUE(setCurrentFileName(path));
    ASSERT_TRUE(openWaveFile());
    EXPECT_EQ(pendingError.severity, 0);
    EXPECT_TRUE(waveFile.ioHandle);
    EXPECT_EQ(waveFile.dataOffset, f.offsets[1]);
    EXPECT_EQ(waveFile.dataSize, SOUND.size());
    EXPECT_EQ(waveFile.ioBufferDefault, MMIO_DEFAULTBUFFER);
    EXPECT_EQ(waveFile.ioBufferCurrent, MMIO_DEFAULTBUFFER);
    EXPECT_EQ(waveFile.repeatCacheLimit, MMIO_DEFAULTBUFFER);
    const WAVEFORMAT fmt = storedFormat();
    EXPECT_EQ(fmt.nChannels, 2);
    EXPECT_EQ(fmt.nSamplesPerSec, 44100u);
    EXPECT_EQ(fmt.nBlockAlign, 4);
    // openWaveFile() leaves the device open at the file's own rate. After a complete open through
    // enginetest::openWave() the device is closed again, as the device tests assert.
    EXPECT_TRUE(waveDevice.isOpen);
    ASSERT_FALSE(sim::opens().empty());
    EXPECT_EQ(sim::opens().back().format.nSamplesPerSec, 44100u);
}

TEST_F(WaveFileTest, AMissingFileIsAReadError)
{
    // The directory is newly made, so there is no such file in it.
    ASSERT_TRUE(setCurrentFileName(testenv::makeTempDir() + "/none.wav"));
    EXPECT_FALSE(openWaveFile());
    expectReadError();
}

TEST_F(WaveFileTest, ABrokenFileIsAReadErrorWithNothingLeftOpen)
{
    EXPECT_FALSE(openFrom(riff({{"fmt ", STEREO}, {"data", SOUND}, {"LIST", {}, 9}})));
    expectReadError();
    // The broken chunk comes after a valid fmt and data, yet no device may have been opened: the
    // walk has to reach the end of the file first.
    EXPECT_TRUE(sim::opens().empty());
}

TEST_F(WaveFileTest, TheFirstDeviceThatAcceptsTheFormatIsChosen)
{
    // With the mapper and device 0 both refusing, the search has to go on to device 1.
    sim::faults().refuseMapper = true;
    sim::faults().onlyDevice = 1;
    ASSERT_TRUE(openFrom(riff({{"fmt ", STEREO}, {"data", SOUND}})));
    EXPECT_EQ(waveFile.outputDeviceId, 1);
}

TEST_F(WaveFileTest, TheMapperIsAskedFirstThenEachDeviceInTurn)
{
    struct Case {
        int devices;
        bool refuseMapper;
        int onlyDevice;
        bool ok;
        int chosen;
    };
    // Device ids start at 0, so onlyDevice 2 is the last of three devices but does not exist among
    // two, and that row fails. The first row sets no limit with -1, and there the mapper is chosen
    // before any single device.
    for (const Case &c :
         {Case{2, false, -1, true, WAVE_MAPPER}, Case{2, true, 1, true, 1},
          Case{3, true, 2, true, 2}, Case{2, true, 2, false, 0}, Case{0, true, -1, false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices, only " << c.onlyDevice);
        sim::reset(c.devices);
        sim::faults().refuseMapper = c.refuseMapper;
        sim::faults().onlyDevice = c.onlyDevice;
        // 99 is no id that any row expects, so a successful choice that leaves the id unwritten is
        // noticed.
        int chosen = 99;
        ASSERT_EQ(chooseOutputDevice(STEREO, &chosen), c.ok);
        if (c.ok) {
            EXPECT_EQ(chosen, c.chosen);
        }
    }
}

TEST_F(WaveFileTest, NoDeviceAcceptingTheFormatIsAReadError)
{
    sim::reset(2);
    sim::faults().refuseMapper = true;
    // Only ids 0 and 1 exist, so both devices refuse the format. That counts as a fault of the
    // file and not of the wave driver.
    sim::faults().onlyDevice = 5;
    EXPECT_FALSE(openFrom(riff({{"fmt ", STEREO}, {"data", SOUND}})));
    expectReadError();
}

// Devices that refuse the format are the file's problem; no device at all
// is not, and the error says so.
TEST_F(WaveFileTest, NoDeviceAtAllIsTheMissingDriver)
{
    sim::reset(0);
    sim::faults().refuseMapper = true;
    EXPECT_FALSE(openFrom(riff({{"fmt ", STEREO}, {"data", SOUND}})));
    EXPECT_EQ(pendingError.severity, 3);
    EXPECT_EQ(pendingError.source, ERR_WAVE);
    EXPECT_EQ(pendingError.code, MMSYSERR_NODRIVER);
    EXPECT_EQ(waveFile.ioHandle, nullptr);
    EXPECT_TRUE(waveFile.formatBlock.empty());
    EXPECT_FALSE(waveDevice.isOpen);
    // Drops the missing driver error, so that the check below sees only what the second open
    // reports.
    discardError();
    // A file that is no wave file stays a read error, device or not.
    EXPECT_FALSE(openFrom(riff({{"fmt ", STEREO}, {"data", SOUND}}, {}, "RIFX")));
    expectReadError();
}

// The device layer's own error stands; the file is closed again.
TEST_F(WaveFileTest, ADeviceThatFailsToOpenLeavesItsOwnError)
{
    sim::faults().failGetId = true;
    // The file is sound and its format is accepted; the failure comes from opening the device
    // afterwards. The general read error must not replace the more exact one from the device.
    EXPECT_FALSE(openFrom(riff({{"fmt ", STEREO}, {"data", SOUND}})));
    EXPECT_EQ(pendingError.source, ERR_WAVE);
    EXPECT_NE(pendingError.code, IDS_WAV_READ_ERROR);
    EXPECT_EQ(waveFile.ioHandle, nullptr);
    EXPECT_TRUE(waveFile.formatBlock.empty());
    EXPECT_FALSE(waveDevice.isOpen);
}

// Without any wave output device a wave file cannot play through any
// device; the user is told the device is missing, not that the file's kind
// is unknown. Other files still go on to MCI.
using enginetest::EngineTest;

TEST_F(EngineTest, NoWaveOutputDeviceAtAllIsNamedAsTheReason)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint16_t source;
        uint32_t code;
    };
    const Case cases[] = {
        {"song.wav", riff({{"fmt ", STEREO}, {"data", SOUND}}).bytes, ERR_WAVE, MMSYSERR_NODRIVER},
        // A header that announces a track it does not hold: the sequencer
        // takes the file and cannot read it.
        {"tune.mid",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
         ERR_MCI,
         MCIERR_INVALID_FILE},
    };
    std::vector<testing_hooks::ShownBox> boxes;
    testing_hooks::catchMessageBoxes(&boxes);
    allowMessageBoxes(true);
    sim::reset(0);
    ASSERT_EQ(waveOutGetNumDevs(), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testenv::makeTempDir() + "/" + c.name;
        testenv::writeFile(path, c.bytes);
        ASSERT_TRUE(setCurrentFileName(path));
        // The wave error has to come through as the reason for song.wav, while tune.mid must still
        // reach MCI and fail there with MCI's own error.
        EXPECT_FALSE(openMedia());
        EXPECT_EQ(pendingError.severity, 3);
        EXPECT_EQ(pendingError.source, c.source);
        EXPECT_EQ(pendingError.code, c.code);
        // Only the box shown by the flush below is to be counted for this file.
        boxes.clear();
        flushError(true);
        EXPECT_EQ(player.state, PlayState::Closed);
        EXPECT_EQ(waveFile.ioHandle, nullptr);
        EXPECT_FALSE(waveDevice.isOpen);
        if (c.source == ERR_WAVE) {
            // The expected text is fetched from the platform, so the test does not depend on its
            // wording. Only the wave row is compared this way.
            char text[256];
            ASSERT_EQ(waveOutGetErrorText(MMSYSERR_NODRIVER, text, sizeof text), 0u);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Lumeta (Wave Audio)");
            EXPECT_EQ(boxes[0].text, text);
        }
    }
}

// File > Information names an extensible format by its sub-format, the tag
// its SubFormat GUID begins with, and gives the valid bits of a PCM one, as
// for a plain format of that tag.
TEST_F(EngineTest, InformationNamesAnExtensibleFormatBySubFormat)
{
    // bits is the size of the sample's container and validBits the part in use, so 20 valid bits
    // can sit in 24. The 16-bit arguments are split low byte first, like the other numbers in the
    // header.
    const auto extensible = [](uint16_t subFormat, uint16_t bits, uint16_t validBits) {
        rig::WavFormat f;
        f.tag = WAVE_FORMAT_EXTENSIBLE;
        f.bitsPerSample = bits;
        f.extra = {22,
                   0,
                   uint8_t(validBits),
                   uint8_t(validBits >> 8),
                   3,
                   0,
                   0,
                   0,
                   uint8_t(subFormat),
                   uint8_t(subFormat >> 8),
                   0,
                   0,
                   0x00,
                   0x00,
                   0x10,
                   0x00,
                   0x80,
                   0x00,
                   0x00,
                   0xAA,
                   0x00,
                   0x38,
                   0x9B,
                   0x71};
        return f;
    };
    struct Case {
        const char *what;
        rig::WavFormat format;
        const char *name;
        uint16_t bits;
    };
    // The float row expects what a plain file with tag 3 gets: the tag has no name, so its number
    // is shown, and the bits stay 0 because they are given for PCM only.
    const Case cases[] = {
        {"24-bit PCM", extensible(WAVE_FORMAT_PCM, 24, 24), "PCM", 24},
        {"20 valid bits of 24", extensible(WAVE_FORMAT_PCM, 24, 20), "PCM", 20},
        {"float, as a plain float file", extensible(WAVE_FORMAT_IEEE_FLOAT, 32, 32), "3", 0},
        {"plain PCM", rig::cdQuality(), "PCM", 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(enginetest::openWave(rig::writeWav(c.format, 4800)));
        EXPECT_STREQ(mediaInfo.formatName, c.name);
        EXPECT_EQ(mediaInfo.bitsPerSample, c.bits);
        // Each row has to start from closed media, so that mediaInfo is filled from its own file.
        closeMedia();
    }
}

TEST(FormatTagName, NamesTheKnownTagsAndNumbersTheRest)
{
    EXPECT_EQ(formatTagName(0x0002), "Microsoft ADPCM");
    EXPECT_EQ(formatTagName(0x0001), "PCM");
    // The two blanks are part of the expected name, as the comparison is exact.
    EXPECT_EQ(formatTagName(0x0020), "Yamaha  ADPCM");
    EXPECT_EQ(formatTagName(0x1004), "Olivetti OPR");
    EXPECT_EQ(formatTagName(3), "3");
    // The extensible tag itself has no name, only its number. The "PCM" expected for extensible
    // files in the test above therefore has to come from the sub-format.
    EXPECT_EQ(formatTagName(0xFFFE), "65534");
    // Ids 32 + 4 and 32 + 8 hold other strings; their tags have no name.
    EXPECT_EQ(formatTagName(4), "4");
    EXPECT_EQ(formatTagName(8), "8");
}

} // namespace
