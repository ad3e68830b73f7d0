// Must not build: the settings and the resources lie below the program's
// frame, so its headers are out of their reach.
#include "app/frame.h"
#include "platform/files/profile.h"
#include "res/messages.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
