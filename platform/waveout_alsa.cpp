/*
 * The ALSA factory always returns null, as makePulseBackend does when connecting fails.
 */
#include "platform/waveout_backend.h"
std::unique_ptr<wave::Backend> wave::makeAlsaBackend() { return nullptr; }
