// Profile files: the text format, the cached API and the atomic save.
#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/text.h"
#include "platform/files/profile.h"
#include "rig/files.h"
#include "tests/support/test_env.h"

namespace {

// Tests profile files at two levels: the text model that parses, edits and serializes a document
// in memory, and the cached profile calls whose changes reach disk through an atomic save. Most
// document cases parse a text, change it and compare what is read back or written with exact
// strings. The file cases work in a fresh temporary folder and check the bytes, modes and links on
// disk themselves, because a cached write can succeed long before its flush does. The cache
// belongs to the process and outlives a test case, so the fixture flushes it with four null
// arguments before and after each one.
std::string valueOr(const profile::Document &doc, const char *section, const char *key,
                    const char *missing = "<missing>")
{
    // A missing key gives the marker text, which keeps it apart from a key with an empty value.
    // The found value is copied into a string of its own, so the result stays good when the
    // document was a temporary, as in the reparse checks below.
    const auto v = profile::findValue(doc, section, key);
    return v ? std::string(*v) : missing;
}

class ProfileFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A change still cached from an earlier case would otherwise be written, or be read, in
        // the middle of this one.
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        dir = testenv::makeTempDir();
        file = dir + "/test.ini";
    }
    void TearDown() override
    {
        // Must come before the folder is removed: a save creates missing folders, so a later flush
        // could bring the deleted directory back.
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
        std::filesystem::remove_all(dir);
    }
    // Reads the fixture's file through the cached call, so it sees writes that have not reached
    // the disk. Values over 255 bytes come back cut.
    std::string read(const char *section, const char *key, const char *def = "<default>")
    {
        char buffer[256];
        GetPrivateProfileString(section, key, def, buffer, sizeof buffer, file.c_str());
        return buffer;
    }
    std::string dir;
    std::string file;
};

} // namespace

TEST(ProfileParse, KeepsValidLinesAndSkipsTheRest)
{
    // The value alone is as long as the limit, so with "Long=" in front the line is five bytes
    // over it.
    const std::string overlong = "Long=" + std::string(profile::PROFILE_LINE_LIMIT, 'x');
    // Each bad line sits among good ones to show that only that line is lost. In "Bad\xC3(" the
    // lead byte wants a continuation byte and "(" is none. "[Broken" has no closing bracket but
    // still ends [Main], so Stray belongs to no section, until [main] opens the first section
    // again under another case.
    const std::string text = "\xEF\xBB\xBF"
                             "orphan=before any section\n"
                             "; a comment\n"
                             "[Main]\r\n"
                             "  Alpha = one \r\n"
                             "garbage without equals\n"
                             "=no key\n" +
                             overlong +
                             "\n"
                             "Bad\xC3(=invalid utf-8\n"
                             "Overlong\xC0\xAF=encoded slash\n"
                             "Quoted=\"  spaced  \"\n"
                             "Beta=two=three\n"
                             "Alpha=second copy\n"
                             "[Broken\n"
                             "Stray=must not join Main\n"
                             "[Other]\n"
                             "Gamma=\xE6\x97\xA5\xE6\x9C\xAC\n"
                             "[main]\n"
                             "Delta=reopened\n"
                             "Last=no newline at end";
    const profile::Document doc = profile::parse(text);

    struct Case {
        const char *section, *key, *expected;
    };
    // Of two Alpha lines the first wins. Only the first "=" splits a line, so Beta keeps
    // "two=three", and quotes keep the spaces that trimming would take.
    const Case cases[] = {
        {"Main", "Alpha", "one"},
        {"MAIN", "alpha", "one"},
        {"Main", "Quoted", "  spaced  "},
        {"Main", "Beta", "two=three"},
        {"Main", "Delta", "reopened"},
        {"Main", "Last", "no newline at end"},
        {"Other", "Gamma", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"Main", "Stray", "<missing>"},
        {"Broken", "Stray", "<missing>"},
        {"Main", "Long", "<missing>"},
        {"Main", "Bad\xC3(", "<missing>"},
        {"Main", "Overlong\xC0\xAF", "<missing>"},
        {"", "orphan", "<missing>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valueOr(doc, c.section, c.key), c.expected) << c.section << "/" << c.key;
    // Main comes second because [main] reopened it after [Other]; it is listed in the spelling of
    // its first header.
    EXPECT_EQ(profile::sectionNames(doc), (std::vector<std::string>{"Other", "Main"}));
}

TEST(ProfileParse, RewriteKeepsCommentsAndSetsSectionsApart)
{
    profile::Document doc = profile::parse("; settings\n[A]\nx=1\n; note on x\n\n[B]\ny=2\n");
    // Z goes after the last line of [A] that is not blank, here the note, so the empty line still
    // parts it from [B]. Setting "X" next changes the value of the existing x and leaves the key's
    // spelling alone. The new section C gets an empty line before it, and the leading space of its
    // value forces quotes.
    ASSERT_TRUE(profile::setValue(doc, "a", "Z", "3"));
    ASSERT_TRUE(profile::setValue(doc, "A", "X", "10"));
    ASSERT_TRUE(profile::setValue(doc, "C", "w", " padded"));
    EXPECT_EQ(profile::serialize(doc),
              "; settings\n[A]\nx=10\n; note on x\nZ=3\n\n[B]\ny=2\n\n[C]\nw=\" padded\"\n");
    EXPECT_EQ(valueOr(profile::parse(profile::serialize(doc)), "C", "w"), " padded");

    // The empty line after [B] goes with the section, so one empty line, not two, is left between
    // [A] and [C].
    profile::deleteSection(doc, "b");
    profile::deleteKey(doc, "A", "z");
    EXPECT_EQ(profile::serialize(doc),
              "; settings\n[A]\nx=10\n; note on x\n\n[C]\nw=\" padded\"\n");
}

// Whatever the input, what is kept is written so that it reads back the same.
TEST(ProfileParse, WrittenTextReadsBackAsKept)
{
    // The pieces are the characters the format gives a meaning to, whole and broken UTF-8, and a
    // few plain letters, so random joins often come close to valid lines. The NUL needs the
    // counted constructor, since the literal "\0" would make an empty string. "\n[S]\n" gives many
    // rounds a section for their keys to land in.
    const std::string pieces[] = {"[",       "]",        "=",    ";",    "#",
                                  "\"",      " ",        "\t",   "\r",   "\n",
                                  "\n[S]\n", "\xC3\xA9", "\xC3", "\xFF", std::string(1, '\0'),
                                  "a",       "Key",      "v"};
    // The fixed seed makes a failing round number repeatable.
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i)
            text += pieces[pick(random)];
        // The random text itself may lose lines in the first pass, so it is not compared. What the
        // first pass wrote must come through a second one unchanged, byte for byte.
        const std::string once = profile::serialize(profile::parse(text));
        ASSERT_TRUE(profile::isValidUtf8(once)) << round;
        ASSERT_EQ(profile::serialize(profile::parse(once)), once) << round;
    }
}

TEST(ProfileParse, RefusesWhatCouldNotBeReadBack)
{
    profile::Document doc;
    const std::string longValue(profile::PROFILE_LINE_LIMIT, 'v');
    struct Case {
        std::string section, key, value;
    };
    // Each of these would read back as something else. Key "a=b" with value "v" would become key
    // "a" with value "b=v", ";k" would be a comment, " k" would lose its space, and a line break
    // would split the entry in two.
    const Case refused[] = {
        {"S", "k", "line\nbreak"}, {"S", "k", "cr\rhere"}, {"S", "a=b", "v"},
        {"S", "[k", "v"},          {"S", ";k", "v"},       {"S", " k", "v"},
        {"S]", "k", "v"},          {"", "k", "v"},         {"S", "", "v"},
        {"S", "k", "bad\xFF"},     {"S", "k", longValue},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(profile::setValue(doc, c.section, c.key, c.value)) << c.key << "|" << c.value;
    // A refused value must not leave an empty section S behind as a side effect.
    EXPECT_TRUE(profile::sectionNames(doc).empty());
    EXPECT_TRUE(profile::setValue(doc, "S", "k", std::string(4096, 'p')));
}

TEST(ProfileParse, Utf8PrefixNeverSplitsACharacter)
{
    const std::string text = "a\xC3\xA9\xE6\x97\xA5"; // a, e-acute, a CJK character
    // Indexed by the limit in bytes. The characters end at bytes 1, 3 and 6, so limit 2 falls
    // inside the second one and gives 1, limits 4 and 5 fall inside the third and give 3, and
    // limit 7 lies past the end and gives the whole 6.
    const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6};
    for (size_t limit = 0; limit < std::size(expected); ++limit)
        EXPECT_EQ(utf8PrefixLength(text, limit), expected[limit]) << limit;
}

TEST_F(ProfileFileTest, WritesStayCachedUntilFlushedThenReachTheDisk)
{
    ASSERT_TRUE(WritePrivateProfileString("Sec", "Key", "value", file.c_str()));
    EXPECT_EQ(read("SEC", "key"), "value");
    // Checked after the read, so it also shows that reading a changed value back does not write
    // the file.
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(testenv::readFile(file), "[Sec]\nKey=value\n");

    // After a flush the cache is dropped, so a change made on disk is seen.
    testenv::writeFile(file, "[Sec]\nKey=edited\n");
    EXPECT_EQ(read("Sec", "Key"), "edited");
}

TEST_F(ProfileFileTest, UnflushedWritesReachTheDiskAtExit)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WritePrivateProfileString("S", "k", "at exit", file.c_str());
        // Must be exit and not _exit, which would skip the exit handlers and static destructors
        // and with them any chance to save. It also ends the child here, so the child never runs
        // the fixture's TearDown and the folder is still there for the parent.
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(testenv::readFile(file), "[S]\nk=at exit\n");
}

TEST_F(ProfileFileTest, CachingAnotherFileWritesTheFirst)
{
    const std::string other = dir + "/other.ini";
    ASSERT_TRUE(WritePrivateProfileString("A", "k", "1", file.c_str()));
    // Only one file is cached at a time, so this write to the second file has to save the first,
    // with no flush asked for.
    ASSERT_TRUE(WritePrivateProfileString("B", "k", "2", other.c_str()));
    EXPECT_EQ(testenv::readFile(file), "[A]\nk=1\n");
    EXPECT_EQ(read("A", "k"), "1"); // back to the first file; the second is written
    EXPECT_EQ(testenv::readFile(other), "[B]\nk=2\n");
}

TEST_F(ProfileFileTest, CreatesAPrivateDirectoryOnFirstWrite)
{
    const std::string nested = dir + "/a/b/test.ini";
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", nested.c_str()));
    ASSERT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(ProfileFileTest, NullNamesListDeleteAndFlush)
{
    testenv::writeFile(file, "[One]\nalpha=1\nBeta=2\ngamma=3\n[Two]\nx=y\n");
    char buffer[64];
    int n = GetPrivateProfileString("one", nullptr, "", buffer, sizeof buffer, file.c_str());
    // The returned count leaves out the last NUL, so one more byte is compared. The names take 6 +
    // 5 + 6 = 17 bytes with their NULs, and the closing NUL makes 18. The expected text needs its
    // length given, or it would end at its first NUL.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1),
              std::string("alpha\0Beta\0gamma\0\0", 18));

    // A list that does not fit is cut and still ends in two NULs.
    n = GetPrivateProfileString("One", nullptr, "", buffer, 9, file.c_str());
    // Of the 9 bytes two are kept for the closing NULs, which leaves 7 for "alpha", its NUL and
    // the "B" of Beta. The count is 8, as it includes the first of the two.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("alpha\0B\0\0", 9));
    n = GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("One\0Two\0\0", 9));
    // An empty list returns 0 but still writes both NULs, so a caller that walks the list to an
    // empty name stops at once.
    EXPECT_EQ(GetPrivateProfileString("None", nullptr, "", buffer, sizeof buffer, file.c_str()), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '\0');

    // A null value deletes the key, a null key the whole section; both find their names without
    // regard to case.
    ASSERT_TRUE(WritePrivateProfileString("ONE", "BETA", nullptr, file.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("two", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(read("One", "Beta"), "<default>");
    EXPECT_EQ(read("Two", "x"), "<default>");
    ASSERT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, file.c_str()));
    EXPECT_EQ(testenv::readFile(file), "[One]\nalpha=1\ngamma=3\n");
}

TEST_F(ProfileFileTest, ValuesAreCutAtCharacterBoundaries)
{
    testenv::writeFile(file, "[S]\nk=ab\xE6\x97\xA5z\n");
    char buffer[8];
    // A buffer of 5 holds 4 bytes of text, but the three-byte character would end at byte 5, so
    // the cut falls back to 2. With 6 it just fits and only "z" is lost.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, 5, file.c_str()), 2);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, 6, file.c_str()), 5);
    EXPECT_STREQ(buffer, "ab\xE6\x97\xA5");
    // The default is cut by the same rule: 3 bytes of room hold one two-byte character.
    EXPECT_EQ(GetPrivateProfileString("S", "missing", "\xC3\xA9\xC3\xA9", buffer, 4, file.c_str()),
              2);
    EXPECT_STREQ(buffer, "\xC3\xA9");
}

TEST_F(ProfileFileTest, IntegersReadAsDecimal)
{
    testenv::writeFile(file, "[S]\na=42\nb=  -12x\nc=abc\nd=+7\ne=\n");
    struct Case {
        const char *key;
        UINT expected;
    };
    // Reading stops at the first character that is no digit, so "-12x" gives -12, which wraps to a
    // large unsigned number. A key that is there but holds no number gives 0; the default of 99 is
    // for a missing key only.
    const Case cases[] = {{"a", 42}, {"b", static_cast<UINT>(-12)}, {"c", 0}, {"d", 7}, {"e", 0},
                          {"zz", 99}};
    for (const Case &c : cases)
        EXPECT_EQ(GetPrivateProfileInt("s", c.key, 99, file.c_str()), c.expected) << c.key;
}

TEST_F(ProfileFileTest, RefusedWriteChangesNothing)
{
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "two\nlines", file.c_str()));
    EXPECT_EQ(read("S", "k"), "<default>");
    // With the refused write nothing waits to be saved, so the flush succeeds and creates no file.
    ASSERT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A save killed at any moment leaves the old file or the new one, whole. The
// child only writes, so the kills land in the write itself.
TEST_F(ProfileFileTest, KilledSaveLeavesAWholeFile)
{
    constexpr int KEYS = 250;
    const auto content = [&](char fill) {
        std::string text = "; kept\n[Data]\n";
        // 250 values of 4000 bytes make about 1 MB, so that a save takes long enough to be hit.
        // Both contents have the same length and differ in every value, so a mix of the two would
        // match neither.
        for (int k = 0; k < KEYS; ++k)
            text += "k" + std::to_string(k) + "=" + std::string(4000, fill) + "\n";
        return text;
    };
    const std::string a = content('a');
    const std::string b = content('b');
    testenv::writeFile(file, a);
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Starts with b because the file already holds a, so the first save changes it. The
            // loop has no end; the child leaves it only by the kill.
            for (int i = 0;; ++i)
                (void)profile::writeFileAtomically(file, i % 2 ? a : b);
        }
        // A random wait of up to 20 ms moves the kill to a different point of the save each round.
        usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the file is read, or a save could still land between the
        // kill and the check.
        waitpid(child, &status, 0);

        const std::string text = testenv::readFile(file);
        EXPECT_TRUE(text == a || text == b) << "round " << round << ", " << text.size() << " bytes";
        EXPECT_EQ(profile::keyNames(profile::parse(text), "Data").size(),
                  static_cast<size_t>(KEYS));
    }
}

namespace {

// Bytes the heap holds for the program now.
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    // Large blocks are mapped on their own and are not part of the first figure, so both are
    // needed to see a buffer of several megabytes.
    return m.uordblks + m.hblkhd;
}

} // namespace

// A file of millions of short lines takes about its own size in memory, not
// dozens of bytes for each line of two; a key that stands many times is still
// read from its first line.
TEST(ProfileParse, MemoryStaysNearTheFilesSizeWhateverTheLines)
{
    constexpr size_t FILE_SIZE = 4 << 20;
    struct Case {
        const char *what;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        std::string (*line)(size_t i);
    };
    const Case cases[] = {
        {"blank lines", [](size_t) { return std::string("\n"); }},
        {"comments", [](size_t) { return std::string(";\n"); }},
        {"one key repeated", [](size_t i) { return "Key=" + std::to_string(i % 10) + "\n"; }},
        {"distinct keys", [](size_t i) { return std::to_string(i) + "=\n"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "[Lumeta]\nKey=first\n";
        // Bounded by size and not by line count, so short lines come in the largest numbers: about
        // four million for the blank ones.
        for (size_t i = 0; text.size() < FILE_SIZE; ++i)
            text += c.line(i);
        // Taken after the text is built, so the difference counts what the document holds and not
        // its input.
        const size_t before = heapInUse();
        const profile::Document doc = profile::parse(text);
        const size_t held = heapInUse() - before;
        // For blank lines this allows three bytes a line, so even one 8-byte offset kept for each
        // line would fail.
        EXPECT_LT(held, 3 * text.size()) << held << " bytes for " << text.size();
        EXPECT_EQ(valueOr(doc, "Lumeta", "Key"), "first");
        EXPECT_EQ(profile::serialize(doc), text); // every line is kept
    }
}

// Sections are found through an index: many of them, headers that repeat
// (the section then stands where its last header stood), names that differ
// in case only, sections deleted and added again.
TEST(ProfileParse, ManySectionsAreFoundAndKeepTheirOrder)
{
    constexpr int SECTIONS = 20000;
    std::string text;
    for (int i = 0; i < SECTIONS; ++i) {
        text += "[File" + std::to_string(i) + "]\nPath=/music/" + std::to_string(i) + ".wav\n";
        // At i = 999 this adds [FILE499] right after File999, in capitals so that finding the
        // earlier section depends on ignoring case.
        if (i % 1000 == 999) // reopens a section seen long before
            text += "[FILE" + std::to_string(i - 500) + "]\nFrom=" + std::to_string(i) + "\n";
    }
    profile::Document doc = profile::parse(text);
    const std::vector<std::string> names = profile::sectionNames(doc);
    // The reopened headers add no names: each joins the section it repeats.
    ASSERT_EQ(names.size(), static_cast<size_t>(SECTIONS));
    // File499 was reopened after File999: it stands there now.
    const auto at = [&](const std::string &name) {
        // This search does respect case, so finding "File499" also shows that the first spelling
        // was kept after [FILE499].
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_EQ(at("File499"), at("File999") + 1);
    EXPECT_EQ(valueOr(doc, "file499", "From"), "999");
    // Steps of 7 reach some reopened sections too, such as File2499, whose Path stood before the
    // second header.
    for (int i = 0; i < SECTIONS; i += 7)
        ASSERT_EQ(valueOr(doc, ("fILE" + std::to_string(i)).c_str(), "path"),
                  "/music/" + std::to_string(i) + ".wav")
            << i;

    constexpr int DELETE_EVERY = 97;
    for (int i = 0; i < SECTIONS; i += DELETE_EVERY)
        profile::deleteSection(doc, "File" + std::to_string(i));
    // Reads every section and not just the deleted ones, since a deletion that left the index
    // pointing at the wrong place would show in a neighbour. File6499 is among the deleted and had
    // been reopened, so both its parts have to go.
    for (int i = 0; i < SECTIONS; ++i)
        ASSERT_EQ(valueOr(doc, ("File" + std::to_string(i)).c_str(), "Path"),
                  i % DELETE_EVERY ? "/music/" + std::to_string(i) + ".wav" : "<missing>")
            << i;
    ASSERT_TRUE(profile::setValue(doc, "File0", "Path", "/again.wav"));
    // A section added again after its deletion is new and goes to the end, not back to its old
    // first place.
    EXPECT_EQ(profile::sectionNames(doc).back(), "File0");
    EXPECT_EQ(valueOr(doc, "FILE0", "Path"), "/again.wav");
    // The order held in memory after all these changes must be the order a reader of the written
    // text gets.
    EXPECT_EQ(profile::sectionNames(profile::parse(profile::serialize(doc))),
              profile::sectionNames(doc));
}

// A header line the parser cannot read (a bad byte, overlong) still ends the
// section above: its keys must not be taken for that section's.
TEST(ProfileParse, UnreadableHeaderEndsTheSectionAbove)
{
    // The first literal is split because "\xFFe" would read the "e" as another hex digit. In the
    // third, "\000" takes exactly three octal digits, so the "1" after it is a character of the
    // name and the text is 10 bytes long.
    const std::string headers[] = {
        "[Lum\xFF"
        "eta]",
        "[" + std::string(profile::PROFILE_LINE_LIMIT, 'x') + "]",
        std::string("  [File\0001]", 10), // a NUL in it
    };
    for (const std::string &header : headers) {
        const profile::Document doc = profile::parse("[File0]\nPath=/a.wav\n" + header +
                                                     "\nPath=/b.wav\nFrom=10\n[File2]\n"
                                                     "Path=/c.wav\n");
        // From is the telling key: if the bad header were merely skipped, it would be listed here,
        // while the second Path would hide behind the first.
        EXPECT_EQ(profile::keyNames(doc, "File0"), (std::vector<std::string>{"Path"}))
            << header.substr(0, 12);
        EXPECT_EQ(valueOr(doc, "File2", "Path"), "/c.wav");
    }
}

namespace {

using testenv::modeOf;
using testenv::ScopedUmask;

// Has to run after the file's last write, which would set the time back to now. It returns void
// because ASSERT_EQ needs that; a failure leaves only this helper, and the case goes on.
void setAge(const std::string &path, int seconds)
{
    const timespec when[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, 0), 0) << path;
}

} // namespace

// Directories the save creates are private and usable whatever the umask;
// one that already exists keeps the mode its owner gave it.
TEST_F(ProfileFileTest, StrictUmaskStillGivesUsableDirectoriesAndAPrivateFile)
{
    // This mask takes away the owner's write bit as well: a folder asked for with 0700 would come
    // out as 0500, and the next level could not be made in it.
    const ScopedUmask strict(0277);
    const std::string nested = dir + "/config/lumeta/test.ini";
    ASSERT_TRUE(profile::writeFileAtomically(nested, "[S]\nk=1\n"));
    EXPECT_EQ(modeOf(dir + "/config"), 0700u);
    EXPECT_EQ(modeOf(dir + "/config/lumeta"), 0700u);
    EXPECT_EQ(modeOf(nested), 0600u);
    EXPECT_EQ(testenv::readFile(nested), "[S]\nk=1\n");
    // The second save must not find its own file read-only.
    ASSERT_TRUE(profile::writeFileAtomically(nested, "[S]\nk=2\n"));
    EXPECT_EQ(testenv::readFile(nested), "[S]\nk=2\n");

    const std::string shared = dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The mask is still in force, so mkdir alone would not give the mode wanted here.
    ASSERT_EQ(::chmod(shared.c_str(), 0750), 0);
    const std::string existing = shared + "/test.ini";
    testenv::writeFile(existing, "old\n");
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    // The new content must take over the 0640 of the file it replaces, not the 0600 a new file
    // gets.
    ASSERT_TRUE(profile::writeFileAtomically(existing, "new\n"));
    EXPECT_EQ(modeOf(shared), 0750u);
    EXPECT_EQ(modeOf(existing), 0640u);
}

// What killed saves left behind goes at the next save; nothing else does.
TEST_F(ProfileFileTest, SaveRemovesStaleTemporaryFilesOfItsOwnOnly)
{
    testenv::writeFile(file, "[S]\nk=old\n");
    struct Case {
        std::string name;
        int ageSeconds;
        bool locked;
        bool removed;
    };
    // A leftover is recognised by the file's own name, ".save-" and exactly six letters or digits.
    // "fresh1" and "locked" fit that pattern, so only their age and their lock spare them.
    // "toolong" has seven letters and "ab_c12" an underscore, so they stay however old they are.
    const Case cases[] = {
        {"test.ini.save-a1B2c3", 3600, false, true},   {"test.ini.save-ZZZZZZ", 120, false, true},
        {"test.ini.save-fresh1", 0, false, false},   // a save may be writing it
        {"test.ini.save-locked", 3600, true, false}, // a live save holds it
        {"test.ini.save-toolong", 3600, false, false}, {"test.ini.save-ab_c12", 3600, false, false},
        {"test.ini.backup", 3600, false, false},       {"test.ini.a1B2c3", 3600, false, false},
        {"other.ini.save-a1B2c3", 3600, false, false},
    };
    std::vector<int> locks;
    for (const Case &c : cases) {
        const std::string path = dir + "/" + c.name;
        testenv::writeFile(path, std::string(1000, 'x'));
        setAge(path, c.ageSeconds);
        if (c.locked) {
            // A flock belongs to the opening and not to the process, so this one stands in the way
            // of the save's own attempt though both run in one process. The descriptors stay open
            // until the save is done, as closing them would drop the locks.
            const int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }
    ASSERT_TRUE(profile::writeFileAtomically(file, "[S]\nk=new\n"));
    for (int fd : locks)
        ::close(fd);
    for (const Case &c : cases)
        EXPECT_EQ(!std::filesystem::exists(dir + "/" + c.name), c.removed) << c.name;
    EXPECT_EQ(testenv::readFile(file), "[S]\nk=new\n");
}

// A settings file that is a symbolic link stays one; the file it points to
// is what the save replaces, atomically and in its own directory.
TEST_F(ProfileFileTest, SymlinkedFileIsUpdatedThroughTheLink)
{
    ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
    struct Case {
        std::string link, target, finalFile;
    };
    // A relative target counts from the folder of its link, not from the working directory. The
    // last link points to a file that does not exist yet, which the save has to create without
    // replacing the link.
    const Case cases[] = {
        {dir + "/rel.ini", "real/a.ini", dir + "/real/a.ini"},
        {dir + "/abs.ini", dir + "/real/b.ini", dir + "/real/b.ini"},
        {dir + "/chain.ini", "abs.ini", dir + "/real/b.ini"}, // a link to a link
        {dir + "/dangling.ini", "real/new.ini", dir + "/real/new.ini"},
    };
    testenv::writeFile(dir + "/real/a.ini", "old\n");
    testenv::writeFile(dir + "/real/b.ini", "old\n");
    for (const Case &c : cases)
        ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0) << c.link;
    for (const Case &c : cases) {
        // The link's path is part of the content, because two of the cases end in b.ini and must
        // be told apart.
        ASSERT_TRUE(profile::writeFileAtomically(c.link, "new " + c.link + "\n")) << c.link;
        char target[PATH_MAX] = {};
        // Fails if the save put a regular file in place of the link. readlink adds no NUL, so the
        // zeroed array with one byte held back ends the text.
        ASSERT_GT(::readlink(c.link.c_str(), target, sizeof target - 1), 0) << c.link;
        EXPECT_EQ(std::string(target), c.target);
        EXPECT_EQ(testenv::readFile(c.finalFile), "new " + c.link + "\n");
    }
}

// A file that could not be read (here its folder is a file for a while) is
// read again once the failed flush has dropped the copy, so a caller that
// writes everything anew can save after all.
TEST_F(ProfileFileTest, AFileThatCouldNotBeReadIsReadAgainAfterTheFailedFlush)
{
    const std::string folder = dir + "/lumeta";
    const std::string blocked = folder + "/settings.ini";
    ASSERT_TRUE(testenv::writeFile(folder, std::string("not a folder")));
    // Accepted though the file cannot be read, since the change only goes into the cache; the
    // failure shows at the flush.
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "one", blocked.c_str()));
    EXPECT_FALSE(WritePrivateProfileString(nullptr, nullptr, nullptr, blocked.c_str()));

    ASSERT_TRUE(std::filesystem::remove(folder));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_TRUE(testenv::writeFile(blocked, std::string("[T]\nx=1\n")));
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "two", blocked.c_str()));
    EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, blocked.c_str()));
    // The [T] written in between survives next to the new [S], which shows that the file was read
    // anew and not replaced by the earlier copy.
    EXPECT_EQ(testenv::readFile(blocked), "[T]\nx=1\n\n[S]\nk=two\n");
}

// Nothing is written where someone else could have put something (a folder
// others may write, a link another user made), and from there only what is
// the user's own is read. A FIFO in place of the file is neither waited on
// nor replaced.
TEST_F(ProfileFileTest, NothingIsWrittenWhereSomeoneElseCouldHavePutSomething)
{
    const auto readFrom = [](const std::string &path) {
        char buffer[64];
        GetPrivateProfileString("S", "k", "<default>", buffer, sizeof buffer, path.c_str());
        return std::string(buffer);
    };
    const std::string victim = dir + "/authorized_keys";
    testenv::writeFile(victim, "keep\n");
    const std::string shared = dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string sharedFile = shared + "/test.ini";
    const std::string sharedLink = shared + "/link.ini";
    testenv::writeFile(sharedFile, "[S]\nk=mine\n");
    ASSERT_EQ(::symlink(victim.c_str(), sharedLink.c_str()), 0);
    for (const std::string &path : {sharedFile, sharedLink}) {
        EXPECT_FALSE(profile::writeFileAtomically(path, "[S]\nk=planted\n")) << path;
        // Caching a change succeeds even for a place that will be refused; the flush is where the
        // caller learns of it.
        ASSERT_TRUE(WritePrivateProfileString("S", "k", "new", path.c_str())) << path;
        EXPECT_FALSE(WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr)) << path;
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(readFrom(sharedFile), "mine");
    EXPECT_EQ(testenv::readFile(sharedFile), "[S]\nk=mine\n");
    EXPECT_EQ(testenv::readFile(victim), "keep\n");
    EXPECT_EQ(modeOf(shared), 0777u);

    const std::string fifoPath = dir + "/fifo.ini";
    {
        const rig::PlantedFifo fifo(fifoPath);
        ASSERT_TRUE(fifo.made);
        // Opening a FIFO for reading in the plain way waits for a writer, and none comes here, so
        // the time limit tells the two ways apart.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readFrom(fifoPath), "<default>");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_TRUE(WritePrivateProfileString("S", "k", "new", fifoPath.c_str()));
        EXPECT_FALSE(WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr));
        struct stat st {};
        // lstat looks at the entry itself, so a file or a link put in the FIFO's place would be
        // noticed.
        ASSERT_EQ(::lstat(fifoPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
    }

    if (rig::otherUserId() == 0)
        GTEST_SKIP() << "giving files to another user needs root";
    const uid_t other = rig::otherUserId();
    // Another user's link in the user's own folder, another user's file in a
    // folder others may write, and the user's file in another user's folder.
    const std::string theirLink = dir + "/their-link.ini";
    testenv::writeFile(dir + "/real.ini", "[S]\nk=linked\n");
    ASSERT_EQ(::symlink("real.ini", theirLink.c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away real.ini instead.
    ASSERT_EQ(::lchown(theirLink.c_str(), other, other), 0);
    const std::string theirFile = shared + "/their.ini";
    testenv::writeFile(theirFile, "[S]\nk=theirs\n");
    ASSERT_EQ(::chown(theirFile.c_str(), other, other), 0);
    const std::string theirFolder = dir + "/theirs";
    // Others may read and enter this folder but not write to it, so it is refused for its owner
    // and not for its mode.
    ASSERT_EQ(::mkdir(theirFolder.c_str(), 0755), 0);
    testenv::writeFile(theirFolder + "/test.ini", "[S]\nk=mine\n");
    ASSERT_EQ(::chown(theirFolder.c_str(), other, other), 0);
    for (const std::string &path : {theirLink, theirFile, theirFolder + "/test.ini"}) {
        EXPECT_EQ(readFrom(path), "<default>") << path;
        EXPECT_FALSE(profile::writeFileAtomically(path, "[S]\nk=new\n")) << path;
    }
    EXPECT_EQ(testenv::readFile(dir + "/real.ini"), "[S]\nk=linked\n");
}

// A file its owner made read-only is left as it is, and the save says it
// failed; a file that cannot be read is never replaced by what little was.
TEST_F(ProfileFileTest, ReadOnlyOrUnreadableFileIsNotOverwritten)
{
    testenv::writeFile(file, "[S]\nk=mine\n");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // Replacing a file by rename needs write permission on the folder only, so the kernel would
    // not stop this save; the file's own mode has to be looked at. That holds for root too, which
    // is why this part comes before the skip.
    EXPECT_FALSE(profile::writeFileAtomically(file, "[S]\nk=lost\n"));
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "lost", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString(nullptr, nullptr, nullptr, file.c_str()));
    EXPECT_EQ(testenv::readFile(file), "[S]\nk=mine\n");
    EXPECT_EQ(modeOf(file), 0444u);

    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file; run as a normal user";
    WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr);
    const std::string hidden = dir + "/hidden.ini";
    testenv::writeFile(hidden, "[S]\nk=mine\n[T]\nx=1\n");
    // Writable but not readable, so the read-only rule does not apply and the refusal comes from
    // the failed read alone. Saving the one cached key would have lost section T.
    ASSERT_EQ(::chmod(hidden.c_str(), 0200), 0);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "new", hidden.c_str()));
    EXPECT_FALSE(WritePrivateProfileString(nullptr, nullptr, nullptr, hidden.c_str()));
    ASSERT_EQ(::chmod(hidden.c_str(), 0600), 0);
    EXPECT_EQ(testenv::readFile(hidden), "[S]\nk=mine\n[T]\nx=1\n");
}
