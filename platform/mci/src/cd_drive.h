// What the CD audio device needs from a drive: the disc's table of contents,
// whether a readable disc is in it, and its audio sectors. Two drives
// implement it: the system's default drive (cd_drive_cdio.cpp) and a
// simulated one for tests (cd_drive_sim.cpp, steered through cd_sim.h).
//
// Addresses are sectors counted from the very start of the disc (minute,
// second, frame 00:00:00), as the disc's own table of contents counts them,
// so the first track of an ordinary disc starts at sector 150, after the
// two-second lead-in. A sector holds 1/75 s of 44.1 kHz 16-bit stereo.
//
// Threads: readToc and the open run on the main thread. readAudio runs on
// the play thread; ready() may be called on the main thread while a read is
// in progress there, and must answer without waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mci/mci.h"

namespace mci {

constexpr uint32_t CD_SECTORS_PER_SECOND = 75;
constexpr uint32_t CD_FRAMES_PER_SECTOR = 588; // 44100 / 75 stereo sample frames
constexpr uint32_t CD_SECTOR_BYTES = 2352;     // 588 frames x 2 channels x 2 bytes
constexpr uint32_t CD_SAMPLE_RATE = 44100;
// Where the first track of a disc starts when nothing else is known: after
// the lead-in that every disc begins with.
constexpr uint32_t CD_LEAD_IN_SECTORS = 150;

struct CdTrack {
    uint32_t number = 0;      // as the disc numbers it, usually from 1
    uint32_t startSector = 0; // from the start of the disc
    uint32_t sectors = 0;     // up to the next track's start or the lead-out
    bool audio = true;        // false for a data track, which is never played
};

struct CdToc {
    std::vector<CdTrack> tracks; // in disc order
    uint32_t leadOutSector = 0;  // the first sector after the last track
};

class CdDrive {
  public:
    virtual ~CdDrive() = default;
    // The disc's table of contents; false when no readable disc is in the
    // drive.
    [[nodiscard]] virtual bool readToc(CdToc *toc) = 0;
    // The disc whose table of contents readToc gave is in the drive and can
    // be read: false once it has been taken out, also when another disc has
    // been put in since.
    [[nodiscard]] virtual bool ready() = 0;
    // Some disc is in the drive (perhaps not the one readToc saw).
    [[nodiscard]] virtual bool discPresent() = 0;
    // Reads `count` whole audio sectors from `sector` into `out` as
    // interleaved 16-bit stereo in host byte order
    // (count x CD_FRAMES_PER_SECTOR x 2 samples). False when the drive
    // cannot deliver them (disc gone, unreadable); `out` is then undefined.
    [[nodiscard]] virtual bool readAudio(uint32_t sector, uint32_t count, int16_t *out) = 0;
};

// The drive that LUMETA_CD names: unset or "cdio" the system's default
// drive; "sim..." the simulated drive (cd_sim.h); "none" no drive at all.
// nullptr with *error set (MCIERR_HARDWARE: no drive; MCIERR_DEVICE_NOT_READY:
// a drive without a readable disc). Nothing is printed either way.
std::unique_ptr<CdDrive> openCdDrive(MCIERROR *error);

std::unique_ptr<CdDrive> openCdioDrive(MCIERROR *error);
// `description` is what followed "sim" in LUMETA_CD (see cd_sim.h).
std::unique_ptr<CdDrive> openSimCdDrive(const char *description, MCIERROR *error);

// Milliseconds of a sector address, rounded up, so that the sample frame of
// the millisecond (ms x 44.1, rounded down) never lies before the sector: a
// play from a track's start never begins with the tail of the track before.
constexpr DWORD cdSectorToMs(uint64_t sector)
{
    return static_cast<DWORD>((sector * 1000 + CD_SECTORS_PER_SECOND - 1) / CD_SECTORS_PER_SECOND);
}

} // namespace mci
