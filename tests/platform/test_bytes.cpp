// Little-endian reads: byte order, high bits, and reads that end exactly at
// the end of their buffer.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "platform/core/bytes.h"

namespace {

TEST(LittleEndian, ReadsTheLowByteFirst)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(readLe16(bytes), 0x0201u);
    EXPECT_EQ(readLe16(bytes + 2), 0x0403u);
    EXPECT_EQ(readLe32(bytes), 0x04030201u);
}

TEST(LittleEndian, HighBitsAreNeitherLostNorSignExtended)
{
    struct Case {
        uint8_t bytes[4];
        uint16_t low16;
        uint32_t all32;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x00000000u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFFu},
        {{0x00, 0x80, 0x00, 0x80}, 0x8000, 0x80008000u},
        {{0x80, 0x00, 0x00, 0x00}, 0x0080, 0x00000080u},
        {{0x00, 0x00, 0x00, 0x80}, 0x0000, 0x80000000u},
        {{0xFE, 0xFF, 0x7F, 0x00}, 0xFFFE, 0x007FFFFEu},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(readLe16(c.bytes), c.low16) << c.all32;
        EXPECT_EQ(readLe32(c.bytes), c.all32) << c.all32;
    }
}

// Each read touches only its own bytes: a value that ends at the last byte of
// a heap buffer of exactly that size reads correctly (and a sanitizer build
// would catch a byte too many).
TEST(LittleEndian, ReadsEndingAtTheBufferEnd)
{
    for (size_t size = 4; size <= 9; ++size) {
        const auto buffer = std::make_unique<uint8_t[]>(size);
        for (size_t i = 0; i < size; ++i)
            buffer[i] = static_cast<uint8_t>(0xA0 + i);
        const uint8_t *end = buffer.get() + size;
        const auto last = static_cast<uint32_t>(0xA0 + size - 1);
        EXPECT_EQ(readLe16(end - 2), (last << 8) | (last - 1)) << size;
        EXPECT_EQ(readLe32(end - 4),
                  (last << 24) | ((last - 1) << 16) | ((last - 2) << 8) | (last - 3))
            << size;
    }
}

TEST(LittleEndian, UnalignedReads)
{
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(readLe32(bytes + 1), 0x55443322u);
    EXPECT_EQ(readLe32(bytes + 3), 0x77665544u);
    EXPECT_EQ(readLe16(bytes + 5), 0x7766u);
}

// Usable where the compiler needs a constant, as in a frame's fixed header.
constexpr uint8_t MAGIC_BYTES[] = {0x4C, 0x4D, 0x54, 0x41};
static_assert(readLe32(MAGIC_BYTES) == 0x41544D4Cu);

} // namespace
