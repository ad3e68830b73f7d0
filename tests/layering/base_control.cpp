// Builds: the settings and the resources need only each other and the
// platform.
#include "platform/files/profile.h"
#include "res/messages.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
