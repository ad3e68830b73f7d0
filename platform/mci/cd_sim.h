// The simulated CD drive (LUMETA_CD=sim...), for tests without a drive or a
// disc. Its audio is made up so that every sample frame tells where it came
// from: the left sample is the low 16 bits of the sector address, the right
// one the sector's high bits above the frame's index in the sector
// (simFrame/decodeSimFrame), so a test can check which sectors a play read.
//
// LUMETA_CD chooses it for a whole process:
//   sim                  an empty drive, steered by the calls below
//   sim:180000,240000    a drive holding a disc with these track lengths in
//                        milliseconds (a length ending in "d" is a data track)
//   sim:@/path/to/disc   the disc that file describes (the same list), in the
//                        drive while the file exists: deleting the file ejects
//                        it, rewriting it inserts another disc; for tests that
//                        run the program as a separate process
// The calls below work in every case; the file, when named, wins over them.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace cdsim {

struct Track {
    uint32_t sectors = 0; // 75 a second
    bool audio = true;
};

struct Disc {
    std::vector<Track> tracks;
    uint32_t firstSector = 150; // after the disc's two-second lead-in
};

// A disc with tracks of these lengths in milliseconds (rounded down to whole
// sectors), all audio.
Disc discOfMs(const std::vector<uint32_t> &trackMs);
// Parses the list LUMETA_CD takes ("180000,240000d"); false when malformed.
bool parseDisc(std::string_view text, Disc *disc);

// Back to a drive that is present and empty, with no faults.
void reset();
// Puts a disc in the drive (replacing any); a device open on the previous
// disc sees its disc gone.
void insert(const Disc &disc);
// Takes the disc out: reads fail and the drive reports itself not ready.
void eject();
// Without a drive, every open fails as on a machine with none.
void setDrivePresent(bool present);
// Reads of this sector and every later one fail (the disc is scratched
// there) while the disc stays in; UINT32_MAX (the default) for none.
void failReadsFrom(uint32_t sector);
// Sectors delivered by successful reads since reset().
uint64_t sectorsRead();

// The made-up sample frame of one sector, and back.
std::pair<int16_t, int16_t> simFrame(uint32_t sector, uint32_t frameInSector);
// {sector, frame in sector}.
std::pair<uint32_t, uint32_t> decodeSimFrame(int16_t left, int16_t right);

} // namespace cdsim
