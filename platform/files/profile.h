// Profile ("ini") files: sections in brackets, key=value lines. Names compare
// without regard to case. Reads come from a cached copy of the file; writes
// change the cached copy and are written to disk, atomically (temporary file,
// fsync, rename), when the cache is flushed: by the all-null call, before
// another file is cached, and at exit. A crash therefore leaves either the
// old or the new file, never a half-written one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/win_types.h"

// Files are read only when they are regular files (a FIFO or a device is
// never opened for good), reached through links of the user's or root's,
// from a folder of the user's or root's; in a folder that others may write,
// only a file of the user's or root's is read. Anything else reads as a file
// that exists but cannot be read: nothing is read from it and it is never
// replaced.

// Reads a decimal integer (leading blanks, optional sign, digits up to the
// first other character); the default when the key is missing.
UINT GetPrivateProfileInt(const char *section, const char *key, int defaultValue, const char *file);

// Copies the value (or the default) into buffer, cut to size - 1 bytes at a
// character boundary, and returns the number of bytes copied. A null key
// lists the section's keys, a null section the file's sections, each name
// followed by a NUL, the list ending in two.
int GetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                            char *buffer, int size, const char *file);

// A null value deletes the key, a null key the whole section; all three null
// flush the cached file to disk (or drop it from the cache when clean), so
// the next read sees the file as it is on disk. FALSE, with nothing changed,
// for a name or value that could not be read back as written (a line break,
// "=" or "]" in a name, invalid UTF-8, a line beyond PROFILE_LINE_LIMIT), and
// for a flush whose disk write failed (the changes stay cached) or that
// would replace a file that exists but could not be read (the changes are
// dropped, and the next call reads the file again).
BOOL WritePrivateProfileString(const char *section, const char *key, const char *value,
                               const char *file);

// Where the settings file lives: $XDG_CONFIG_HOME/lumeta (default
// ~/.config/lumeta); not created here.
std::string GetWindowsDirectory();

namespace profile {

// Longest line the parser accepts, terminator excluded: a key and a value of
// the longest file name with room to spare, even with every byte of the name
// written as a three-character escape.
constexpr size_t PROFILE_LINE_LIMIT = 3 * 4096 + 256;

// Parser and writer over text, so tests and fuzzers need no files. Lines that
// are not valid UTF-8, overlong, or neither a section, a key line, a blank
// nor a comment are skipped; the rest is kept. Key lines under a broken
// section header (one skipped for any of these reasons) are skipped too, so
// they never land in the section above. A key that a section holds twice is
// kept twice; lookups and edits see the first.
//
// Each section is held as the text it is written as, not as one record per
// line: a file of millions of short lines (blank ones, a key repeated) then
// takes about its own size in memory, not dozens of times that. A lookup
// reads through one section's text; sections are found through an index.
struct Section {
    // "[name]\n", then each line below it as written, each ending in '\n'.
    std::string text;
};

struct Document {
    std::string preamble; // the comments and blanks before the first section
    std::vector<Section> sections;
    // Section numbers by the hash of their names (ASCII case folded), open
    // addressing; at most half full.
    std::vector<uint32_t> index;
};

Document parse(std::string_view text);
std::string serialize(const Document &doc);

// The first value of key in section; it stays valid until doc changes.
[[nodiscard]] std::optional<std::string_view>
findValue(const Document &doc, std::string_view section, std::string_view key);
// False, with nothing changed, when the names or the value cannot be stored
// (see WritePrivateProfileString).
[[nodiscard]] bool setValue(Document &doc, std::string_view section, std::string_view key,
                            std::string_view value);
void deleteKey(Document &doc, std::string_view section, std::string_view key);
void deleteSection(Document &doc, std::string_view section);
// Calls visit with each section's name (or one section's keys), in file
// order, until it returns false.
using NameVisitor = std::function<bool(std::string_view)>;
void forEachSectionName(const Document &doc, const NameVisitor &visit);
void forEachKeyName(const Document &doc, std::string_view section, const NameVisitor &visit);
// The same names as a list.
std::vector<std::string> sectionNames(const Document &doc);
std::vector<std::string> keyNames(const Document &doc, std::string_view section);

[[nodiscard]] bool isValidUtf8(std::string_view text);

// Replaces path by content: a temporary file in the same directory, fsync,
// rename, fsync of the directory (files::replaceEntry). Only in a folder of
// the user's that neither group nor others may write (private_files.h);
// missing directories are created with mode 0700 whatever the umask. A new
// file gets 0600, an existing one keeps its mode. A symbolic link the user
// made stays: the file it leads to is replaced (in that file's folder, which
// must pass the same check); another user's link is not followed (false). A
// file without write permission is left alone (false). Temporary files that
// killed saves of this file left behind are removed. False when any step
// fails; the old file is then untouched.
[[nodiscard]] bool writeFileAtomically(const std::string &path, std::string_view content);

} // namespace profile
