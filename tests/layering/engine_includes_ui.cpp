// Must not build: the engine owns the player's state and announces its
// changes; the panel's displays lie above it, out of its reach.
#include "engine/media.h"
#include "engine/player.h"
#include "engine/volume.h"
#include "engine/wave_device.h"
#include "settings/recent.h"
#include "ui/status.h"
