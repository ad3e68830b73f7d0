// Private directories and whole-file reads and writes for tests and
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rig {

// A fresh empty directory below the system's temporary directory, named
// prefix-XXXXXX, readable and writable by its owner alone whatever the umask;
// empty when none could be made.
std::string makeTempDir(const std::string &prefix = "lumeta-test");
// Makes path and its missing parents, each usable by its owner whatever the
// umask; false when that failed.
bool makeDirs(const std::string &path);

// Writes the file whole, readable and writable by its owner.
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
bool writeFile(const std::string &path, const std::string &text);
// The whole file; empty when it cannot be read.
std::string readFile(const std::string &path);

} // namespace rig
