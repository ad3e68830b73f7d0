// Private directories and whole-file reads and writes for tests and
// benchmarks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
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

// A FIFO made at path for as long as the object lives. Code that must never
// wait on one is tested with it; should it wait all the same, a thread opens
// the FIFO for writing after patienceMs and closes it again, which ends a
// blocked open (its reads then meet the end), so the test fails on its
// clock instead of hanging.
struct PlantedFifo {
    explicit PlantedFifo(std::string path, int patienceMs = 3000);
    ~PlantedFifo(); // removes the FIFO
    std::string path;
    bool made = false;
    std::atomic<bool> done{false};
    std::thread rescuer;
};

// A user id that is not ours, for the cases only root can set up (chown);
// 0 when this process may not give files away.
unsigned otherUserId();

} // namespace rig
