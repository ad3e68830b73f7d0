// The instance socket: frame coding, the private directory, stale sockets,
// and what the listener hands to the window procedure (and what it refuses).
#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/frame.h"
#include "platform/instance/instance.h"
#include "platform/win/win.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_env.h"

namespace {

constexpr UINT MSG_ANSWER = WM_USER + 1; // answered with wParam + lParam
// Above the range acceptedForTest lets through, but still inside what fromAnotherProgram records,
// so a wrong delivery of it would show up in recorded.
constexpr UINT MSG_NOT_ACCEPTED = WM_USER + 200;
// The one wParam with which acceptedForTest takes a WM_COMMAND; a command of 3 is used to show a
// refusal.
constexpr UINT CMD_ACCEPTED = 17;

// What the listener may hand to the window: messages of the program's own
// range and commands; what the window system sends it is no request.
bool fromAnotherProgram(UINT message)
{
    // Kept wider than acceptedForTest: the refusal tests rely on an empty recorded list, which
    // would prove nothing if refused messages were filtered out here as well.
    return message >= WM_USER || message == WM_COMMAND;
}

std::optional<LRESULT> answerRequest(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == instance::HANDOFF_MESSAGE) {
        // For a hand-off, lParam is the address of the block, not a number the client sent; the
        // cast relies on the delivery having put it there.
        const auto *b = reinterpret_cast<const instance::SharedBlock *>(lParam);
        // wParam is the length the client claims. For a 20-byte name a claim of 20 gives 0 and a
        // claim of 21 gives 1, which shows that the block's size comes from the payload and not
        // from the claim.
        return wParam <= b->size ? 0 : 1;
    }
    if (message == MSG_ANSWER)
        return static_cast<LRESULT>(wParam) + lParam;
    // No answer of its own for other messages, such as WM_COMMAND.
    return std::nullopt;
}

// The accept rule given to instance::listen. A command passes only with the one agreed wParam, and
// private messages pass from WM_USER to WM_USER + 6 inclusive, so MSG_ANSWER passes and WM_USER +
// 200 does not.
bool acceptedForTest(const instance::Request &r)
{
    if (r.message == WM_COMMAND)
        return r.wParam == CMD_ACCEPTED;
    return r.message >= WM_USER && r.message <= WM_USER + 6;
}

HWND testWindow()
{
    // Looked up at each call because the callbacks given to the listener are plain functions with
    // no fixture at hand. It needs a running RecordingWindowTest.
    return wintest::RecordingWindowTest::current()->window;
}

// Delivers to the test window the way the program delivers to its own.
std::optional<int32_t> serveTestWindow(const instance::Request &r,
                                       const instance::SharedBlock &block)
{
    // The returned value is what the client receives as its answer.
    return deliverRequest(testWindow(), r, block);
}

// Runs f on another thread while this one serves the socket, as the running
// instance's main loop would.
template <class F> auto whileServing(F f)
{
    // Set by the worker and polled here, hence atomic. The plain result needs no lock, since it is
    // written before the flag and read only after the join.
    std::atomic<bool> done{false};
    // The result type must be default-constructible and assignable, because the value is filled in
    // from the other thread.
    decltype(f()) result{};
    std::thread t([&] {
        result = f();
        done = true;
    });
    // There is no time limit here: if f never returns, neither does this loop, so f has to bound
    // its own waiting.
    while (!done) {
        // The listener runs in this thread's event loop. A client call made directly from the test
        // would block the very loop that has to answer it.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    return result;
}

// An empty answer alone is ambiguous. The closed flag separates a listener that hung up from a
// failed connect or a timeout, both of which leave it false.
struct RawAnswer {
    std::vector<uint8_t> bytes;
    bool closed = false;
};

// Writes raw bytes to the socket and reads whatever comes back until the
// listener closes the connection.
RawAnswer rawExchange(const std::vector<uint8_t> &frame)
{
    RawAnswer answer;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit sun_path, which is a short fixed array; this is one reason to keep the
    // runtime directory's name short.
    std::strcpy(addr.sun_path, instance::socketPath().c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return answer;
    }
    (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // Ends only the sending direction. The listener then sees end of file and knows that a frame
    // cut short will not be completed, while its answer can still be read here.
    shutdown(fd, SHUT_WR);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The five seconds apply to each wait, not to the whole exchange. A timeout or a poll
        // error leaves closed false, so a caller that expects a hang-up fails instead of blocking.
        if (poll(&p, 1, 5000) <= 0)
            break;
        uint8_t buf[64];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            // Closing on unread bytes resets the connection instead.
            answer.closed = n == 0 || errno == ECONNRESET;
            break;
        }
        answer.bytes.insert(answer.bytes.end(), buf, buf + n);
    }
    close(fd);
    return answer;
}

// Fills in a request without checking it: wParam is not derived from the payload's length, and
// kind and message may contradict each other. The refusal tests depend on being able to build such
// requests.
instance::Request request(instance::RequestKind kind, UINT message, uint32_t wParam = 0,
                          int32_t lParam = 0, std::string payload = {})
{
    instance::Request r;
    r.kind = kind;
    r.message = message;
    r.wParam = wParam;
    r.lParam = lParam;
    r.payload = std::move(payload);
    return r;
}

// A socket file at path whose listener is gone, as a crash leaves it.
void leaveStaleSocket(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // In a helper, a failed ASSERT returns from the helper only; the calling test is marked as
    // failed but goes on.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Closing does not unlink a bound socket, so the file stays behind with nobody to accept on
    // it.
    close(fd);
}

using testenv::modeOf;

// Gives each test a runtime directory of its own, so that the socket path, which is derived from
// XDG_RUNTIME_DIR, starts out unused and no other instance can be found there.
class InstanceSocket : public wintest::RecordingWindowTest {
  protected:
    void SetUp() override
    {
        runtime = testenv::makeTempDir();
        // Set explicitly so that the tests start from a private parent directory and vary only
        // what lies below it.
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The filter and the hook are in place before the base SetUp runs, so nothing that happens
        // during it is recorded or answered by other rules.
        recordOnly(fromAnotherProgram);
        setHook(answerRequest);
        RecordingWindowTest::SetUp();
    }
    void TearDown() override
    {
        // Comes first, while the environment still names this test's directory and before the base
        // class tears down, so that no late request is delivered.
        instance::stopListening();
        setenv("XDG_RUNTIME_DIR", testenv::runtimeDir.c_str(), 1);
        RecordingWindowTest::TearDown();
    }
    std::string runtime;
};

} // namespace

TEST(InstanceFrame, RoundTripsEveryKind)
{
    using K = instance::RequestKind;
    // Covers the edges of the format: a negative lParam, a payload of exactly MAX_PAYLOAD bytes,
    // which is still allowed, and a raise, which carries message 0 and no payload.
    const instance::Request cases[] = {
        request(K::Send, WM_USER + 1),
        request(K::Send, WM_USER + 2, 0, -5),
        request(K::Post, WM_COMMAND, 17, 0),
        request(K::Send, instance::HANDOFF_MESSAGE, 9, 0, "/a b/c.wav"),
        request(K::Send, instance::HANDOFF_MESSAGE, 0, 0, std::string(instance::MAX_PAYLOAD, 'x')),
        request(K::Raise, 0),
    };
    for (const instance::Request &r : cases) {
        std::vector<uint8_t> bytes = instance::encodeRequest(r);
        const size_t frameSize = bytes.size();
        bytes.push_back(0xEE); // a following byte is not part of the frame
        // Both outputs start with the wrong value, so the checks below fail if the decoder leaves
        // either of them unwritten.
        size_t consumed = 0;
        bool malformed = true;
        const auto decoded = instance::decodeRequest(bytes, &consumed, &malformed);
        ASSERT_TRUE(decoded) << r.message;
        EXPECT_FALSE(malformed);
        EXPECT_EQ(consumed, frameSize);
        EXPECT_EQ(decoded->kind, r.kind);
        EXPECT_EQ(decoded->message, r.message);
        EXPECT_EQ(decoded->wParam, r.wParam);
        EXPECT_EQ(decoded->lParam, r.lParam);
        EXPECT_EQ(decoded->payload, r.payload);
    }
}

// A refused frame and an unfinished one both decode to nothing; only the malformed flag tells the
// caller whether to drop the connection or wait for more bytes. Neither may consume anything.
TEST(InstanceFrame, RefusesBrokenFramesAndWaitsForShortOnes)
{
    using K = instance::RequestKind;
    const auto frame = [](instance::Request r) { return instance::encodeRequest(r); };
    const std::vector<uint8_t> good = frame(request(K::Send, WM_USER + 1));
    const std::vector<uint8_t> named =
        frame(request(K::Send, instance::HANDOFF_MESSAGE, 5, 0, "a.wav"));
    // Takes the frame by value, so each case alters one byte of its own copy and good stays valid
    // for the next.
    const auto changed = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> oversized = good; // header claims MAX_PAYLOAD + 1 bytes
    const uint32_t tooLong = instance::MAX_PAYLOAD + 1;
    // Bytes 20 to 23 of the header hold the payload length. No payload follows, so the decoder has
    // to refuse on the claim alone instead of asking for the missing bytes.
    std::memcpy(&oversized[20], &tooLong, 4);

    enum Expect { NEED_MORE, MALFORMED };
    // The encoder writes down contradictory requests as they are, which lets most cases go through
    // it. The name with the NUL is built with an explicit length of 11, as the literal would
    // otherwise end after the six characters of "/a.wav".
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        Expect expect;
    } cases[] = {
        {"empty", {}, NEED_MORE},
        {"half a header", std::vector<uint8_t>(good.begin(), good.begin() + 10), NEED_MORE},
        {"payload cut short", std::vector<uint8_t>(named.begin(), named.end() - 1), NEED_MORE},
        {"bad magic", changed(good, 0, 'X'), MALFORMED},
        {"unknown version", changed(good, 4, 2), MALFORMED},
        {"unknown kind", changed(good, 5, 7), MALFORMED},
        {"reserved bits set", changed(good, 6, 1), MALFORMED},
        {"oversized payload", oversized, MALFORMED},
        {"payload on another message", frame(request(K::Send, WM_USER + 2, 0, 0, "x")), MALFORMED},
        {"posted hand-off", frame(request(K::Post, instance::HANDOFF_MESSAGE, 1, 0, "x")),
         MALFORMED},
        // The name would be opened only up to the NUL: another file.
        {"a NUL in the name",
         frame(request(K::Send, instance::HANDOFF_MESSAGE, 11, 0, std::string("/a.wav\0.mp3", 11))),
         MALFORMED},
        {"raise with a message", frame(request(K::Raise, WM_USER + 1)), MALFORMED},
    };
    for (const Case &c : cases) {
        // Starts at an impossible count, so that the zero checked below must have been written by
        // the decoder.
        size_t consumed = 99;
        bool malformed = false;
        EXPECT_FALSE(instance::decodeRequest(c.bytes, &consumed, &malformed)) << c.what;
        EXPECT_EQ(consumed, 0u) << c.what;
        EXPECT_EQ(malformed, c.expect == MALFORMED) << c.what;
    }
}

TEST_F(InstanceSocket, MakesAPrivateDirectoryWhateverTheUmask)
{
    // Takes away the owner's write bit and everything for others. A directory made with 0700 would
    // come out as 0500, so listen has to set the modes itself and not rely on those it asks for.
    const mode_t old = umask(0277);
    const bool listening = instance::listen(serveTestWindow, acceptedForTest);
    // Restored before the first assertion, since a failing ASSERT leaves the test at once and
    // later tests would inherit the mask.
    umask(old);
    ASSERT_TRUE(listening);
    EXPECT_EQ(instance::socketDirectory(), runtime + "/lumeta");
    EXPECT_EQ(modeOf(runtime + "/lumeta"), 0700u);
    EXPECT_TRUE(std::filesystem::is_socket(instance::socketPath()));
    // Without write permission even its owner could not connect (root can).
    EXPECT_EQ(modeOf(instance::socketPath()) & 0600, 0600u);
    EXPECT_TRUE(instance::runningInstanceExists());
    instance::stopListening();
    EXPECT_FALSE(std::filesystem::exists(instance::socketPath()));
    EXPECT_FALSE(instance::runningInstanceExists());
}

TEST_F(InstanceSocket, DoesNotUseADirectoryThatIsNotPrivate)
{
    const std::string dir = runtime + "/lumeta";
    const std::string elsewhere = testenv::makeTempDir();
    // The target is private, so the symlink itself is the only reason left for a refusal.
    chmod(elsewhere.c_str(), 0700);
    struct Case {
        const char *what;
        std::function<void()> make;
        bool needsRoot;
    } cases[] = {
        {"open to the group",
         [&] {
             mkdir(dir.c_str(), 0750);
             // The umask may have removed the group bits from mkdir's mode; without this the
             // directory could turn out private and the case would test nothing.
             chmod(dir.c_str(), 0750);
         },
         false},
        {"open to everyone",
         [&] {
             mkdir(dir.c_str(), 0777);
             chmod(dir.c_str(), 0777);
         },
         false},
        {"a symlink to a private directory",
         [&] { ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0); }, false},
        {"a plain file", [&] { testenv::writeFile(dir, std::string("x")); }, false},
        {"owned by someone else",
         [&] {
             mkdir(dir.c_str(), 0700);
             // Giving a directory to another user takes root, so the case is skipped for ordinary
             // users.
             ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        if (c.needsRoot && geteuid() != 0)
            continue;
        // Removes a symlink itself and not its target, so elsewhere survives for the check below.
        std::filesystem::remove_all(dir);
        c.make();
        const mode_t before = modeOf(dir);
        EXPECT_FALSE(instance::listen(serveTestWindow, acceptedForTest)) << c.what;
        // A refusal must leave the directory as it was found: listen may not tighten the mode and
        // carry on.
        EXPECT_EQ(modeOf(dir), before) << c.what;
        // Nothing may be created through the symlink either.
        EXPECT_FALSE(std::filesystem::exists(elsewhere + "/instance")) << c.what;
        EXPECT_FALSE(instance::runningInstanceExists()) << c.what;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(InstanceSocket, ClientIgnoresAListenerInADirectoryThatIsNotPrivate)
{
    ASSERT_TRUE(instance::listen(serveTestWindow, acceptedForTest));
    // The listener stays alive, so the mode alone can turn the client away. The client has to
    // check the directory on each call, as the second half confirms by restoring 0700.
    chmod(instance::socketDirectory().c_str(), 0755);
    EXPECT_FALSE(instance::runningInstanceExists());
    chmod(instance::socketDirectory().c_str(), 0700);
    EXPECT_TRUE(instance::runningInstanceExists());
}

TEST_F(InstanceSocket, ReplacesAStaleSocketButNotALiveOne)
{
    const std::string dir = runtime + "/lumeta";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    chmod(dir.c_str(), 0700); // whatever the umask
    leaveStaleSocket(instance::socketPath());
    // As an older start left it under a strict umask: no write bit.
    chmod(instance::socketPath().c_str(), 0500);
    EXPECT_FALSE(instance::runningInstanceExists());
    // Without the write bit an ordinary user's connect fails for lack of permission, not because
    // nobody listens, so listen must recognise a stale socket in that state too.
    ASSERT_TRUE(instance::listen(serveTestWindow, acceptedForTest));
    EXPECT_EQ(whileServing([] {
                  return instance::sendToRunningInstance(
                      request(instance::RequestKind::Send, MSG_ANSWER, 2, 3));
              }),
              std::optional<int32_t>(5));
    // Also removes the socket file; the bind below would fail if the path still existed.
    instance::stopListening();

    // Another instance listens: its socket stays, and this one does not start.
    const int other = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, instance::socketPath().c_str());
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Nothing ever accepts on this socket. A connect still succeeds while there is room in the
    // queue of four, and that is enough to make it count as live.
    ASSERT_EQ(::listen(other, 4), 0);
    struct stat before {};
    stat(instance::socketPath().c_str(), &before);
    EXPECT_FALSE(instance::listen(serveTestWindow, acceptedForTest));
    EXPECT_EQ(instance::claim(), instance::Claim::Taken);
    struct stat after {};
    stat(instance::socketPath().c_str(), &after);
    // The same inode means the file was not unlinked and bound anew, which a check for existence
    // would miss.
    EXPECT_EQ(after.st_ino, before.st_ino);
    close(other);
}

TEST_F(InstanceSocket, HandsAcceptedRequestsToTheWindow)
{
    using K = instance::RequestKind;
    ASSERT_TRUE(instance::listen(serveTestWindow, acceptedForTest));

    EXPECT_EQ(whileServing([] {
                  return instance::sendToRunningInstance(request(K::Send, MSG_ANSWER, 40, -50));
              }),
              std::optional<int32_t>(-10));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].lParam, -50); // signed values arrive signed

    // The hand-off's procedure sees the name as a block of its own length.
    const std::string name = "/music/some file.wav";
    // The name has 20 bytes and wParam says 20, so answerRequest finds the claim within the block
    // and gives 0.
    EXPECT_EQ(whileServing([&] {
                  return instance::sendToRunningInstance(
                      request(K::Send, instance::HANDOFF_MESSAGE, uint32_t(name.size()), 0, name));
              }),
              std::optional<int32_t>(0));
    // Claims 21 bytes for the same 20-byte name. The request is still delivered; it is the
    // procedure that notices and answers 1.
    EXPECT_EQ(whileServing([&] {
                  return instance::sendToRunningInstance(request(
                      K::Send, instance::HANDOFF_MESSAGE, uint32_t(name.size() + 1), 0, name));
              }),
              std::optional<int32_t>(1));

    // A post lands in the queue, not in the procedure.
    recorded.clear();
    EXPECT_TRUE(whileServing(
        [] { return instance::postToRunningInstance(request(K::Post, WM_COMMAND, 17)); }));
    // Bounded, so that a post that never arrives fails the check below instead of hanging the
    // test.
    for (int i = 0; i < 100 && queuedMessageCount() == 0; ++i)
        QCoreApplication::processEvents();
    MSG msg;
    // Both ends of the range are WM_COMMAND, so other queued messages are left alone, and
    // PM_REMOVE keeps this one from reaching the procedure later.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, testWindow());
    EXPECT_EQ(msg.wParam, 17u);
    EXPECT_TRUE(recorded.empty());

    // A raise restores a minimized window without bothering its procedure.
    ShowWindow(testWindow(), SW_MINIMIZE);
    // Makes sure the window really was minimized; otherwise the check after the raise would pass
    // without any effect.
    ASSERT_TRUE(IsIconic(testWindow()));
    EXPECT_TRUE(whileServing([] { return instance::raiseRunningInstance(); }));
    EXPECT_FALSE(IsIconic(testWindow()));
    EXPECT_TRUE(recorded.empty());
    ShowWindow(testWindow(), SW_HIDE);
    // Let the window system settle so later tests start from a quiet queue.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

TEST_F(InstanceSocket, RefusesOtherRequestsWithoutCallingTheWindow)
{
    using K = instance::RequestKind;
    ASSERT_TRUE(instance::listen(serveTestWindow, acceptedForTest));
    const auto frame = [](instance::Request r) { return instance::encodeRequest(r); };
    // Encoded at the permitted maximum, then given a length one higher and one more byte. Claim
    // and content agree, so the size is the only thing wrong with it.
    std::vector<uint8_t> oversizedName =
        frame(request(K::Send, instance::HANDOFF_MESSAGE, instance::MAX_PAYLOAD + 1, 0,
                      std::string(instance::MAX_PAYLOAD, 'n')));
    const uint32_t tooLong = instance::MAX_PAYLOAD + 1;
    std::memcpy(&oversizedName[20], &tooLong, 4);
    oversizedName.push_back('n');
    std::vector<uint8_t> trailing = frame(request(K::Send, MSG_ANSWER, 1, 1));
    // decodeRequest ignores bytes after a frame, but the listener takes one request per connection
    // and must refuse the whole exchange.
    trailing.push_back(0);
    std::vector<uint8_t> badMagic = frame(request(K::Send, MSG_ANSWER, 1, 1));
    // Flipping all bits guarantees a different byte whatever the right one is.
    badMagic[1] ^= 0xFF;
    const std::vector<uint8_t> whole = frame(request(K::Send, MSG_ANSWER, 1, 1));

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a message outside the accepted set", frame(request(K::Send, MSG_NOT_ACCEPTED))},
        {"a posted message outside the set", frame(request(K::Post, MSG_NOT_ACCEPTED))},
        {"a command other than play", frame(request(K::Send, WM_COMMAND, 3))},
        {"an oversized name", oversizedName},
        {"bytes after the frame", trailing},
        {"bad magic", badMagic},
        {"a frame cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 2)},
        {"nothing at all", {}},
    };
    for (const Case &c : cases) {
        recorded.clear();
        // rawExchange ends its sending side, so the shortened frame and the empty one are
        // recognised as final without waiting for more.
        const RawAnswer answer = whileServing([&] { return rawExchange(c.bytes); });
        EXPECT_TRUE(answer.closed) << c.what;
        EXPECT_TRUE(answer.bytes.empty()) << c.what;
        EXPECT_TRUE(recorded.empty()) << c.what;
    }
    // An empty recorded list does not rule out a refused post, which would sit in the queue
    // instead.
    EXPECT_EQ(queuedMessageCount(), 0u);
    // The listener is still there for the next well-formed request.
    EXPECT_EQ(whileServing([] {
                  return instance::sendToRunningInstance(request(K::Send, MSG_ANSWER, 1, 1));
              }),
              std::optional<int32_t>(2));
}

TEST_F(InstanceSocket, TellsWhenSomethingElseIsInTheSocketsPlace)
{
    const std::string dir = runtime + "/lumeta";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    chmod(dir.c_str(), 0700); // whatever the umask
    const std::string elsewhere = testenv::makeTempDir();
    struct Case {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"a symlink",
         [&] {
             // The target does not exist. Anything that followed the link could create it, which
             // the last check in the loop looks for.
             const std::string target = elsewhere + "/s";
             ASSERT_EQ(symlink(target.c_str(), instance::socketPath().c_str()), 0);
         }},
        {"a plain file", [&] { testenv::writeFile(instance::socketPath(), std::string("x")); }},
        {"a directory", [&] { ASSERT_EQ(mkdir(instance::socketPath().c_str(), 0700), 0); }},
    };
    for (const Case &c : cases) {
        // Drops whatever an earlier round may still hold, so each case begins with a fresh claim.
        instance::stopListening();
        std::filesystem::remove_all(instance::socketPath());
        c.make();
        // symlink_status looks at the link itself; following it would report a missing file for
        // the dangling one.
        const auto before = std::filesystem::symlink_status(instance::socketPath()).type();
        ::testing::internal::CaptureStderr();
        const instance::Claim claimed = instance::claim();
        const bool listening = instance::listen(serveTestWindow, acceptedForTest);
        // Ends the capture before any assertion, so that failure messages reach the real stderr.
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(claimed, instance::Claim::Unusable) << c.what;
        EXPECT_FALSE(listening) << c.what;
        EXPECT_NE(told.find(instance::socketPath()), std::string::npos) << c.what << ": " << told;
        EXPECT_EQ(std::filesystem::symlink_status(instance::socketPath()).type(), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(elsewhere + "/s")) << c.what;
    }
    std::filesystem::remove_all(instance::socketPath());
}

// A start claims the socket long before its window exists; a second start
// that comes in between waits for its answer instead of being refused.
TEST_F(InstanceSocket, RequestsBeforeTheWindowWaitForIt)
{
    using K = instance::RequestKind;
    // Only the claim is made here. Clients can already connect and find the instance, but there is
    // no callback yet to answer them.
    ASSERT_EQ(instance::claim(), instance::Claim::Claimed);
    EXPECT_EQ(instance::claim(), instance::Claim::Claimed); // held already
    EXPECT_TRUE(instance::runningInstanceExists());

    std::atomic<bool> done{false};
    std::optional<int32_t> answer;
    // Not done through whileServing, because the test has to look at the client while it is still
    // waiting and call listen in between.
    std::thread early([&] {
        answer = instance::sendToRunningInstance(request(K::Send, MSG_ANSWER, 2, 3));
        done = true;
    });
    // The window is still being made.
    for (int i = 0; i < 20; ++i) {
        // About 200 ms of running events without a window. If the listener dropped or answered
        // early requests, done would be set by the end of it.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(done);
    ASSERT_TRUE(instance::listen(serveTestWindow, acceptedForTest));
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    early.join();
    EXPECT_EQ(answer, std::optional<int32_t>(5));
}

namespace {
int connectRaw()
{
    // Non-blocking, so a full queue makes connect fail at once and gives -1. A blocking connect
    // would stall the thread that has to empty that queue.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, instance::socketPath().c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once the listener has closed fd (end of file or a reset).
bool closedByListener(int fd)
{
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    // No data yet means the connection is still open, and so does a received byte, though that
    // byte is used up by looking.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

size_t openDescriptors()
{
    // Counts the directory entries, including the two dot entries and the descriptor opendir
    // itself uses. These are the same in each call, so only differences between two calls mean
    // anything. It gives 0 if /proc cannot be read.
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        ++n;
    if (d)
        closedir(d);
    return n;
}
} // namespace

TEST_F(InstanceSocket, SilentClientsHoldUpNoOtherClient)
{
    using K = instance::RequestKind;
    ASSERT_TRUE(instance::listen(serveTestWindow, acceptedForTest));
    const std::vector<uint8_t> whole = instance::encodeRequest(request(K::Send, MSG_ANSWER, 1, 1));
    // Clients that connect and say nothing, or stop halfway through a frame.
    std::vector<int> silent;
    // Clients 1, 3 and 5 send half a frame and the other four send nothing, so both ways of
    // stalling are open at the same time.
    for (int i = 0; i < 7; ++i) {
        const int fd = connectRaw();
        ASSERT_GE(fd, 0);
        if (i % 2) {
            ASSERT_EQ(send(fd, whole.data(), whole.size() / 2, MSG_NOSIGNAL),
                      ssize_t(whole.size() / 2));
        }
        silent.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(whileServing([] {
                  return instance::sendToRunningInstance(request(K::Send, MSG_ANSWER, 20, 22));
              }),
              std::optional<int32_t>(42));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Each silent client used to cost the others two seconds.
    EXPECT_LT(took.count(), 300);
    // The quick answer must not have been bought by dropping the silent clients; all of them are
    // still connected here.
    for (int fd : silent)
        EXPECT_FALSE(closedByListener(fd));

    // In the end the silent ones are let go.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t closed = 0;
    while (closed < silent.size() && std::chrono::steady_clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Recounted from zero on each pass. A closed connection keeps reporting its end, so the
        // count does not lose clients found earlier.
        closed = 0;
        for (int fd : silent)
            closed += closedByListener(fd);
    }
    EXPECT_EQ(closed, silent.size());
    for (int fd : silent)
        close(fd);
}

TEST_F(InstanceSocket, AFloodOfClientsDoesNotUseUpTheDescriptors)
{
    using K = instance::RequestKind;
    ASSERT_TRUE(instance::listen(serveTestWindow, acceptedForTest));
    constexpr size_t FLOOD = 90;
    const size_t before = openDescriptors();
    std::vector<int> flood;
    // In bursts, letting the listener take what it will between them; the
    // rest wait in the socket's queue.
    for (size_t i = 0; i < FLOOD; ++i) {
        // A client that finds the queue full is left out, so flood may end up smaller than FLOOD.
        const int fd = connectRaw();
        if (fd >= 0)
            flood.push_back(fd);
        if (i % 10 == 9) {
            for (int j = 0; j < 10; ++j)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    // Guards the comparison below: with too few connections a small number of held descriptors
    // would say nothing about a limit.
    ASSERT_GT(flood.size(), FLOOD / 2);
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What the listener holds besides the clients' own ends.
    const size_t held = openDescriptors() - before - flood.size();
    EXPECT_LT(held, flood.size() / 2);
    // Closed before the last request, so that the listener can let go of the flood and show that
    // it still serves a client afterwards.
    for (int fd : flood)
        close(fd);
    EXPECT_EQ(whileServing([] {
                  return instance::sendToRunningInstance(request(K::Send, MSG_ANSWER, 1, 1));
              }),
              std::optional<int32_t>(2));
}
