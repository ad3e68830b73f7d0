// The single-instance check of a start: with a running instance, raise it or
// hand it the file to open, and end.
#include <cstdio>
#include <cstring>

#include "app/frame.h"
#include "app/messages.h"
#include "platform/instance.h"
#include "settings/recent.h"

static_assert(UM_HANDOFF_FILE == instance::HANDOFF_MESSAGE,
              "the hand-off is the message whose name travels as a block");

int handOffToRunningInstance(std::string_view commandLine)
{
    if (!instance::runningInstanceExists())
        return 1;
    if (commandLine.empty()) {
        instance::raiseRunningInstance();
        return 0;
    }
    // A name that does not fit is refused whole: a cut name could open a
    // different file.
    if (!setCurrentFileName(commandLine)) {
        std::fprintf(stderr,
                     "lumeta: the file name is too long to hand over (%zu bytes, at most %zu)\n",
                     commandLine.size(), FILE_NAME_SIZE - 1);
        return 0;
    }
    qualifyExistingPath(app.currentFileName, sizeof app.currentFileName);
    instance::Request r;
    r.message = UM_HANDOFF_FILE;
    r.payload = app.currentFileName;
    r.wParam = static_cast<uint32_t>(r.payload.size());
    // The running instance opens the whole file before it answers.
    const std::optional<int32_t> result = instance::sendToRunningInstance(r);
    if (!result) {
        std::fprintf(stderr, "lumeta: the running instance did not take the file\n");
        return 0;
    }
    if (*result == 0) {
        instance::Request play;
        play.message = WM_COMMAND;
        play.wParam = CMD_PLAY;
        instance::postToRunningInstance(play);
    }
    return 0;
}
