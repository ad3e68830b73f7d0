// Profile ("ini") files: sections in brackets, key=value lines. Names compare
// without regard to case. Reads come from a cached copy of the file; writes
// change the cached copy and are written to disk, atomically (temporary file,
// fsync, rename), when the cache is flushed: by the all-null call, before
// another file is cached, and at exit. A crash therefore leaves either the
// old or the new file, never a half-written one.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

// Reads a decimal integer (leading blanks, optional sign, digits up to the
// first other character); the default when the key is missing.
UINT GetPrivateProfileInt(const char *section, const char *key, int defaultValue, const char *file);

// Copies the value (or the default) into buffer, cut to size - 1 bytes at a
// character boundary, and returns the number of bytes copied. A null key
// lists the section's keys, each followed by a NUL, the list ending in two.
int GetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                            char *buffer, int size, const char *file);

// A null value deletes the key, a null key the whole section; all three null
// flush the cached file to disk (or drop it from the cache when clean).
BOOL WritePrivateProfileString(const char *section, const char *key, const char *value,
                               const char *file);

namespace profile {
// Parser and writer over text, so tests and fuzzers need no files. Lines that
// are not valid UTF-8, overlong, or neither a section, a key line, a blank
// nor a comment are skipped; the rest is kept.
struct Document;
} // namespace profile
