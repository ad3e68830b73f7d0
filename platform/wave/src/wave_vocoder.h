// Keep Pitch's own stretcher: a phase vocoder with identity phase locking
// (each spectral peak's phase runs on at its own frequency and the bins
// around it keep their phases relative to it), whose analysis frames are
// placed around each onset so that the onset is heard once, unsmeared, where
// it falls in the stretched time. Built into the wave output: nothing is
// loaded to use it.
#pragma once

#include "platform/wave/src/stretch_module.h"

namespace wave {

// The built-in stretcher, behind the same table as the stretch module's
// (its engine argument is ignored). It needs no start pad and has no start
// delay: output frame j stands for input frame j × speed.
const StretchApi *vocoderApi();

} // namespace wave
