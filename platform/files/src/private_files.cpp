// Lumeta's folders: the checks before one is used, and the atomic
// replacement of an entry in one.
#include "platform/files/private_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// A save writes "<name>.save-XXXXXX" beside the entry and renames it into
// place. The marker keeps the name apart from copies a user makes
// ("settings.ini.backup" has six letters too, so a bare ".XXXXXX" could not be
// told from it when cleaning up).
constexpr std::string_view TEMP_MARK = ".save-";
constexpr size_t TEMP_RANDOM_LENGTH = 6;
// Names tried before a save gives up: each clash is a 1 in 62^6 chance.
constexpr int TEMP_ATTEMPTS = 100;
// A temporary file left by a killed save is removed by a later one once it is
// this old and no save holds its lock. A live save writes a settings file in
// well under a second and holds the lock from just after creation; the age
// covers the moment between the two.
constexpr time_t STALE_TEMP_SECONDS = 60;
// Links followed to the real file, as the system's own limit for a path.
constexpr int LINK_LIMIT = 40;
constexpr char NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Folders above one of Lumeta's (~/.config, say) that are missing are made
// for the user alone; the umask would take bits from the owner too (0277
// leaves 0500, a folder nobody can write in), so one made is made usable.
// One that already existed keeps the mode its owner chose.
bool makeDirectories(const std::string &dir)
{
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0)
        return dir.empty() || S_ISDIR(st.st_mode);
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash)))
        return false;
    if (::mkdir(dir.c_str(), 0700) != 0)
        return errno == EEXIST;
    return ::chmod(dir.c_str(), 0700) == 0;
}

bool ownedByUserOrRoot(const struct stat &st)
{
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool isTempNameOf(std::string_view name, std::string_view base)
{
    if (name.size() != base.size() + TEMP_MARK.size() + TEMP_RANDOM_LENGTH ||
        name.substr(0, base.size()) != base ||
        name.substr(base.size(), TEMP_MARK.size()) != TEMP_MARK)
        return false;
    for (const char c : name.substr(base.size() + TEMP_MARK.size()))
        if (!isLetter(c))
            return false;
    return true;
}

// Removes what killed saves of this entry left behind: our exact name
// pattern, a plain file of ours, untouched for a minute and locked by no
// save.
void removeStaleTemps(int folder, const std::string &base)
{
    const time_t now = ::time(nullptr);
    for (const std::string &name : files::entryNames(folder)) {
        if (!isTempNameOf(name, base))
            continue;
        const int fd =
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - st.st_mtime > STALE_TEMP_SECONDS && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
}

// A new temporary's name: the entry's, the marker, six random letters.
std::string tempNameFor(const std::string &base)
{
    unsigned char random[TEMP_RANDOM_LENGTH] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Too early in the boot for the pool: O_EXCL still keeps names
        // apart, the clock and the process only make clashes rarer.
        unsigned long long x =
            static_cast<unsigned long long>(::time(nullptr)) * 6364136223846793005ull +
            static_cast<unsigned long long>(::getpid()) + ::clock();
        for (unsigned char &b : random) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string name = base;
    name += TEMP_MARK;
    for (const unsigned char b : random)
        name += NAME_LETTERS[b % (sizeof NAME_LETTERS - 1)];
    return name;
}

} // namespace

namespace files {

std::string resolveOwnLinks(std::string path)
{
    for (int depth = 0; depth <= LINK_LIMIT; ++depth) {
        const size_t slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // The folder holding the link and the link itself are looked at,
        // and the link read, through descriptors of their own, so what is
        // checked is what is followed. A name that cannot be looked at is
        // handed on: the open that follows says why.
        const int parent = ::open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            return path;
        const int fd =
            name.empty() ? -1 : ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat link {};
        if (fd < 0 || ::fstat(fd, &link) != 0 || !S_ISLNK(link.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            ::close(parent);
            return path;
        }
        struct stat holder {};
        const bool trusted = ::fstat(parent, &holder) == 0 && ownedByUserOrRoot(link) &&
                             ownedByUserOrRoot(holder) &&
                             (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = trusted ? ::readlinkat(fd, "", target.data(), target.size()) : -1;
        ::close(fd);
        ::close(parent);
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            return {};
        target.resize(static_cast<size_t>(n));
        if (target.front() == '/') {
            path = std::move(target);
        } else {
            std::string joined = directoryOf(path);
            joined += '/';
            joined += target;
            path = std::move(joined);
        }
    }
    return {};
}

int openFolder(const std::string &dir, struct stat *st)
{
    const std::string real = resolveOwnLinks(dir);
    if (real.empty()) {
        errno = ELOOP;
        return -1;
    }
    // O_NOFOLLOW: a link put in place of the folder since it was looked at
    // is not entered either.
    const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int openPrivateFolder(const std::string &dir, bool create, FolderState *state)
{
    FolderState unused = FolderState::Usable;
    FolderState &s = state ? *state : unused;
    s = FolderState::Unavailable;
    if (dir.empty())
        return -1;
    bool made = false;
    struct stat st {};
    int fd = openFolder(dir, &st);
    if (fd < 0 && errno == ENOENT) {
        if (!create) {
            s = FolderState::Missing;
            return -1;
        }
        if (!makeDirectories(directoryOf(dir)))
            return -1;
        if (::mkdir(dir.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return -1;
        fd = openFolder(dir, &st);
    }
    if (fd < 0) {
        // Refused: a link of someone else's, or a name that is there but is
        // no folder or not ours (one we may not even open, say). Anything
        // else (a base that is a file, no permission on a folder above) just
        // leaves it unavailable. stat only sorts the failure; it opens nothing.
        struct stat there {};
        if (errno == ELOOP || (::stat(dir.c_str(), &there) == 0 &&
                               (!S_ISDIR(there.st_mode) || there.st_uid != ::geteuid())))
            s = FolderState::Refused;
        return -1;
    }
    // A folder we just made may have lost bits to the umask.
    if (made && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 &&
        (::fchmod(fd, 0700) != 0 || ::fstat(fd, &st) != 0)) {
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        s = FolderState::Refused;
        return -1;
    }
    s = FolderState::Usable;
    return fd;
}

std::vector<std::string> entryNames(int folder)
{
    std::vector<std::string> names;
    const int listFd = ::dup(folder);
    DIR *d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    // The copy shares the folder descriptor's place: start from the top.
    ::rewinddir(d);
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

bool replaceEntry(int folder, const std::string &name, std::string_view content, mode_t mode)
{
    if (folder < 0 || name.empty() || name.find('/') != std::string::npos)
        return false;
    removeStaleTemps(folder, name);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS && fd < 0; ++attempt) {
        temp = tempNameFor(name);
        fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // Tells a later save's clean-up that this file is being written.
    (void)::flock(fd, LOCK_EX);
    // The mode asked for, not what the umask left of it (0277 would make a
    // new settings file 0400, and the next save would find it read-only).
    bool ok = ::fchmod(fd, mode & 07777) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
    if (!ok) {
        (void)::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    // The rename itself must reach the disk, or a crash could bring back the
    // old name after the caller was told the save succeeded.
    (void)::fsync(folder);
    return true;
}

} // namespace files
