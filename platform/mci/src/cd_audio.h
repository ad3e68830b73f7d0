// The CD audio device: the disc in the default drive (or the simulated one,
// cd_sim.h), opened by type (MCI_DEVTYPE_CD_AUDIO) and played through the
// wave output. Positions are milliseconds from the very start of the disc,
// so the first track starts at about 2000 and a track's start is its
// MCI_STATUS_POSITION; MCI_STATUS_START is the first track's start and
// MCI_STATUS_LENGTH the playable disc from there to its end.
#pragma once

#include <memory>

#include "platform/mci/src/cd_drive.h"
#include "platform/mci/src/mci_device.h"
#include "platform/mci/src/pcm_source.h"

namespace mci {

// The disc as 44.1 kHz stereo from its very first sector: frame f is in
// sector f / 588. The lead-in and data tracks are silence, never read; a
// read the drive refuses fails the read.
std::unique_ptr<PcmSource> makeCdSource(std::shared_ptr<CdDrive> drive, const CdToc &toc);

} // namespace mci
