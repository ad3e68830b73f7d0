// Opening a file for reading only when it is a plain file: every name that
// comes from outside (the command line, a second start, a drop, the recent
// files, the Open dialog, the desktop's media controls) and every file in
// Lumeta's own folders is opened through here.
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens name (relative to the folder dirFd, or to the working directory
// with AT_FDCWD) read-only, close-on-exec, with the extra open flags given
// (O_NOFOLLOW, say). A descriptor whose reads block as usual, or -1 with
// errno: the open's own, EISDIR for a folder and EINVAL for anything else
// that is not a regular file. Opening a FIFO waits for a writer and a device
// may wait for its hardware, so the open does not block (O_NONBLOCK); what
// was opened is then looked at, and only a regular file is kept. st, when
// given, receives the file's status.
inline int openRegularFileAt(int dirFd, const char *name, int flags = 0, struct stat *st = nullptr)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0)
        return -1;
    struct stat own {};
    struct stat &info = st ? *st : own;
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    else {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

inline int openRegularFile(const char *path, int flags = 0, struct stat *st = nullptr)
{
    return openRegularFileAt(AT_FDCWD, path, flags, st);
}
