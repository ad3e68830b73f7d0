// Must not build: the files service links no Qt, so Qt's headers are out of
// its reach.
#include <QObject>

#include "platform/files/mmio.h"
#include "platform/files/profile.h"
