/*
 * Runs the mmio calls against inputs with known bytes and checks returned counts, positions,
 * buffer sizes and chunk fields. Most inputs are byte vectors opened in memory; cases about bytes
 * changing on disk, refused opens or positions past 2 GiB use temporary files instead. The chunk
 * cases build RIFF data with putChunk, then walk it by descending into a chunk, reading or
 * descending further, and ascending before going on to the next sibling. Position is state of the
 * handle, so the calls inside a test depend on their order, and a seek of 0 from SEEK_CUR is used
 * to read the position without moving it.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files/mmio.h"
#include "tests/support/test_env.h"

namespace {

// The i * 7 part alone repeats after 256 bytes; adding i / 251 breaks that, so a read that is off
// by a whole 256 bytes is noticed. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after the
// cast.
std::vector<uint8_t> countingBytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Appends the lowest byte first, the order RIFF sizes use: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The declared size is separate from the body, so a caller can leave a pad byte uncounted or write
// a header whose contents come later or are a hole in the file. No pad byte is added here, and id
// must hold at least four characters.
void putChunk(std::vector<uint8_t> &out, const char *id, uint32_t size,
              const std::vector<uint8_t> &body)
{
    out.insert(out.end(), id, id + 4);
    put32(out, size);
    out.insert(out.end(), body.begin(), body.end());
}

// Closes the handle when the scope ends, also when a failed ASSERT returns early, and expects the
// close to succeed. A null h is skipped, which covers a failed open and a handle the test has
// already closed and cleared.
struct Handle {
    HMMIO h = nullptr;
    ~Handle()
    {
        if (h) {
            EXPECT_EQ(mmioClose(h, 0), 0u);
        }
    }
};

std::string tempFile(const std::vector<uint8_t> &bytes)
{
    std::string path = testenv::makeTempDir() + "/f.bin";
    testenv::writeFile(path, bytes);
    return path;
}

} // namespace

// Reads in odd pieces through a tiny buffer, straight reads larger than the
// buffer, and a read that runs into the end.
TEST(Mmio, ReadsEveryByteInOrderWhateverTheBufferSize)
{
    const auto bytes = countingBytes(1000);
    // Size 0 has to be accepted too and must still deliver the bytes correctly.
    for (int32_t bufferSize : {0, 1, 16, 8192}) {
        SCOPED_TRACE(bufferSize);
        Handle f{mmioOpenMemory(bytes, MMIO_READ)};
        ASSERT_TRUE(f.h);
        ASSERT_EQ(mmioSetBuffer(f.h, nullptr, bufferSize, 0), 0u);
        std::vector<uint8_t> got;
        // With a 16-byte buffer these pieces cover the different paths: 3 fits, 17 crosses the
        // buffer's edge, 64 and 200 exceed it. They add up to 290 bytes.
        for (int32_t piece : {3, 17, 64, 1, 200, 5}) {
            std::vector<uint8_t> part(piece);
            ASSERT_EQ(mmioRead(f.h, part.data(), piece), piece);
            got.insert(got.end(), part.begin(), part.end());
        }
        std::vector<uint8_t> rest(2000);
        // 1000 - 290 leaves 710, so asking for 2000 must return 710. The read after that returns
        // 0, which means the end and not an error.
        const int32_t left = 1000 - static_cast<int32_t>(got.size());
        ASSERT_EQ(mmioRead(f.h, rest.data(), 2000), left);
        got.insert(got.end(), rest.begin(), rest.begin() + left);
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(mmioRead(f.h, rest.data(), 10), 0);
    }
}

TEST(Mmio, SeekMovesTheReadPositionAndRefusesBadTargets)
{
    const auto bytes = countingBytes(100);
    Handle f{mmioOpenMemory(bytes, MMIO_READ)};
    uint8_t b = 0;
    EXPECT_EQ(mmioSeek(f.h, 40, SEEK_SET), 40);
    ASSERT_EQ(mmioRead(f.h, &b, 1), 1);
    EXPECT_EQ(b, bytes[40]);
    // The one-byte read at 40 moved the position to 41, so 11 back is 30.
    EXPECT_EQ(mmioSeek(f.h, -11, SEEK_CUR), 30);
    ASSERT_EQ(mmioRead(f.h, &b, 1), 1);
    EXPECT_EQ(b, bytes[30]);
    EXPECT_EQ(mmioSeek(f.h, -1, SEEK_END), 99);
    ASSERT_EQ(mmioRead(f.h, &b, 1), 1);
    EXPECT_EQ(b, bytes[99]);
    // A target before the start and an unknown origin both give -1.
    EXPECT_EQ(mmioSeek(f.h, -1, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek(f.h, 0, 7), -1);
    // Past the end is a valid position that reads nothing.
    EXPECT_EQ(mmioSeek(f.h, 500, SEEK_SET), 500);
    EXPECT_EQ(mmioRead(f.h, &b, 1), 0);
    // A negative length is an error, -1, unlike the 0 for reading past the end.
    EXPECT_EQ(mmioRead(f.h, &b, -1), -1);
}

TEST(Mmio, SetBufferChangesTheReportedSizeAndKeepsThePosition)
{
    const auto bytes = countingBytes(50000);
    Handle f{mmioOpenMemory(bytes, MMIO_READ)};
    MMIOINFO info;
    ASSERT_EQ(mmioGetInfo(f.h, &info, 0), 0u);
    EXPECT_EQ(info.cchBuffer, MMIO_DEFAULTBUFFER);

    uint8_t part[10];
    ASSERT_EQ(mmioRead(f.h, part, 10), 10);
    // The buffer is replaced after 10 bytes were consumed. Bytes fetched ahead into the old buffer
    // must not count as read, so the next read has to begin at bytes[10] and leave the position at
    // 20.
    ASSERT_EQ(mmioSetBuffer(f.h, nullptr, 40000, 0), 0u);
    ASSERT_EQ(mmioGetInfo(f.h, &info, 0), 0u);
    EXPECT_EQ(info.cchBuffer, 40000u);
    ASSERT_EQ(mmioRead(f.h, part, 10), 10);
    EXPECT_EQ(part[0], bytes[10]);
    EXPECT_EQ(mmioSeek(f.h, 0, SEEK_CUR), 20);

    // A negative size and a buffer supplied by the caller are both refused with a nonzero result,
    // and the refusal leaves the 40000-byte buffer in place.
    EXPECT_NE(mmioSetBuffer(f.h, nullptr, -1, 0), 0u);
    char own[16];
    EXPECT_NE(mmioSetBuffer(f.h, own, 16, 0), 0u);
    ASSERT_EQ(mmioGetInfo(f.h, &info, 0), 0u);
    EXPECT_EQ(info.cchBuffer, 40000u);
}

TEST(Mmio, OpenRefusesMissingFilesDirectoriesAndWriting)
{
    const std::string dir = testenv::makeTempDir();
    EXPECT_EQ(mmioOpen((dir + "/none.wav").c_str(), nullptr, MMIO_READ), nullptr);
    EXPECT_EQ(mmioOpen(dir.c_str(), nullptr, MMIO_READ), nullptr);
    const std::string path = tempFile(countingBytes(10));
    // The file exists and opens with MMIO_READ further down, so this failure is due to the flags
    // and not to the path.
    EXPECT_EQ(mmioOpen(path.c_str(), nullptr, 0x1), nullptr);
    MMIOINFO want;
    // The info passed to the open picks the initial buffer size, which mmioGetInfo then reports
    // instead of the default.
    want.cchBuffer = 1234;
    Handle f{mmioOpen(path.c_str(), &want, MMIO_READ | MMIO_DENYWRITE | MMIO_ALLOCBUF)};
    ASSERT_TRUE(f.h);
    MMIOINFO info;
    ASSERT_EQ(mmioGetInfo(f.h, &info, 0), 0u);
    EXPECT_EQ(info.cchBuffer, 1234u);
}

// With the buffer as large as a stretch, reading the stretch again comes from
// memory: bytes changed on disk meanwhile are not seen. With the default
// buffer, smaller than the stretch, they are.
TEST(Mmio, ALargeBufferServesARepeatedStretchFromMemory)
{
    const auto bytes = countingBytes(30000);
    const std::string path = tempFile(bytes);
    for (int32_t bufferSize : {20000, static_cast<int32_t>(MMIO_DEFAULTBUFFER)}) {
        SCOPED_TRACE(bufferSize);
        // The round before left 0xEE on disk, so the original bytes are put back before opening.
        testenv::writeFile(path, bytes);
        Handle f{mmioOpen(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF)};
        ASSERT_TRUE(f.h);
        ASSERT_EQ(mmioSetBuffer(f.h, nullptr, bufferSize, 0), 0u);
        std::vector<uint8_t> first(12000);
        ASSERT_EQ(mmioSeek(f.h, 1000, SEEK_SET), 1000);
        ASSERT_EQ(mmioRead(f.h, first.data(), 12000), 12000);

        // The new contents have the old length. A shorter file would make the second read come
        // back short and hide whether the bytes came from memory.
        testenv::writeFile(path, std::vector<uint8_t>(bytes.size(), 0xEE));
        std::vector<uint8_t> again(12000);
        ASSERT_EQ(mmioSeek(f.h, 1000, SEEK_SET), 1000);
        ASSERT_EQ(mmioRead(f.h, again.data(), 12000), 12000);
        if (bufferSize == 20000)
            EXPECT_EQ(again, first);
        else
            EXPECT_EQ(again, std::vector<uint8_t>(12000, 0xEE));
    }
}

// A file deleted or cut shorter while open reads short, even for bytes still
// held in the buffer, so playback ends instead of playing what is gone.
TEST(Mmio, AFileThatVanishedOrShrankReadsShort)
{
    const auto bytes = countingBytes(5000);
    uint8_t part[100];
    {
        const std::string path = tempFile(bytes);
        Handle f{mmioOpen(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF)};
        ASSERT_EQ(mmioRead(f.h, part, 100), 100);
        // Going back to 0 asks again for bytes that were just read and may still be buffered.
        ASSERT_EQ(mmioSeek(f.h, 0, SEEK_SET), 0);
        // On POSIX systems, removing a name does not end access through a descriptor that is
        // already open, so the 0 below requires that the removal is noticed.
        std::filesystem::remove(path);
        EXPECT_EQ(mmioRead(f.h, part, 100), 0);
    }
    {
        const std::string path = tempFile(bytes);
        Handle f{mmioOpen(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF)};
        ASSERT_EQ(mmioRead(f.h, part, 100), 100);
        // 100 of the remaining 150 bytes are already read, so 50 are left and part[49] is byte 149
        // of the file.
        ASSERT_EQ(truncate(path.c_str(), 150), 0);
        EXPECT_EQ(mmioRead(f.h, part, 100), 50);
        EXPECT_EQ(part[49], bytes[149]);
        ASSERT_EQ(truncate(path.c_str(), 20), 0);
        ASSERT_EQ(mmioSeek(f.h, 0, SEEK_SET), 0);
        EXPECT_EQ(mmioRead(f.h, part, 100), 20);
    }
}

namespace {
// RIFF(WAVE){ "one " 3 bytes + pad, LIST(INFO){ "sub " 2 }, "two " 4 },
// then a chunk after the RIFF chunk.
std::vector<uint8_t> nestedFile()
{
    // Layout of the result: WAVE at 8, "one " at 12 with data at 20 and its pad at 23, LIST at 24
    // with INFO at 32, "sub " at 36, "two " at 46, "past" at 58. The LIST size is 4 + 8 + 2 = 14
    // and the RIFF size is 50, since both count their type code.
    std::vector<uint8_t> list = {'I', 'N', 'F', 'O'};
    putChunk(list, "sub ", 2, {9, 9});
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    putChunk(body, "one ", 3, {1, 2, 3, 0});
    putChunk(body, "LIST", static_cast<uint32_t>(list.size()), list);
    putChunk(body, "two ", 4, {4, 5, 6, 7});
    std::vector<uint8_t> out;
    putChunk(out, "RIFF", static_cast<uint32_t>(body.size()), body);
    putChunk(out, "past", 0, {});
    return out;
}
} // namespace

TEST(Mmio, DescendAndAscendWalkTheChunksOfAParent)
{
    const auto bytes = nestedFile();
    Handle f{mmioOpenMemory(bytes, MMIO_READ)};
    MMCKINFO riff;
    // With MMIO_FINDRIFF, fccType is an input: the form type to look for. The data offset, 8,
    // points at that type, while the position ends up behind it at 12, ready for the first child.
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, MMIO_FINDRIFF), 0u);
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(mmioSeek(f.h, 0, SEEK_CUR), 12);

    MMCKINFO ck;
    ASSERT_EQ(mmioDescend(f.h, &ck, &riff, 0), 0u);
    EXPECT_EQ(ck.ckid, mmioFOURCC('o', 'n', 'e', ' '));
    EXPECT_EQ(ck.cksize, 3u);
    EXPECT_EQ(ck.dwDataOffset, 20u);
    // The data ends at 20 + 3 = 23, and chunks start at even offsets, so the ascend goes to 24.
    ASSERT_EQ(mmioAscend(f.h, &ck, 0), 0u);
    EXPECT_EQ(mmioSeek(f.h, 0, SEEK_CUR), 24); // past the pad byte

    MMCKINFO list;
    // No find flag is set, yet a LIST still has its type read into fccType and the position placed
    // after it, so the next descend meets "sub ".
    ASSERT_EQ(mmioDescend(f.h, &list, &riff, 0), 0u);
    EXPECT_EQ(list.ckid, FOURCC_LIST);
    EXPECT_EQ(list.fccType, mmioFOURCC('I', 'N', 'F', 'O'));
    MMCKINFO sub;
    ASSERT_EQ(mmioDescend(f.h, &sub, &list, 0), 0u);
    EXPECT_EQ(sub.ckid, mmioFOURCC('s', 'u', 'b', ' '));
    ASSERT_EQ(mmioAscend(f.h, &sub, 0), 0u);
    // "sub " ends at 46, which is also where LIST ends, so nothing is left in this parent. The
    // ascend from LIST then leads to "two " at 46.
    EXPECT_EQ(mmioDescend(f.h, &sub, &list, 0), MMIOERR_CHUNKNOTFOUND);
    ASSERT_EQ(mmioAscend(f.h, &list, 0), 0u);

    ASSERT_EQ(mmioDescend(f.h, &ck, &riff, 0), 0u);
    EXPECT_EQ(ck.ckid, mmioFOURCC('t', 'w', 'o', ' '));
    ASSERT_EQ(mmioAscend(f.h, &ck, 0), 0u);
    // The "past" chunk lies after the parent's end and is not found in it.
    EXPECT_EQ(mmioDescend(f.h, &ck, &riff, 0), MMIOERR_CHUNKNOTFOUND);
    ASSERT_EQ(mmioAscend(f.h, &riff, 0), 0u);
    // Without a parent the search is not held to the RIFF chunk, so "past" at 58 is found.
    ASSERT_EQ(mmioDescend(f.h, &ck, nullptr, 0), 0u);
    EXPECT_EQ(ck.ckid, mmioFOURCC('p', 'a', 's', 't'));
}

TEST(Mmio, FindFlagsSkipOtherChunks)
{
    const auto bytes = nestedFile();
    Handle f{mmioOpenMemory(bytes, MMIO_READ)};
    MMCKINFO riff;
    riff.fccType = mmioFOURCC('A', 'V', 'I', ' ');
    EXPECT_EQ(mmioDescend(f.h, &riff, nullptr, MMIO_FINDRIFF), MMIOERR_CHUNKNOTFOUND);
    // The failed search may have moved the position, so the next one starts again from 0.
    ASSERT_EQ(mmioSeek(f.h, 0, SEEK_SET), 0);
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, MMIO_FINDRIFF), 0u);
    MMCKINFO ck;
    ck.ckid = mmioFOURCC('t', 'w', 'o', ' ');
    ASSERT_EQ(mmioDescend(f.h, &ck, &riff, MMIO_FINDCHUNK), 0u);
    uint8_t body[4];
    ASSERT_EQ(mmioRead(f.h, body, 4), 4);
    EXPECT_EQ(body[0], 4);
    // Searches go forward from the current position, which is now behind "two ". Offset 12 is the
    // first child of the WAVE form, and LIST lies ahead of it.
    ASSERT_EQ(mmioSeek(f.h, 12, SEEK_SET), 12);
    MMCKINFO list;
    list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    ASSERT_EQ(mmioDescend(f.h, &list, &riff, MMIO_FINDLIST), 0u);
    EXPECT_EQ(mmioSeek(f.h, 0, SEEK_CUR), static_cast<int32_t>(list.dwDataOffset + 4));
}

// A parent that ends inside the next chunk's header: the header is not read
// from beyond it, so nothing is found.
TEST(Mmio, DescendNeverStartsAChunkThatDoesNotFitInTheParent)
{
    std::vector<uint8_t> bytes;
    putChunk(bytes, "RIFF", 8, {'W', 'A', 'V', 'E', 'a', 'b', 'c', 'd'});
    // The parent ends at 16, in the middle of a header starting at 12. With these zeros the eight
    // bytes would read as an empty chunk named "abcd", so the parent's end is what must stop the
    // descend.
    put32(bytes, 0);
    Handle f{mmioOpenMemory(bytes, MMIO_READ)};
    MMCKINFO riff;
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, MMIO_FINDRIFF), 0u);
    MMCKINFO ck;
    EXPECT_EQ(mmioDescend(f.h, &ck, &riff, 0), MMIOERR_CHUNKNOTFOUND);
}

namespace {
// Writes into an existing file without truncating it. An offset past the end leaves a hole that
// reads as zeros. The function returns void because ASSERT_GE needs that, and a failed open leaves
// this helper but not the calling test.
void writeAt(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}
} // namespace

// A RIFF file may be up to 4 GiB long: positions past 2 GiB seek, read and
// walk chunks like any other. A sparse file holds the few bytes that matter.
TEST(Mmio, PositionsBeyondTwoGibibytesSeekReadAndWalkChunks)
{
    constexpr uint32_t DATA = 0xA0000000u; // 2.5 GiB
    constexpr uint64_t MARK = 0x90000000u; // inside the data, past 2 GiB
    constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
    std::vector<uint8_t> header;
    // The size counts WAVE, the data header, the data, the LIST header and INFO: DATA + 24, which
    // still fits in 32 bits. The RIFF chunk therefore ends at DATA + 32.
    putChunk(header, "RIFF", 4 + 8 + DATA + 8 + 4, {'W', 'A', 'V', 'E'});
    putChunk(header, "data", DATA, {});
    std::vector<uint8_t> list;
    putChunk(list, "LIST", 4, {'I', 'N', 'F', 'O'});
    const std::vector<uint8_t> mark = {'m', 'a', 'r', 'k'};
    const std::string dir = testenv::makeTempDir();
    const std::string path = dir + "/big.wav";
    testenv::writeFile(path, header);
    writeAt(path, 20 + MARK, mark);
    writeAt(path, 20 + uint64_t{DATA}, list);
    // A chunk header at 4 GiB: its contents would start where a chunk
    // offset cannot say.
    std::vector<uint8_t> beyond;
    putChunk(beyond, "junk", 0, {});
    writeAt(path, FOUR_GIB, beyond);

    Handle f{mmioOpen(path.c_str(), nullptr, MMIO_READ)};
    ASSERT_TRUE(f.h);
    MMCKINFO riff;
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, MMIO_FINDRIFF), 0u);
    MMCKINFO data;
    ASSERT_EQ(mmioDescend(f.h, &data, &riff, 0), 0u);
    EXPECT_EQ(data.cksize, DATA);
    EXPECT_EQ(data.dwDataOffset, 20u);

    EXPECT_EQ(mmioSeek(f.h, static_cast<int64_t>(20 + MARK), SEEK_SET),
              static_cast<int64_t>(20 + MARK));
    std::vector<uint8_t> got(4);
    ASSERT_EQ(mmioRead(f.h, got.data(), 4), 4);
    EXPECT_EQ(got, mark);
    EXPECT_EQ(mmioSeek(f.h, -4, SEEK_CUR), static_cast<int64_t>(20 + MARK));
    // The header at 4 GiB is the last thing in the file and eight bytes long, so 8 before the end
    // is 4 GiB exactly.
    EXPECT_EQ(mmioSeek(f.h, -8, SEEK_END), static_cast<int64_t>(FOUR_GIB));

    // Starting from the front of the data makes the ascend cover the whole 2.5 GiB itself.
    ASSERT_EQ(mmioSeek(f.h, 20, SEEK_SET), 20);
    ASSERT_EQ(mmioAscend(f.h, &data, 0), 0u);
    EXPECT_EQ(mmioSeek(f.h, 0, SEEK_CUR), static_cast<int64_t>(20 + uint64_t{DATA}));
    MMCKINFO info;
    ASSERT_EQ(mmioDescend(f.h, &info, &riff, 0), 0u);
    EXPECT_EQ(info.ckid, FOURCC_LIST);
    EXPECT_EQ(info.fccType, mmioFOURCC('I', 'N', 'F', 'O'));
    EXPECT_EQ(info.dwDataOffset, 28u + DATA);
    ASSERT_EQ(mmioAscend(f.h, &info, 0), 0u);
    EXPECT_EQ(mmioDescend(f.h, &info, &riff, 0), MMIOERR_CHUNKNOTFOUND);

    ASSERT_EQ(mmioSeek(f.h, static_cast<int64_t>(FOUR_GIB), SEEK_SET),
              static_cast<int64_t>(FOUR_GIB));
    // The contents would start at 4 GiB + 8, which wraps to 8 in a 32-bit offset. The chunk is
    // reported as not found instead.
    EXPECT_EQ(mmioDescend(f.h, &info, nullptr, 0), MMIOERR_CHUNKNOTFOUND);

    // The file is closed before its directory is removed, and h is cleared so that Handle does not
    // close it a second time.
    EXPECT_EQ(mmioClose(f.h, 0), 0u);
    f.h = nullptr;
    std::filesystem::remove_all(dir);
}
