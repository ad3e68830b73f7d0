// Must not build: the queue is posted to from device threads and links no
// Qt, so Qt's headers are out of its reach.
#include <QObject>

#include "platform/queue/queue.h"
