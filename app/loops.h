// UM_RECALL_LOOP, the named loops' request from another program.
#pragma once

#include "platform/core/win_types.h"

// wParam 1 to 9; 0 done, 1 no such loop.
LRESULT onRecallLoop(WPARAM wParam);
