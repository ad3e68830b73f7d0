// The listening side of the instance socket: the running instance claims the
// socket early in its start, then accepts one request per connection on the
// main thread and hands it to the handler its owner gave. Connections are
// read without blocking, each keeping its partial frame, so a client that is
// slow or silent never holds up the message loop or another client.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/instance/instance.h"
#include "platform/instance/src/instance_io.h"

namespace instance {

namespace {
// Long enough for a slow peer on a loaded machine; a connection still
// without a whole frame by then is dropped.
constexpr int REQUEST_TIMEOUT_MS = 2000;
// Starts that arrive before anyone serves (the window is still being
// made) wait here.
constexpr int BACKLOG = 64;
// Connections held open at once; more wait in the backlog until one ends,
// so a flood of clients cannot use up the descriptors.
constexpr int MAX_CONNECTIONS = 32;
constexpr int ACCEPT_RETRY_MS = 100;
constexpr int PUBLISH_ATTEMPTS = 3;
constexpr size_t MAX_FRAME_SIZE = FRAME_HEADER_SIZE + MAX_PAYLOAD;

struct Connection {
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    std::vector<uint8_t> bytes;
    long long deadlineMs = 0;
};

struct Listener {
    int fd = -1; // held from the claim on
    Handler handler = nullptr;
    bool (*accepted)(const Request &) = nullptr;
    QSocketNotifier *notifier = nullptr; // made by listen(), once someone serves
    QTimer *timer = nullptr;             // drops connections past their deadline
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool serving = false;
    Connection connections[MAX_CONNECTIONS];
    int openConnections = 0;
};
Listener listener;

// The start and the window's creation both claim; a problem is told once
// (until the listener is stopped).
std::string lastReport;

void report(const std::string &text)
{
    if (text == lastReport)
        return;
    lastReport = text;
    std::fprintf(stderr, "lumeta: not listening for other starts: %s\n", text.c_str());
}

bool fillAddress(sockaddr_un *addr, const std::string &path)
{
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file whose listener has gone (a crash) refuses connections. The
// probe does not block: a listener whose queue is full is alive too.
bool someoneListens(const std::string &path)
{
    sockaddr_un addr;
    if (!fillAddress(&addr, path))
        return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected =
            connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
        const int error = errno;
        close(fd);
        if (connected)
            return true;
        // Made under a strict umask by an older start, the socket lacks
        // its write bit; it sits in our private directory, so it is ours
        // to mend, and then it tells whether anyone is behind it.
        if (error == EACCES && attempt == 0 && chmod(path.c_str(), 0600) == 0)
            continue;
        return error != ECONNREFUSED && error != ENOENT;
    }
    return false;
}

// Binds a fresh socket under a private name and links it into place, so the
// public name never shows a socket that is bound but not yet listening
// (which another start would take for a stale one). Runs under the
// directory's lock, so two starts never both take a socket for stale.
Claim bindAndPublish(const std::string &path, int *listening)
{
    const std::string temporary = path + "." + std::to_string(getpid());
    sockaddr_un addr;
    if (!fillAddress(&addr, temporary)) {
        report(path + ": the path is too long for a socket");
        return Claim::Unusable;
    }
    unlink(temporary.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report(std::string("no socket: ") + std::strerror(errno));
        return Claim::Unusable;
    }
    // The file is made with the umask's bits; without write permission its
    // owner could not connect. The directory keeps everyone else out.
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(temporary.c_str(), 0600) != 0 || ::listen(fd, BACKLOG) != 0) {
        report(temporary + ": " + std::strerror(errno));
        unlink(temporary.c_str());
        close(fd);
        return Claim::Unusable;
    }
    Claim result = Claim::Unusable;
    bool decided = false;
    for (int attempt = 0; attempt < PUBLISH_ATTEMPTS && !decided; ++attempt) {
        decided = true;
        if (link(temporary.c_str(), path.c_str()) == 0) {
            result = Claim::Claimed;
            break;
        }
        if (errno != EEXIST) {
            report(path + ": " + std::strerror(errno));
            break;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            decided = false; // gone meanwhile: try again
            continue;
        }
        if (!S_ISSOCK(st.st_mode)) {
            report(path + " is in the way: it is not a socket");
            break;
        }
        if (someoneListens(path)) {
            result = Claim::Taken;
            break;
        }
        unlink(path.c_str()); // stale: left by an instance that crashed
        decided = false;
    }
    if (!decided)
        report(path + ": the stale socket there cannot be replaced");
    unlink(temporary.c_str());
    if (result != Claim::Claimed) {
        close(fd);
        return result;
    }
    *listening = fd;
    return result;
}

void closeConnection(Connection &c)
{
    if (c.fd < 0)
        return;
    // Often called from the notifier's own signal: it goes later.
    c.notifier->setEnabled(false);
    c.notifier->deleteLater();
    close(c.fd);
    c = Connection{};
    --listener.openConnections;
    if (listener.notifier && !listener.serving)
        listener.notifier->setEnabled(true);
}

// The reply is four bytes on a fresh connection, which fit its buffer; a
// peer that has gone (or stopped reading) loses only its answer.
void reply(int fd, int32_t result)
{
    const auto v = static_cast<uint32_t>(result);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    (void)send(fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void setWaitingEnabled(bool enabled)
{
    if (listener.notifier)
        listener.notifier->setEnabled(enabled && listener.openConnections < MAX_CONNECTIONS);
    for (Connection &c : listener.connections)
        if (c.fd >= 0)
            c.notifier->setEnabled(enabled);
    if (listener.timer && !enabled)
        listener.timer->stop();
}

void scheduleSweep();

// Hands a whole request to the handler. It may run a modal loop (an open
// that shows a box); no other connection is read meanwhile.
void serve(int slot, const Request &r)
{
    Connection &c = listener.connections[slot];
    if (!listener.handler ||
        (r.kind != RequestKind::Raise && (!listener.accepted || !listener.accepted(r)))) {
        closeConnection(c);
        return;
    }
    const int fd = c.fd;
    listener.serving = true;
    setWaitingEnabled(false);
    const long long started = io::nowMs();
    // The block lives until the handler has returned, as the sender's
    // shared memory does while it waits in SendMessage.
    const SharedBlock block{r.payload.data(), r.payload.size()};
    const std::optional<int32_t> result = listener.handler(r, block);
    listener.serving = false;
    // The handler may have stopped the listener (its window went).
    if (c.fd != fd)
        return;
    if (result)
        reply(fd, *result);
    closeConnection(c);
    // Time spent on this request is not held against those who waited.
    const long long spent = io::nowMs() - started;
    for (Connection &other : listener.connections)
        if (other.fd >= 0)
            other.deadlineMs += spent;
    setWaitingEnabled(true);
    scheduleSweep();
}

// Reads what has arrived; a whole frame is served, anything else that can
// never become one (bad bytes, trailing bytes, an early end) is dropped.
void readConnection(int slot)
{
    Connection &c = listener.connections[slot];
    if (c.fd < 0 || listener.serving)
        return;
    bool ended = false;
    for (;;) {
        // One byte past the largest frame shows trailing bytes.
        uint8_t chunk[4096];
        const size_t room = MAX_FRAME_SIZE + 1 - c.bytes.size();
        if (room == 0)
            break;
        const ssize_t n = recv(c.fd, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
        if (n > 0) {
            c.bytes.insert(c.bytes.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    size_t consumed = 0;
    bool malformed = false;
    const std::optional<Request> r = decodeRequest(c.bytes, &consumed, &malformed);
    if (malformed) {
        closeConnection(c);
        return;
    }
    if (r) {
        uint8_t extra;
        if (consumed != c.bytes.size() || recv(c.fd, &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
            closeConnection(c);
            return;
        }
        serve(slot, *r);
        return;
    }
    if (ended || c.bytes.size() > MAX_FRAME_SIZE)
        closeConnection(c);
}

void sweep()
{
    if (listener.serving)
        return;
    const long long now = io::nowMs();
    for (int i = 0; i < MAX_CONNECTIONS; ++i) {
        Connection &c = listener.connections[i];
        if (c.fd < 0 || c.deadlineMs > now)
            continue;
        // Bytes that came while the window was busy still count.
        const int fd = c.fd;
        readConnection(i);
        if (c.fd == fd && !listener.serving)
            closeConnection(c);
    }
    scheduleSweep();
}

void scheduleSweep()
{
    if (!listener.timer || listener.serving)
        return;
    long long earliest = -1;
    for (const Connection &c : listener.connections)
        if (c.fd >= 0 && (earliest < 0 || c.deadlineMs < earliest))
            earliest = c.deadlineMs;
    if (earliest < 0) {
        listener.timer->stop();
        return;
    }
    const long long wait = earliest - io::nowMs();
    listener.timer->start(static_cast<int>(wait < 0 ? 0 : wait + 1));
}

void acceptWaiting()
{
    if (listener.serving || listener.fd < 0)
        return;
    bool starved = false;
    while (listener.openConnections < MAX_CONNECTIONS) {
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            starved = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) {
            close(fd);
            continue;
        }
        int slot = 0;
        while (listener.connections[slot].fd >= 0)
            ++slot;
        Connection &c = listener.connections[slot];
        c.fd = fd;
        c.deadlineMs = io::nowMs() + REQUEST_TIMEOUT_MS;
        c.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(c.notifier, &QSocketNotifier::activated, [slot] { readConnection(slot); });
        ++listener.openConnections;
    }
    if (listener.notifier)
        listener.notifier->setEnabled(!starved && listener.openConnections < MAX_CONNECTIONS);
    // Out of descriptors (or memory): the waiting starts stay queued, and
    // are taken a little later instead of waking the loop without end.
    if (starved)
        QTimer::singleShot(ACCEPT_RETRY_MS, [] {
            if (listener.notifier && !listener.serving &&
                listener.openConnections < MAX_CONNECTIONS)
                listener.notifier->setEnabled(true);
        });
    scheduleSweep();
}
} // namespace

Claim claim()
{
    if (listener.fd >= 0)
        return Claim::Claimed;
    const std::string dir = socketDirectory();
    const int dirFd = io::openPrivateDirectory(dir, true);
    if (dirFd < 0) {
        report(dir + " must be a directory of mode 0700 owned by you");
        return Claim::Unusable;
    }
    while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::string path = dir + "/instance";
    int fd = -1;
    Claim result = bindAndPublish(path, &fd);
    struct stat st {};
    if (result == Claim::Claimed && stat(path.c_str(), &st) != 0) {
        report(path + ": " + std::strerror(errno));
        close(fd);
        result = Claim::Unusable;
    }
    close(dirFd); // and with it the lock
    if (result != Claim::Claimed)
        return result;
    listener.fd = fd;
    listener.path = path;
    listener.device = st.st_dev;
    listener.inode = st.st_ino;
    return result;
}

bool listen(Handler handler, bool (*accepted)(const Request &))
{
    // A claim made at the start is served from now on; a listener already
    // serving starts afresh.
    if (listener.notifier)
        stopListening();
    if (claim() != Claim::Claimed)
        return false;
    listener.handler = handler;
    listener.accepted = accepted;
    listener.timer = new QTimer;
    listener.timer->setSingleShot(true);
    QObject::connect(listener.timer, &QTimer::timeout, [] { sweep(); });
    listener.notifier = new QSocketNotifier(listener.fd, QSocketNotifier::Read);
    QObject::connect(listener.notifier, &QSocketNotifier::activated, [] { acceptWaiting(); });
    return true;
}

void stopListening()
{
    for (Connection &c : listener.connections)
        closeConnection(c);
    // Called from the handler while a request is served: the
    // notifier and the timer may be inside their own signal then and go later.
    if (listener.notifier) {
        listener.notifier->setEnabled(false);
        listener.notifier->deleteLater();
        listener.notifier = nullptr;
    }
    if (listener.timer) {
        listener.timer->stop();
        listener.timer->deleteLater();
        listener.timer = nullptr;
    }
    if (listener.fd >= 0) {
        // Only our own socket is removed, not one a later instance put there;
        // under the lock, so no start takes ours for stale in between.
        const std::string dir = listener.path.substr(0, listener.path.rfind('/'));
        const int dirFd = io::openPrivateDirectory(dir, false);
        if (dirFd >= 0)
            while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        struct stat st {};
        if (stat(listener.path.c_str(), &st) == 0 && st.st_dev == listener.device &&
            st.st_ino == listener.inode)
            unlink(listener.path.c_str());
        if (dirFd >= 0)
            close(dirFd);
        close(listener.fd);
        listener.fd = -1;
    }
    listener.handler = nullptr;
    listener.accepted = nullptr;
    lastReport.clear();
}

} // namespace instance
