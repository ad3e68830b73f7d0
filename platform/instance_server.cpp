// The listening side of the instance socket: the running instance accepts
// one request per connection on the main thread and hands it to its main
// window's procedure.
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/instance.h"
#include "platform/instance_io.h"
#include "platform/win.h"

namespace instance
{

namespace
{
// Long enough for a slow peer on a loaded machine, short enough that a peer
// that connects and says nothing does not hold the window up for long.
constexpr int REQUEST_TIMEOUT_MS = 2000;
constexpr int BACKLOG = 8;
// Connections served per wake-up; more waiting ones wake the notifier again,
// so a burst of requests cannot keep the window from its own events.
constexpr int CONNECTIONS_PER_WAKE = 16;
constexpr int BIND_ATTEMPTS = 3;

struct Listener {
    int fd = -1;
    HWND target = nullptr;
    bool (*accepted)(const Request &) = nullptr;
    QSocketNotifier *notifier = nullptr;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool serving = false;
};
Listener listener;

bool fillAddress(sockaddr_un *addr, const std::string &path)
{
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file whose listener has gone (a crash) refuses connections.
bool someoneListens(const std::string &path)
{
    sockaddr_un addr;
    if (!fillAddress(&addr, path))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool live = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ||
                      errno != ECONNREFUSED;
    close(fd);
    return live;
}

// Reads exactly one frame; nullopt (and the connection is dropped) for
// anything else: bad bytes, a short frame, trailing bytes or silence.
std::optional<Request> readRequest(int fd)
{
    std::vector<uint8_t> buffer(FRAME_HEADER_SIZE + MAX_PAYLOAD);
    size_t have = 0;
    const long long deadline = io::nowMs() + REQUEST_TIMEOUT_MS;
    for (;;) {
        size_t consumed = 0;
        bool malformed = false;
        std::optional<Request> r =
            decodeRequest(std::span(buffer.data(), have), &consumed, &malformed);
        if (malformed)
            return std::nullopt;
        if (r) {
            uint8_t extra;
            if (consumed != have || recv(fd, &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                return std::nullopt;
            return r;
        }
        if (have == buffer.size() || !io::waitFor(fd, false, deadline))
            return std::nullopt;
        const ssize_t n = recv(fd, buffer.data() + have, buffer.size() - have, MSG_DONTWAIT);
        if (n == 0)
            return std::nullopt;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        have += static_cast<size_t>(n);
    }
}

void reply(int fd, LRESULT result)
{
    const auto v = static_cast<uint32_t>(result);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    // A peer that has gone meanwhile loses only its answer.
    (void)io::writeAll(fd, bytes, sizeof bytes, io::nowMs() + REQUEST_TIMEOUT_MS);
}

void raiseTarget(HWND target)
{
    const HWND popup = GetLastActivePopup(target);
    ShowWindow(target, SW_SHOWNORMAL);
    BringWindowToTop(target);
    if (popup && popup != target)
        BringWindowToTop(popup);
}

void serve(int fd)
{
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid())
        return;
    const std::optional<Request> r = readRequest(fd);
    const HWND target = listener.target;
    if (!r || !IsWindow(target))
        return;
    if (r->kind == RequestKind::Raise) {
        raiseTarget(target);
        reply(fd, 0);
        return;
    }
    if (!listener.accepted || !listener.accepted(*r))
        return;
    const auto wParam = static_cast<WPARAM>(r->wParam);
    if (r->kind == RequestKind::Post) {
        PostMessage(target, r->message, wParam, static_cast<LPARAM>(r->lParam));
        return;
    }
    if (r->message == HANDOFF_MESSAGE) {
        // The block lives until the procedure has returned, as the sender's
        // shared memory does while it waits in SendMessage.
        const SharedBlock block{r->payload.data(), r->payload.size()};
        reply(fd, SendMessage(target, r->message, wParam, reinterpret_cast<LPARAM>(&block)));
        return;
    }
    reply(fd, SendMessage(target, r->message, wParam, static_cast<LPARAM>(r->lParam)));
}

void onIncoming()
{
    if (listener.serving || listener.fd < 0)
        return;
    // The procedure may run a modal loop (an open that shows a box); no
    // second request is taken in the middle of the first.
    listener.serving = true;
    listener.notifier->setEnabled(false);
    for (int i = 0; i < CONNECTIONS_PER_WAKE && listener.fd >= 0; ++i) {
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        serve(fd);
        close(fd);
    }
    listener.serving = false;
    if (listener.notifier)
        listener.notifier->setEnabled(true);
}

// Binds a fresh socket under a private name and links it into place, so the
// public name never shows a socket that is bound but not yet listening
// (which another start would take for a stale one).
int bindAndPublish(const std::string &path)
{
    const std::string temporary = path + "." + std::to_string(getpid());
    sockaddr_un addr;
    if (!fillAddress(&addr, temporary))
        return -1;
    unlink(temporary.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    bool published = false;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
        ::listen(fd, BACKLOG) == 0) {
        for (int attempt = 0; attempt < BIND_ATTEMPTS && !published; ++attempt) {
            if (link(temporary.c_str(), path.c_str()) == 0) {
                published = true;
                break;
            }
            struct stat st {
            };
            if (errno != EEXIST || someoneListens(path) || lstat(path.c_str(), &st) != 0 ||
                !S_ISSOCK(st.st_mode))
                break;
            unlink(path.c_str()); // stale: left by an instance that crashed
        }
    }
    unlink(temporary.c_str());
    if (!published) {
        close(fd);
        return -1;
    }
    return fd;
}
} // namespace

bool listen(HWND target, bool (*accepted)(const Request &))
{
    stopListening();
    const std::string dir = socketDirectory();
    if (!io::privateDirectory(dir, true)) {
        std::fprintf(stderr,
                     "lumeta: not listening for other starts: %s must be a directory of "
                     "mode 0700 owned by you\n",
                     dir.c_str());
        return false;
    }
    const std::string path = dir + "/instance";
    const int fd = bindAndPublish(path);
    struct stat st {
    };
    if (fd < 0 || stat(path.c_str(), &st) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    listener.fd = fd;
    listener.target = target;
    listener.accepted = accepted;
    listener.path = path;
    listener.device = st.st_dev;
    listener.inode = st.st_ino;
    listener.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(listener.notifier, &QSocketNotifier::activated, [] { onIncoming(); });
    return true;
}

void stopListening()
{
    if (listener.fd < 0)
        return;
    listener.notifier->setEnabled(false);
    // Called from the window procedure while a request is served: the
    // notifier is inside its own signal then and goes later.
    if (listener.serving)
        listener.notifier->deleteLater();
    else
        delete listener.notifier;
    listener.notifier = nullptr;
    close(listener.fd);
    listener.fd = -1;
    // Only our own socket is removed, not one a later instance put there.
    struct stat st {
    };
    if (stat(listener.path.c_str(), &st) == 0 && st.st_dev == listener.device &&
        st.st_ino == listener.inode)
        unlink(listener.path.c_str());
    listener.target = nullptr;
    listener.accepted = nullptr;
}

} // namespace instance
