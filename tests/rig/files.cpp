#include "rig/files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rig {

std::string makeTempDir(const std::string &prefix)
{
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        return {};
    // mkdtemp asks for 0700 but the umask still applies: under 0277 the
    // directory would come out 0500 and nothing could be written into it.
    if (chmod(templ.c_str(), 0700) != 0)
        return {};
    return templ;
}

bool makeDirs(const std::string &path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path made;
    for (const fs::path &part : fs::path(path)) {
        made /= part;
        if (fs::is_directory(made, ec))
            continue;
        if (!fs::create_directory(made, ec) || chmod(made.c_str(), 0700) != 0)
            return false;
    }
    return true;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Tests rewrite, cut and extend their files; under a strict umask a
    // new file would come out read-only.
    const bool ok = fchmod(fileno(f), 0600) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool writeFile(const std::string &path, const std::string &text)
{
    return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

PlantedFifo::PlantedFifo(std::string fifoPath, int patienceMs) : path(std::move(fifoPath))
{
    made = ::mkfifo(path.c_str(), 0600) == 0;
    if (!made)
        return;
    rescuer = std::thread([this, patienceMs] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
        while (!done.load()) {
            if (std::chrono::steady_clock::now() >= until) {
                // Opens only while someone holds the FIFO open for reading.
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

PlantedFifo::~PlantedFifo()
{
    done.store(true);
    if (rescuer.joinable())
        rescuer.join();
    if (made)
        ::unlink(path.c_str());
}

unsigned otherUserId()
{
    // nobody's id on Debian; root may give files to any id.
    return ::geteuid() == 0 ? 65534u : 0u;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace rig
