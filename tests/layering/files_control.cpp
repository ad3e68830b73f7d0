// Builds: the files service's own headers are all it needs.
#include "platform/files/mmio.h"
#include "platform/files/profile.h"
