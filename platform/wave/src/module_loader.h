// Lumeta's own loadable modules (the codecs, the stretcher): each is looked
// for beside the executable (the build tree), then in the installed library
// folder, and answers through one entry function that returns its table.
#pragma once

#include <cstdio>
#include <string>

#include <dlfcn.h>

#include "platform/core/executable.h"

namespace wave {

// The table that module `file`'s function `entry` returns, from the first
// place that has the module and gives one; null otherwise, with a line on
// standard error saying what cannot be done without it (`without`).
template <typename Api>
const Api *loadModuleApi(const char *file, const char *entry, const char *without)
{
    const std::string exe = executablePath();
    const std::string dir = exe.substr(0, exe.rfind('/'));
    for (const std::string &candidate : {dir + "/" + file, dir + "/../lib/lumeta/" + file}) {
        void *module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            continue;
        auto function = reinterpret_cast<const Api *(*)()>(dlsym(module, entry));
        if (const Api *api = function ? function() : nullptr)
            return api;
        dlclose(module);
    }
    std::fprintf(stderr, "lumeta: %s not found; %s\n", file, without);
    return nullptr;
}

} // namespace wave
