// Builds: the media-control service may use Qt D-Bus.
#include <QDBusConnection>

#include "platform/mpris/mpris.h"
