// Socket helpers shared by the instance client and listener.
#pragma once

#include <string>

namespace instance::io {

// True when dir is a real directory (not a symlink) owned by us with mode
// 0700. With create, a missing directory is made first.
bool privateDirectory(const std::string &dir, bool create);
// The same check, keeping the directory open: its descriptor (close-on-exec,
// the caller closes it), or -1 when the directory is not private.
int openPrivateDirectory(const std::string &dir, bool create);

// Connects to the socket at path; -1 when nothing listens there or the peer
// is not of our user. The descriptor is blocking and close-on-exec.
int connectTo(const std::string &path);

// Waits for fd to become readable (or writable); false on timeout or error.
// deadlineMs is a CLOCK_MONOTONIC time in milliseconds.
bool waitFor(int fd, bool forWrite, long long deadlineMs);
long long nowMs();

// Writes all of data before the deadline; false otherwise.
bool writeAll(int fd, const void *data, size_t size, long long deadlineMs);
// Reads exactly size bytes before the deadline; false on EOF, timeout or
// error.
bool readExactly(int fd, void *data, size_t size, long long deadlineMs);

} // namespace instance::io
