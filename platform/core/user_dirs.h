// Where Lumeta keeps the user's files: its folder in one of the user's
// base directories (settings, the cache of waveforms).
#pragma once

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

// Lumeta's folder under the base directory that `variable` names when it
// holds an absolute path (as XDG_CONFIG_HOME or XDG_CACHE_HOME may), else
// under the home folder's `underHome`. The home folder is HOME, else the
// user's password entry, else /tmp.
inline std::string lumetaUserDir(const char *variable, const char *underHome)
{
    const char *base = std::getenv(variable);
    if (base && base[0] == '/')
        return std::string(base) + "/lumeta";
    const char *home = std::getenv("HOME");
    if (!home || !home[0]) {
        const passwd *pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/" + underHome + "/lumeta";
}
