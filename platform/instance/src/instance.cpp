// The instance socket's path, the request frame, and the client side used by
// a second start and by `lumeta --send`.
#include "platform/instance/instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/core/bytes.h"
#include "platform/instance/src/instance_io.h"

namespace instance {

namespace {
constexpr uint32_t FRAME_MAGIC = 0x41544D4C; // "LMTA" as bytes on the wire
constexpr uint8_t FRAME_VERSION = 1;
constexpr size_t REPLY_SIZE = 4;

// Shifts the low byte out first whatever the host's byte order: 0x41544D4C goes out as 4C 4D 54
// 41, which is how the magic comes to read "LMTA".
void putU32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Tested on the raw byte before decodeRequest casts it, so a decoded Request never holds a value
// outside the enum. A new kind has to be added here too, or its frames count as malformed.
bool knownKind(uint8_t kind)
{
    return kind == static_cast<uint8_t>(RequestKind::Send) ||
           kind == static_cast<uint8_t>(RequestKind::Post) ||
           kind == static_cast<uint8_t>(RequestKind::Raise);
}

// The payload is a name the receiver reads while the sender waits, so only a
// sent hand-off may carry one; a raise carries nothing at all. A name with a
// NUL in it names no file: the part before the NUL would be opened instead.
bool consistent(const Request &r)
{
    if (r.kind == RequestKind::Raise)
        return r.message == 0 && r.wParam == 0 && r.lParam == 0 && r.payload.empty();
    if (r.message == HANDOFF_MESSAGE)
        return r.kind == RequestKind::Send && r.payload.find('\0') == std::string::npos;
    return r.payload.empty();
}

// One connection carries one request. The deadline is set once the connection stands and covers
// writing and reading together, so a slow write leaves less time for the reply.
std::optional<int32_t> exchange(const Request &r, bool wantReply, int timeoutMs)
{
    const int fd = io::connectTo(socketPath());
    if (fd < 0)
        return std::nullopt;
    const long long deadline = io::nowMs() + timeoutMs;
    const std::vector<uint8_t> frame = encodeRequest(r);
    std::optional<int32_t> result;
    if (io::writeAll(fd, frame.data(), frame.size(), deadline)) {
        uint8_t reply[REPLY_SIZE];
        // For a post, 0 only marks that the whole frame was written; it says nothing about whether
        // the request was handled.
        if (!wantReply)
            result = 0;
        else if (io::readExactly(fd, reply, sizeof reply, deadline))
            result = static_cast<int32_t>(readLe32(reply));
    }
    close(fd);
    return result;
}
} // namespace

// Does not check the request: an oversized payload or an inconsistent kind is encoded as given,
// and decodeRequest at the other end refuses it. The fields land at offsets 0, 4, 5, 6, 8, 12, 16
// and 20, which decodeRequest reads back by number, so both must change together.
std::vector<uint8_t> encodeRequest(const Request &r)
{
    std::vector<uint8_t> out;
    out.reserve(FRAME_HEADER_SIZE + r.payload.size());
    putU32(out, FRAME_MAGIC);
    out.push_back(FRAME_VERSION);
    out.push_back(static_cast<uint8_t>(r.kind));
    out.push_back(0);
    out.push_back(0);
    putU32(out, r.message);
    putU32(out, r.wParam);
    putU32(out, static_cast<uint32_t>(r.lParam));
    putU32(out, static_cast<uint32_t>(r.payload.size()));
    out.insert(out.end(), r.payload.begin(), r.payload.end());
    return out;
}

std::optional<Request> decodeRequest(std::span<const uint8_t> bytes, size_t *consumed,
                                     bool *malformed)
{
    *consumed = 0;
    *malformed = false;
    if (bytes.size() < FRAME_HEADER_SIZE)
        return std::nullopt;
    const uint8_t *p = bytes.data();
    const uint32_t length = readLe32(p + 20);
    // The length is judged from the header alone, so an oversized frame is refused before any of
    // its payload is awaited.
    if (readLe32(p) != FRAME_MAGIC || p[4] != FRAME_VERSION || !knownKind(p[5]) || p[6] != 0 ||
        p[7] != 0 || length > MAX_PAYLOAD) {
        *malformed = true;
        return std::nullopt;
    }
    // An incomplete payload is not an error: with a length of 10, the caller keeps collecting
    // until it has 34 bytes.
    if (bytes.size() < FRAME_HEADER_SIZE + length)
        return std::nullopt;
    Request r;
    r.kind = static_cast<RequestKind>(p[5]);
    r.message = readLe32(p + 8);
    r.wParam = readLe32(p + 12);
    r.lParam = static_cast<int32_t>(readLe32(p + 16));
    r.payload.assign(reinterpret_cast<const char *>(p + FRAME_HEADER_SIZE), length);
    // Has to wait for the whole payload, since a NUL may sit in its last byte.
    if (!consistent(r)) {
        *malformed = true;
        return std::nullopt;
    }
    *consumed = FRAME_HEADER_SIZE + length;
    return r;
}

std::string socketDirectory()
{
    // The runtime directory is private to the user already; the fallback in
    // /tmp is checked just as strictly before use.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        // With the 108-byte sun_path of Linux, the suffix and its NUL take 21 bytes, so a
        // directory of up to 87 characters fits; a longer one falls back to /tmp, as does a
        // relative or empty variable.
        std::string dir = std::string(runtime) + "/lumeta";
        // Room for the private name the socket is bound under first.
        if (dir.size() + sizeof "/instance.4294967295" <= sizeof(sockaddr_un::sun_path))
            return dir;
    }
    return "/tmp/lumeta-" + std::to_string(geteuid());
}

std::string socketPath()
{
    return socketDirectory() + "/instance";
}

bool runningInstanceExists()
{
    // Connecting is the whole test. No frame is sent, so the listener sees an early end and drops
    // the connection.
    const int fd = io::connectTo(socketPath());
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::optional<int32_t> sendToRunningInstance(const Request &r, int timeoutMs)
{
    Request sent = r;
    sent.kind = RequestKind::Send;
    return exchange(sent, true, timeoutMs);
}

bool postToRunningInstance(const Request &r)
{
    Request posted = r;
    posted.kind = RequestKind::Post;
    constexpr int POST_TIMEOUT_MS = 5000;
    return exchange(posted, false, POST_TIMEOUT_MS).has_value();
}

bool raiseRunningInstance(int timeoutMs)
{
    Request r;
    r.kind = RequestKind::Raise;
    // Any reply counts as success; its value is ignored.
    return exchange(r, true, timeoutMs).has_value();
}

namespace io {

long long nowMs()
{
    // The monotonic clock keeps deadlines steady when the system time is changed.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool waitFor(int fd, bool forWrite, long long deadlineMs)
{
    for (;;) {
        // Worked out anew on each pass, so a signal that interrupts poll does not lengthen the
        // wait.
        const long long left = deadlineMs - nowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return true; // readable, writable, or hung up: the next call tells
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, const void *data, size_t size, long long deadlineMs)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        if (!waitFor(fd, true, deadlineMs))
            return false;
        // The descriptor is blocking, so without MSG_DONTWAIT a large send could outlast the
        // deadline. MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readExactly(int fd, void *data, size_t size, long long deadlineMs)
{
    auto *p = static_cast<uint8_t *>(data);
    while (size > 0) {
        if (!waitFor(fd, false, deadlineMs))
            return false;
        const ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
        // The peer closed before all bytes came, as the listener does when it refuses a request;
        // exchange then returns nullopt.
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int openPrivateDirectory(const std::string &dir, bool create)
{
    bool made = false;
    if (create) {
        if (mkdir(dir.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return -1;
    }
    // O_NOFOLLOW: a symlink planted in /tmp by someone else is never entered.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Checks the opened descriptor, not the path, so the directory that passed is the very one the
    // caller gets, even if the name is replaced meanwhile.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // A directory we just made may have lost bits to the umask; one that was
    // there before is taken only as it stands.
    if (ok && made && (st.st_mode & 07777) != 0700)
        ok = fchmod(fd, 0700) == 0 && fstat(fd, &st) == 0;
    // The mask includes the setuid, setgid and sticky bits, so a directory of mode 02700 is
    // refused as well.
    ok = ok && (st.st_mode & 07777) == 0700;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

bool privateDirectory(const std::string &dir, bool create)
{
    const int fd = openPrivateDirectory(dir, create);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int connectTo(const std::string &path)
{
    // The path must contain a slash. The directory is checked before connecting and never created,
    // so a client leaves nothing behind when no instance has run.
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!privateDirectory(dir, false))
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    // The kernel supplies these credentials, so the peer cannot claim another user's id.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace io
} // namespace instance
