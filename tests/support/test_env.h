// Where the running test process keeps its private directories, and small
// helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rig/files.h"

namespace testenv {
extern std::string runtimeDir; // XDG_RUNTIME_DIR of this process
extern std::string configDir;  // XDG_CONFIG_HOME of this process

// A fresh empty directory below the system's temporary directory; a test
// that cannot have one cannot go on.
std::string makeTempDir();
using rig::readFile;
using rig::writeFile;
} // namespace testenv
