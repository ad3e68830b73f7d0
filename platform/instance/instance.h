// One running instance per user, found and talked to over a Unix socket in a
// private directory: $XDG_RUNTIME_DIR/lumeta/instance, else
// /tmp/lumeta-<uid>/instance, the directory of mode 0700 and owned by the
// user. A request is one frame {message, wParam, lParam, payload}; a sent
// request gets one reply {result}. Requests are handed, on the main thread,
// to the handler the listener was given (the program delivers them to its
// main window).
//
// Frame (all numbers little-endian):
//   u32 magic "LMTA", u8 version 1, u8 kind, u16 zero,
//   u32 message, u32 wParam, i32 lParam, u32 payload length, payload bytes.
// Reply to a sent or raise request: i32 result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/win_types.h"

namespace instance {

// The largest payload accepted: a file name of up to 4095 bytes.
constexpr uint32_t MAX_PAYLOAD = 4095;
constexpr size_t FRAME_HEADER_SIZE = 24;

// The one message whose payload travels, as a SharedBlock, to the window
// procedure: the file hand-off of a second start (WM_USER + 0). Every other
// request carries no payload.
constexpr UINT HANDOFF_MESSAGE = WM_USER + 0;

enum class RequestKind : uint8_t {
    Send = 1, // SendMessage; the result is sent back
    Post = 2, // PostMessage; nothing comes back
    // Passes no accepted-messages filter and reaches no window procedure:
    // the handler shows its window normally and brings it (and its active
    // popup) to the top, as a second start without a file asks. Replies 0.
    Raise = 3,
};

struct Request {
    RequestKind kind = RequestKind::Send;
    UINT message = 0;
    uint32_t wParam = 0;
    int32_t lParam = 0;
    std::string payload;
};

// Frame coding, over bytes so tests can feed broken frames.
std::vector<uint8_t> encodeRequest(const Request &r);
// nullopt for a malformed or oversized frame (*malformed set) or while more
// bytes are needed (*malformed clear); `consumed` tells how many bytes a
// complete frame took (0 otherwise).
[[nodiscard]] std::optional<Request> decodeRequest(std::span<const uint8_t> bytes, size_t *consumed,
                                                   bool *malformed);

// The block a hand-off request points to: the server passes its address as
// lParam (in place of a shared memory handle) while the request is handled.
// A request whose length (wParam) exceeds the block is refused by the
// receiver, as a block that cannot be locked would be.
struct SharedBlock {
    const char *data = nullptr;
    size_t size = 0;
};

std::string socketPath();
std::string socketDirectory();

// "FindWindow": true when a running instance answers on the socket.
bool runningInstanceExists();
// Sends a request and waits for the reply; nullopt when no instance answers
// in time or it refused the request.
std::optional<int32_t> sendToRunningInstance(const Request &r, int timeoutMs = 30000);
// Posts a request (no reply awaited); false when no instance answers.
bool postToRunningInstance(const Request &r);
// Asks the running instance to show and raise its window; false when no
// instance answers.
bool raiseRunningInstance(int timeoutMs = 5000);

enum class Claim {
    Claimed,  // this process is the instance now
    Taken,    // another instance listens: hand over to it
    Unusable, // the socket cannot be made here (reported on stderr)
};

// Claims the single instance at once, before any window exists: binds and
// publishes the socket (replacing a stale one left by a crash) under a lock,
// so of two starts at the same moment exactly one gets Claimed. Requests
// that arrive before listen() wait in the socket's queue, unanswered but
// not refused. Claimed again when this process holds the claim already.
[[nodiscard]] Claim claim();

// Serves one whole request from a peer of our own user, on the main thread;
// `block` holds the payload until the handler returns. The result is the
// reply; nullopt sends none (a posted request, or one with nobody left to
// take it) and the connection just closes. The handler may stop the listener.
using Handler = std::optional<int32_t> (*)(const Request &r, const SharedBlock &block);

// Starts serving (claiming first when no claim is held). Only the messages
// that `accepted` lets through (and raise requests) reach `handler`.
// Connections are read without blocking: a client that says nothing holds
// up no other. False when the socket cannot be made, its directory is not
// private, or another instance listens.
bool listen(Handler handler, bool (*accepted)(const Request &));
// Stops serving and gives the claim up (removing the socket if it is ours).
void stopListening();

} // namespace instance
