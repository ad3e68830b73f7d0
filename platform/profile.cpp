// The profile functions over a cache of one file, and the atomic file write
// behind every save.
#include "platform/profile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct ProfileCache {
    std::mutex lock;
    std::string file; // empty: nothing cached
    profile::Document doc;
    bool dirty = false;
    bool exitFlushRegistered = false;
};

// Never destroyed, so the exit flush can still use it after other statics
// have gone.
ProfileCache &cache()
{
    static ProfileCache *c = new ProfileCache;
    return *c;
}

bool readWholeFile(const std::string &path, std::string &out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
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
    struct stat st {
    };
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool flushLocked(ProfileCache &c)
{
    if (c.file.empty() || !c.dirty)
        return true;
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
        (void)readWholeFile(c.file, text);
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
    const size_t n = profile::utf8PrefixLength(text, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Names, each followed by a NUL, the list by another. A name that does not
// fit whole is cut at a character boundary and ends the list.
int copyNameList(const std::vector<std::string> &names, char *buffer, int size)
{
    if (size < 2) {
        if (size == 1)
            buffer[0] = '\0';
        return 0;
    }
    const size_t room = static_cast<size_t>(size);
    size_t at = 0;
    for (const std::string &name : names) {
        if (at + name.size() + 2 <= room) {
            std::memcpy(buffer + at, name.data(), name.size());
            at += name.size();
            buffer[at++] = '\0';
            continue;
        }
        const size_t n = profile::utf8PrefixLength(name, room - at - 2);
        if (n > 0) {
            std::memcpy(buffer + at, name.data(), n);
            at += n;
            buffer[at++] = '\0';
        }
        break;
    }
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
    const std::string *value = profile::findValue(documentFor(c, file), section, key);
    if (!value)
        return static_cast<UINT>(defaultValue);

    // Unsigned arithmetic: an overlong number wraps instead of being undefined.
    const char *p = value->c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    UINT result = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        result = result * 10u + static_cast<UINT>(*p - '0');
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
        return copyNameList(profile::sectionNames(doc), buffer, size);
    if (!key)
        return copyNameList(profile::keyNames(doc, section), buffer, size);
    const std::string *value = profile::findValue(doc, section, key);
    return copyCut(value ? std::string_view(*value) : fallback, buffer, size);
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

namespace profile
{

bool writeFileAtomically(const std::string &path, std::string_view content)
{
    const size_t slash = path.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    if (!makeDirectories(dir))
        return false;

    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Keep the permissions the user gave an existing file; a new one stays
    // private (mkostemp's 0600).
    struct stat old {
    };
    if (::stat(path.c_str(), &old) == 0)
        (void)::fchmod(fd, old.st_mode & 07777);

    bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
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
