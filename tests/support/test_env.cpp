/*
 * Defines the process-wide directory paths, which main() fills in before tests run, and the
 * helpers declared beside them.
 */
#include "tests/support/test_env.h"

#include <cstdlib>

namespace testenv {
std::string runtimeDir;
std::string configDir;

std::string makeTempDir()
{
    std::string dir = rig::makeTempDir();
    if (dir.empty())
        std::abort();
    return dir;
}
mode_t modeOf(const std::string &path)
{
    struct stat st {};
    // The mask keeps setuid, setgid and sticky bits and drops the file type.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace testenv
