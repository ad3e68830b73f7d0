// Builds: the panel needs only itself, the engine, the settings, the
// resources and the platform.
#include "engine/player.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/status.h"
