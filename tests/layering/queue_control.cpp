// Builds: the queue service's own header is all it needs.
#include "platform/queue/queue.h"
