// Requests from other programs for the named loops.
#include "app/loops.h"

#include "engine/errors.h"
#include "engine/loops.h"
#include "settings/recent.h"

LRESULT onRecallLoop(WPARAM wParam)
{
    if (wParam < 1 || wParam > LOOP_COUNT)
        return 1;
    if (!recallLoop(static_cast<int>(wParam) - 1))
        return 1;
    const bool failed = pendingError.severity >= SEVERITY_CLOSES_MEDIA;
    flushError(false);
    return failed ? 1 : 0;
}
