// The single-instance check of a start: claim the instance, or, with one
// running, raise it or hand it the file to open, and end.
#include <cstdio>
#include <cstring>

#include "app/frame.h"
#include "platform/instance/instance.h"
#include "res/messages.h"
#include "settings/recent.h"

static_assert(UM_HANDOFF_FILE == instance::HANDOFF_MESSAGE,
              "the hand-off is the message whose name travels as a block");

namespace {
enum class HandOver { Done, Gone };

// Gone when the running instance ended before it could be reached: this
// start may take its place then.
HandOver handOver(std::string_view commandLine)
{
    if (commandLine.empty()) {
        if (!instance::raiseRunningInstance() && !instance::runningInstanceExists())
            return HandOver::Gone;
        return HandOver::Done;
    }
    // A name that does not fit is refused whole: a cut name could open a
    // different file.
    if (!setCurrentFileName(commandLine)) {
        std::fprintf(stderr,
                     "lumeta: the file name is too long to hand over (%zu bytes, at most %zu)\n",
                     commandLine.size(), FILE_NAME_SIZE - 1);
        return HandOver::Done;
    }
    qualifyExistingPath(currentFileName, sizeof currentFileName);
    // The running instance has a folder of its own: a relative name would
    // be looked up there.
    if (currentFileName[0] != '/') {
        std::fprintf(stderr, "lumeta: cannot tell which folder %s is in\n", currentFileName);
        return HandOver::Done;
    }
    instance::Request r;
    r.message = UM_HANDOFF_FILE;
    r.payload = currentFileName;
    r.wParam = static_cast<uint32_t>(r.payload.size());
    // The running instance opens the whole file before it answers.
    const std::optional<int32_t> result = instance::sendToRunningInstance(r);
    if (!result) {
        if (!instance::runningInstanceExists())
            return HandOver::Gone;
        std::fprintf(stderr, "lumeta: the running instance did not take the file\n");
        return HandOver::Done;
    }
    if (*result == 0) {
        instance::Request play;
        play.message = WM_COMMAND;
        play.wParam = CMD_PLAY;
        instance::postToRunningInstance(play);
    }
    return HandOver::Done;
}
} // namespace

int handOffToRunningInstance(std::string_view commandLine)
{
    // The claim binds the socket at once, so of two starts at the same moment
    // one goes on and the other hands over to it, even before its window
    // exists. An instance that ends meanwhile is replaced by this start.
    constexpr int CLAIM_ATTEMPTS = 3;
    for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
        // Unusable has been reported: this start plays on its own.
        if (instance::claim() != instance::Claim::Taken)
            return 1;
        if (handOver(commandLine) == HandOver::Done)
            return 0;
    }
    std::fprintf(stderr, "lumeta: the running instance keeps going away\n");
    return 0;
}
