// Where the running test process keeps its private directories, and small
// helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testenv {
extern std::string runtimeDir; // XDG_RUNTIME_DIR of this process
extern std::string configDir;  // XDG_CONFIG_HOME of this process

// A fresh empty directory below the system's temporary directory.
std::string makeTempDir();
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
void writeFile(const std::string &path, const std::string &text);
std::string readFile(const std::string &path);
} // namespace testenv
