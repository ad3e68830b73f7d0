// The profile functions over a cache of one file, and the atomic file write
// behind every save.
#include "platform/files/profile.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/text.h"
#include "platform/core/user_dirs.h"

namespace {

// A save writes "<file>.save-XXXXXX" beside the file and renames it into
// place. The marker keeps the name apart from copies a user makes
// ("Lumeta.ini.backup" has six letters too, so a bare ".XXXXXX" could not be
// told from it when cleaning up).
constexpr std::string_view PROFILE_TEMP_MARK = ".save-";
constexpr size_t PROFILE_TEMP_RANDOM_LENGTH = 6; // mkostemp's XXXXXX
// A temporary file left by a killed save is removed by a later one once it is
// this old and no save holds its lock. A live save writes a settings file in
// well under a second and holds the lock from just after creation; the age
// covers the moment between the two.
constexpr time_t PROFILE_STALE_TEMP_SECONDS = 60;
// Links followed to the real file, as the system's own limit for a path.
constexpr int PROFILE_LINK_LIMIT = 40;

struct ProfileCache {
    std::mutex lock;
    std::string file; // empty: nothing cached
    profile::Document doc;
    bool dirty = false;
    // The file exists but could not be read: the cached copy does not hold
    // what is on disk, so it must never replace it.
    bool unreadable = false;
    bool exitFlushRegistered = false;
};

// Never destroyed, so the exit flush can still use it after other statics
// have gone.
ProfileCache &cache()
{
    static ProfileCache *c = new ProfileCache;
    return *c;
}

// 0, or the errno of the failed open or read.
int readWholeFile(const std::string &path, std::string &out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char chunk[16384];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return error;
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

bool makeDirectories(const std::string &dir)
{
    if (dir.empty())
        return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash)))
        return false;
    if (::mkdir(dir.c_str(), 0700) != 0)
        return errno == EEXIST;
    // The umask would take bits from the owner too (0277 leaves 0500, a
    // directory nobody can write in); one we made is made usable. One that
    // already existed keeps the mode its owner chose.
    return ::chmod(dir.c_str(), 0700) == 0;
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save must replace: path itself, or the file its chain of
// symbolic links ends at (which may not exist yet). Replacing the link by a
// plain file would cut it from where its owner keeps the settings. Empty
// when a link cannot be read or the chain does not end.
std::string followLinks(std::string path)
{
    for (int depth = 0; depth <= PROFILE_LINK_LIMIT; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? path : std::string();
        if (!S_ISLNK(st.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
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

bool isTempNameOf(std::string_view name, std::string_view base)
{
    if (name.size() != base.size() + PROFILE_TEMP_MARK.size() + PROFILE_TEMP_RANDOM_LENGTH ||
        name.substr(0, base.size()) != base ||
        name.substr(base.size(), PROFILE_TEMP_MARK.size()) != PROFILE_TEMP_MARK)
        return false;
    for (const char c : name.substr(base.size() + PROFILE_TEMP_MARK.size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Removes what killed saves of this file left behind: our exact name
// pattern, a plain file of ours, untouched for a minute and locked by no
// save.
void removeStaleTemps(const std::string &dir, const std::string &base)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent *e = ::readdir(d)) {
        if (!isTempNameOf(e->d_name, base))
            continue;
        const int fd =
            ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - st.st_mtime > PROFILE_STALE_TEMP_SECONDS && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(::dirfd(d), e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

bool flushLocked(ProfileCache &c)
{
    if (c.file.empty() || !c.dirty)
        return true;
    if (c.unreadable)
        return false;
    if (!profile::writeFileAtomically(c.file, profile::serialize(c.doc)))
        return false;
    c.dirty = false;
    return true;
}

void flushAtExit()
{
    ProfileCache &c = cache();
    std::lock_guard guard(c.lock);
    (void)flushLocked(c);
}

// Makes file the cached one, writing out the previous one first. A previous
// file that cannot be written is given up: holding it back would pin the
// cache to it for good.
profile::Document &documentFor(ProfileCache &c, const char *file)
{
    if (c.file != file) {
        (void)flushLocked(c);
        c.file = file;
        c.dirty = false;
        std::string text;
        const int error = readWholeFile(c.file, text);
        c.unreadable = error != 0 && error != ENOENT;
        c.doc = profile::parse(text);
    }
    return c.doc;
}

void markDirty(ProfileCache &c)
{
    c.dirty = true;
    if (!c.exitFlushRegistered) {
        c.exitFlushRegistered = true;
        std::atexit(flushAtExit);
    }
}

int copyCut(std::string_view text, char *buffer, int size)
{
    const size_t n = utf8PrefixLength(text, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Names, each followed by a NUL, the list by another. A name that does not
// fit whole is cut at a character boundary and ends the list. The names are
// walked, not gathered first: a section of a million keys asked for the
// first few takes no list of them all.
int copyNameList(const std::function<void(const profile::NameVisitor &)> &names, char *buffer,
                 int size)
{
    if (size < 2) {
        if (size == 1)
            buffer[0] = '\0';
        return 0;
    }
    const size_t room = static_cast<size_t>(size);
    size_t at = 0;
    names([&](std::string_view name) {
        if (at + name.size() + 2 <= room) {
            std::memcpy(buffer + at, name.data(), name.size());
            at += name.size();
            buffer[at++] = '\0';
            return true;
        }
        const size_t n = utf8PrefixLength(name, room - at - 2);
        if (n > 0) {
            std::memcpy(buffer + at, name.data(), n);
            at += n;
            buffer[at++] = '\0';
        }
        return false;
    });
    buffer[at] = '\0';
    if (at == 0)
        buffer[1] = '\0';
    return static_cast<int>(at);
}

} // namespace

UINT GetPrivateProfileInt(const char *section, const char *key, int defaultValue, const char *file)
{
    if (!section || !key || !file || !*file)
        return static_cast<UINT>(defaultValue);
    ProfileCache &c = cache();
    std::lock_guard guard(c.lock);
    const std::optional<std::string_view> value =
        profile::findValue(documentFor(c, file), section, key);
    if (!value)
        return static_cast<UINT>(defaultValue);

    // Unsigned arithmetic: an overlong number wraps instead of being undefined.
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    UINT result = 0;
    for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; text.remove_prefix(1))
        result = result * 10u + static_cast<UINT>(text.front() - '0');
    return negative ? 0u - result : result;
}

int GetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                            char *buffer, int size, const char *file)
{
    if (!buffer || size <= 0)
        return 0;
    const std::string_view fallback = defaultValue ? defaultValue : "";
    if (!file || !*file)
        return copyCut(fallback, buffer, size);
    ProfileCache &c = cache();
    std::lock_guard guard(c.lock);
    const profile::Document &doc = documentFor(c, file);
    if (!section)
        return copyNameList([&](const auto &visit) { profile::forEachSectionName(doc, visit); },
                            buffer, size);
    if (!key)
        return copyNameList(
            [&](const auto &visit) { profile::forEachKeyName(doc, section, visit); }, buffer, size);
    const std::optional<std::string_view> value = profile::findValue(doc, section, key);
    return copyCut(value.value_or(fallback), buffer, size);
}

std::string GetWindowsDirectory()
{
    return lumetaUserDir("XDG_CONFIG_HOME", ".config");
}

BOOL WritePrivateProfileString(const char *section, const char *key, const char *value,
                               const char *file)
{
    ProfileCache &c = cache();
    std::lock_guard guard(c.lock);
    if (!section && !key && !value) {
        const bool written = flushLocked(c);
        if (written)
            c.file.clear(); // the next read sees the file as it is on disk
        return written ? TRUE : FALSE;
    }
    if (!file || !*file || !section)
        return FALSE;
    profile::Document &doc = documentFor(c, file);
    if (!key) {
        profile::deleteSection(doc, section);
    } else if (!value) {
        profile::deleteKey(doc, section, key);
    } else if (!profile::setValue(doc, section, key, value)) {
        return FALSE;
    }
    markDirty(c);
    return TRUE;
}

namespace profile {

bool writeFileAtomically(const std::string &path, std::string_view content)
{
    if (!makeDirectories(directoryOf(path)))
        return false;
    const std::string target = followLinks(path);
    if (target.empty())
        return false;
    // A file its owner made read-only stays as it is: the rename below would
    // replace it regardless of its mode. The mode bits are asked too, so that
    // even a process that may write anything respects the choice.
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        return false;

    const std::string dir = directoryOf(target);
    const size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    removeStaleTemps(dir, base);

    std::string temp = target + std::string(PROFILE_TEMP_MARK) + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Tells a later save's clean-up that this file is being written.
    (void)::flock(fd, LOCK_EX);
    // Keep the permissions the user gave an existing file; a new one is
    // private but the owner's to write (under umask 0277 mkostemp's 0600
    // would become 0400, and the next save would find it read-only).
    (void)::fchmod(fd, exists ? (old.st_mode & 07777) : 0600);

    bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself must reach the disk, or a crash could bring back the
    // old name after the caller was told the save succeeded.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace profile
