// Must not build: the instance service links Qt Core only; windows are the
// window service's, so Qt Widgets is out of its reach.
#include <QSocketNotifier>
#include <QWidget>

#include "platform/instance/instance.h"
