// Must not build: the media-control service speaks D-Bus and asks the
// program for everything else; windows are the window service's, so Qt
// Widgets is out of its reach.
#include <QDBusConnection>
#include <QWidget>

#include "platform/mpris/mpris.h"
