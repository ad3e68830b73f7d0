#include "platform/waveout_backend.h"
std::unique_ptr<wave::Backend> wave::makePulseBackend() { return nullptr; }
