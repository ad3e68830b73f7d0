// Builds: the instance service may use Qt Core for its socket notifier.
#include <QSocketNotifier>

#include "platform/instance/instance.h"
