// Where the running test process keeps its private directories, and small
// helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "rig/files.h"

namespace testenv {
extern std::string runtimeDir; // XDG_RUNTIME_DIR of this process
extern std::string configDir;  // XDG_CONFIG_HOME of this process

// A fresh empty directory below the system's temporary directory; a test
// that cannot have one cannot go on.
std::string makeTempDir();
// The permission bits of path itself (a link is not followed); 0 when it
// is not there.
mode_t modeOf(const std::string &path);

// Sets the process umask for the lifetime of the object.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

using rig::readFile;
using rig::writeFile;
} // namespace testenv
