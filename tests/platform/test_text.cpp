// The byte-level text helpers: where UTF-8 may be cut, and ASCII-only case
// folding that leaves every other byte alone.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/core/text.h"

namespace {

struct CutCase {
    const char *what;
    std::string_view text;
    size_t limit;
    size_t expected;
};

TEST(Utf8Prefix, CutsOnlyBeforeACharacter)
{
    using namespace std::string_view_literals;
    const CutCase cases[] = {
        {"shorter than the limit", "abc"sv, 10, 3},
        {"exactly the limit", "abc"sv, 3, 3},
        {"ASCII", "abc"sv, 2, 2},
        {"zero limit", "abc"sv, 0, 0},
        {"empty text", ""sv, 0, 0},
        {"1-byte before a 2-byte", "a\xC3\xA9"sv, 1, 1},
        {"inside a 2-byte", "a\xC3\xA9"sv, 2, 1},
        {"after a 2-byte", "a\xC3\xA9z"sv, 3, 3},
        {"inside a 3-byte, first", "a\xE6\x97\xA5"sv, 2, 1},
        {"inside a 3-byte, second", "a\xE6\x97\xA5"sv, 3, 1},
        {"after a 3-byte", "a\xE6\x97\xA5z"sv, 4, 4},
        {"inside a 4-byte, first", "a\xF0\x9F\x8E\xB5"sv, 2, 1},
        {"inside a 4-byte, second", "a\xF0\x9F\x8E\xB5"sv, 3, 1},
        {"inside a 4-byte, third", "a\xF0\x9F\x8E\xB5"sv, 4, 1},
        {"after a 4-byte", "a\xF0\x9F\x8E\xB5z"sv, 5, 5},
        {"a 4-byte at the very start", "\xF0\x9F\x8E\xB5"sv, 3, 0},
        {"a 2-byte at the very start", "\xC3\xA9"sv, 1, 0},
        // Bytes that are not UTF-8 count one each: a name in another
        // encoding keeps what fits instead of shrinking to nothing.
        {"stray continuation bytes", "\xA9\xA9\xA9\xA9\xA9\xA9"sv, 4, 4},
        {"stray continuation after ASCII", "ab\xA9\xA9\xA9\xA9\xA9"sv, 6, 6},
        {"continuation beyond a 2-byte", "a\xC3\xA9\xA9\xA9"sv, 3, 3},
        {"a lone lead byte", "a\xE6z"sv, 2, 2},
        {"a lead byte cut short, then ASCII", "a\xE6\x97z"sv, 2, 1},
        {"invalid 0xFF before continuation", "a\xFF\x80\x80"sv, 2, 2},
        {"continuation at the start", "\x80\x80"sv, 1, 1},
    };
    for (const CutCase &c : cases)
        EXPECT_EQ(utf8PrefixLength(c.text, c.limit), c.expected) << c.what;
}

TEST(Utf8Prefix, NeverReturnsMoreThanTheLimitOrTheText)
{
    const std::string text = "x\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB5\xA9\xFF";
    for (size_t limit = 0; limit <= text.size() + 2; ++limit) {
        const size_t n = utf8PrefixLength(text, limit);
        EXPECT_LE(n, std::min(limit, text.size())) << limit;
        EXPECT_GE(n + 3, std::min(limit, text.size())) << limit;
    }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(asciiUpper("wav file 1.mid"), "WAV FILE 1.MID");
    EXPECT_EQ(asciiLower("WAV File 1.MID"), "wav file 1.mid");
    // Multi-byte characters and Latin-1 bytes are not letters to fold.
    EXPECT_EQ(asciiUpper("\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");
    EXPECT_EQ(asciiLower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
    EXPECT_EQ(asciiUpper("\xE9\xFF\xB5"), "\xE9\xFF\xB5");
    EXPECT_EQ(asciiLower("\xC9\xDE\xC0"), "\xC9\xDE\xC0");
    // The characters just outside the letter ranges stay.
    EXPECT_EQ(asciiUpper("@[`{"), "@[`{");
    EXPECT_EQ(asciiLower("@[`{"), "@[`{");
}

TEST(AsciiCase, EqualsIgnoringCaseComparesOtherBytesExactly)
{
    EXPECT_TRUE(equalsIgnoringAsciiCase("Speed", "SPEED"));
    EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(equalsIgnoringAsciiCase("Speed", "Speeds"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("wav", "wa"));
    // e-acute and E-acute differ in a byte that ASCII folding leaves alone.
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\xA9", "\xC3\x89"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xE9", "\xC9"));
    EXPECT_TRUE(equalsIgnoringAsciiCase("\xC3\xA9x", "\xC3\xA9X"));
    // '@' and '`' sit next to the letters but are not each other's case.
    EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("[", "{"));
}

} // namespace
