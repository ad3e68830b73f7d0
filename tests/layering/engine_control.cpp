// Builds: the engine needs only itself, the settings, the resources and the
// platform.
#include "engine/media.h"
#include "engine/player.h"
#include "engine/volume.h"
#include "engine/wave_device.h"
#include "settings/recent.h"
