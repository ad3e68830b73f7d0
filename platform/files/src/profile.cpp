// The profile functions over a cache of one file, and the atomic file write
// behind every save.
#include "platform/files/profile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/regular_file.h"
#include "platform/core/text.h"
#include "platform/core/user_dirs.h"
#include "platform/files/private_files.h"

namespace {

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

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a profile file to read, or -1 with errno. Links are followed only
// as resolveOwnLinks allows. Nothing is read from a folder of another
// user's: what is in it is theirs to choose. In a folder that others may
// write only a file of the user's (or root's) counts, as anyone could have
// put one there. The file itself is opened in its folder, unfollowed and
// only when it is a regular file, so a FIFO cannot hang the read.
int openForReading(const std::string &path)
{
    const std::string target = files::resolveOwnLinks(path);
    if (target.empty()) {
        errno = ELOOP;
        return -1;
    }
    struct stat dirStatus {};
    const int dir = files::openFolder(directoryOf(target), &dirStatus);
    if (dir < 0)
        return -1;
    int fd = -1;
    errno = EACCES;
    if (dirStatus.st_uid == ::geteuid() || dirStatus.st_uid == 0) {
        struct stat st {};
        fd = openRegularFileAt(dir, baseNameOf(target).c_str(), O_NOFOLLOW, &st);
        if (fd >= 0 && (dirStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0 && st.st_uid != ::geteuid() &&
            st.st_uid != 0) {
            ::close(fd);
            fd = -1;
            errno = EACCES;
        }
    }
    const int error = errno;
    ::close(dir);
    errno = error;
    return fd;
}

// 0, or the errno of the failed open or read.
int readWholeFile(const std::string &path, std::string &out)
{
    const int fd = openForReading(path);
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

bool flushLocked(ProfileCache &c)
{
    if (c.file.empty() || !c.dirty)
        return true;
    if (c.unreadable) {
        // The copy lacks what the file holds, so it never replaces it; it is
        // dropped, or it would stand for the file for good, and the next use
        // reads the file again: a caller that writes its whole content anew
        // can save once the file reads.
        c.file.clear();
        c.dirty = false;
        return false;
    }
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
    const std::string target = files::resolveOwnLinks(path);
    if (target.empty())
        return false;
    // Written only in a folder of the user's that nobody else may write, so
    // nothing in it was put there by someone else.
    const int dir = files::openPrivateFolder(directoryOf(target), true);
    if (dir < 0)
        return false;
    const std::string name = baseNameOf(target);
    // A file its owner made read-only stays as it is: the rename would
    // replace it regardless of its mode. The mode bits are asked too, so that
    // even a process that may write anything respects the choice. An existing
    // file keeps the permissions the user gave it; a new one is private.
    struct stat old {};
    const bool exists =
        ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    const bool ok =
        !(exists && ((old.st_mode & 0222) == 0 || ::faccessat(dir, name.c_str(), W_OK, 0) != 0)) &&
        files::replaceEntry(dir, name, content, exists ? old.st_mode & 07777 : 0600);
    ::close(dir);
    return ok;
}

} // namespace profile
