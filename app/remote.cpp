// Requests from other programs: `lumeta --send NAME [VALUE]`, one control
// request to the running instance from a script with the answer on standard
// output, and, in the running instance, the delivery of what the socket
// brings to the main window.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frame.h"
#include "platform/instance/instance.h"
#include "res/messages.h"
#include "ui/panel.h"

namespace {
// The sending half checks the command line against a table of requests, packs at most one number
// into the parameter the chosen message reads, and turns the reply into printed text and an exit
// status. The receiving half runs in the instance that owns the window: serveRequest adds the
// panel's window, and deliverRequest raises it, posts the message, or sends it and returns the
// handler's result. Both halves depend on the same message numbers and the same Request fields.
constexpr int EXIT_ANSWERED = 0;
constexpr int EXIT_NO_INSTANCE = 1;
constexpr int EXIT_USAGE = 2;

enum class ValueSlot { None, LParam, WParam };

struct RemoteCommand {
    const char *name;
    UINT message;
    ValueSlot slot;
};

// The slot must match the parameter the window procedure passes to that message's handler:
// onSetPosition reads lParam, so a time put in wParam would be lost. A new entry also needs a line
// in remoteUsage and a message that acceptedFromOutside lets through.
constexpr RemoteCommand REMOTE_COMMANDS[] = {
    {"get-length", UM_GET_LENGTH, ValueSlot::None},
    {"get-position", UM_GET_POSITION, ValueSlot::None},
    {"set-position", UM_SET_POSITION, ValueSlot::LParam},
    {"set-from", UM_SET_FROM, ValueSlot::LParam},
    {"set-thru", UM_SET_THRU, ValueSlot::LParam},
    {"set-repeat", UM_SET_REPEAT, ValueSlot::WParam},
    {"set-speed", UM_SET_SPEED, ValueSlot::WParam},
    {"recall-loop", UM_RECALL_LOOP, ValueSlot::WParam},
};

int usage(const char *problem)
{
    std::fprintf(stderr, "lumeta: %s\nusage: %s", problem, remoteUsage());
    return EXIT_USAGE;
}

// Times are signed, as the instance expects them (it refuses negative ones);
// wParam values are unsigned.
bool parseValue(const char *text, ValueSlot slot, instance::Request *r)
{
    // strtoll can take an empty string as 0 without an error, with end already on the terminator.
    if (!*text)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    if (slot == ValueSlot::LParam) {
        if (v < INT32_MIN || v > INT32_MAX)
            return false;
        r->lParam = static_cast<int32_t>(v);
        return true;
    }
    // Checked before the narrowing cast, where 4294967296 would turn into 0.
    if (v < 0 || v > UINT32_MAX)
        return false;
    r->wParam = static_cast<uint32_t>(v);
    return true;
}
} // namespace

const char *remoteUsage()
{
    return "lumeta --send get-length|get-position\n"
           "       lumeta --send set-position|set-from|set-thru MILLISECONDS\n"
           "       lumeta --send set-repeat 0|1\n"
           "       lumeta --send set-speed PERCENT\n"
           "       lumeta --send recall-loop 1..9\n";
}

int runSendCommand(int argc, char **argv)
{
    if (argc < 3)
        return usage("no request named");
    const RemoteCommand *command = nullptr;
    for (const RemoteCommand &c : REMOTE_COMMANDS)
        if (std::strcmp(argv[2], c.name) == 0)
            command = &c;
    if (!command)
        return usage("unknown request");
    // Counts the program name, --send and the request name, so a value given to get-length is
    // refused as well.
    const int wanted = command->slot == ValueSlot::None ? 3 : 4;
    if (argc < wanted)
        return usage("the request needs a value");
    if (argc > wanted)
        return usage("too many arguments");
    instance::Request r;
    r.message = command->message;
    if (command->slot != ValueSlot::None && !parseValue(argv[3], command->slot, &r))
        return usage("the value is not a number in range");
    const std::optional<int32_t> result = instance::sendToRunningInstance(r);
    if (!result) {
        std::fprintf(stderr, "lumeta: no running instance answered\n");
        return EXIT_NO_INSTANCE;
    }
    // A length is unsigned; every other answer is 0 or 1.
    std::printf("%" PRIu32 "\n", static_cast<uint32_t>(*result));
    // A request the instance refuses still counts as answered: it prints 1 and exits with 0, so a
    // script has to read the output.
    return EXIT_ANSWERED;
}

std::optional<int32_t> deliverRequest(HWND target, const instance::Request &r,
                                      const instance::SharedBlock &block)
{
    if (!IsWindow(target))
        return std::nullopt;
    const auto wParam = static_cast<WPARAM>(r.wParam);
    switch (r.kind) {
    case instance::RequestKind::Raise: {
        const HWND popup = GetLastActivePopup(target);
        ShowWindow(target, SW_SHOWNORMAL);
        BringWindowToTop(target);
        // An open dialog is raised after the main window, so that it ends up in front of it.
        if (popup && popup != target)
            BringWindowToTop(popup);
        return 0;
    }
    case instance::RequestKind::Post:
        PostMessage(target, r.message, wParam, static_cast<LPARAM>(r.lParam));
        return std::nullopt;
    case instance::RequestKind::Send:
        break;
    }
    // The hand-off's name travels as the block, as it would in shared memory.
    const LPARAM lParam = r.message == instance::HANDOFF_MESSAGE ? reinterpret_cast<LPARAM>(&block)
                                                                 : static_cast<LPARAM>(r.lParam);
    // The block can travel by address because SendMessage returns only after the handler has
    // finished. A length above 2147483647 turns negative here, and the cast back to uint32_t in
    // runSendCommand restores it.
    return static_cast<int32_t>(SendMessage(target, r.message, wParam, lParam));
}

std::optional<int32_t> serveRequest(const instance::Request &r, const instance::SharedBlock &block)
{
    return deliverRequest(panelWindow.window, r, block);
}
