// Where the running program's file is, for finding what is installed beside
// it and for naming it to the session.
#pragma once

#include <string>

#include <unistd.h>

// The absolute path of the running executable; empty when the system will
// not tell.
inline std::string executablePath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return std::string(path, static_cast<size_t>(n));
}
