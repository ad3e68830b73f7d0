// Must not build: the settings and the resources lie below the engine, so
// its headers are out of their reach.
#include "engine/player.h"
#include "platform/files/profile.h"
#include "res/messages.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"
