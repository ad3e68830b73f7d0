/*
 * Holds the process-wide directory paths and aborts the run when no temporary directory can be
 * made.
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
} // namespace testenv
