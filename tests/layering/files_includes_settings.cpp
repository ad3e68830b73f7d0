// Must not build: the platform knows nothing of the program; a service is
// handed what it needs of the settings, never reads them.
#include "platform/files/mmio.h"
#include "platform/files/profile.h"
#include "settings/settings.h"
