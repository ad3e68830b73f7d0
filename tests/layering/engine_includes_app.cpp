// Must not build: the engine is told what it needs of the window; the
// frame's records lie above it, out of its reach.
#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/volume.h"
#include "engine/wave_device.h"
#include "settings/recent.h"
