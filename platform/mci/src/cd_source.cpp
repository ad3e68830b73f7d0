// The disc as a PCM source, read from the drive a chunk at a time.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/mci/src/cd_audio.h"

namespace mci {
namespace {

// Sectors read from the drive at a time: a third of a second, few enough
// that a play starts at once, enough that a drive is not asked sector by
// sector.
constexpr uint32_t READ_CHUNK_SECTORS = 25;

const CdTrack *trackAt(const CdToc &toc, uint64_t sector)
{
    for (const CdTrack &t : toc.tracks) {
        if (sector >= t.startSector && sector < uint64_t(t.startSector) + t.sectors)
            return &t;
    }
    return nullptr;
}

class CdSource final : public PcmSource {
  public:
    CdSource(std::shared_ptr<CdDrive> drive, const CdToc &toc) : drive_(std::move(drive)), toc_(toc)
    {
    }

    PcmFormat format() const override { return {CD_SAMPLE_RATE, 2}; }
    uint64_t lengthFrames() const override
    {
        return uint64_t(toc_.leadOutSector) * CD_FRAMES_PER_SECTOR;
    }

    bool seekFrame(uint64_t frame) override
    {
        frame_ = std::min(frame, lengthFrames());
        return true;
    }

    int64_t read(int16_t *out, size_t frames) override
    {
        size_t written = 0;
        while (written < frames && frame_ < lengthFrames()) {
            uint64_t sector = frame_ / CD_FRAMES_PER_SECTOR;
            uint64_t inSector = frame_ % CD_FRAMES_PER_SECTOR;
            size_t n = std::min<uint64_t>(frames - written, CD_FRAMES_PER_SECTOR - inSector);
            const CdTrack *track = trackAt(toc_, sector);
            if (!track || !track->audio) {
                // The lead-in and data tracks: reading them as sound would
                // play noise.
                std::memset(out + written * 2, 0, n * 2 * sizeof(int16_t));
            } else {
                if (!inChunk(sector) && !loadChunk(sector, *track))
                    return -1;
                const int16_t *from = chunk_.data() +
                                      (sector - chunkStart_) * CD_FRAMES_PER_SECTOR * 2 +
                                      inSector * 2;
                std::memcpy(out + written * 2, from, n * 2 * sizeof(int16_t));
            }
            written += n;
            frame_ += n;
        }
        return static_cast<int64_t>(written);
    }

  private:
    bool inChunk(uint64_t sector) const
    {
        return sector >= chunkStart_ && sector < uint64_t(chunkStart_) + chunkSectors_;
    }

    bool loadChunk(uint64_t sector, const CdTrack &track)
    {
        uint64_t trackEnd = uint64_t(track.startSector) + track.sectors;
        auto count =
            static_cast<uint32_t>(std::min<uint64_t>(READ_CHUNK_SECTORS, trackEnd - sector));
        chunk_.resize(size_t(count) * CD_FRAMES_PER_SECTOR * 2);
        chunkSectors_ = 0;
        if (!drive_->readAudio(static_cast<uint32_t>(sector), count, chunk_.data()))
            return false;
        chunkStart_ = static_cast<uint32_t>(sector);
        chunkSectors_ = count;
        return true;
    }

    std::shared_ptr<CdDrive> drive_;
    CdToc toc_;
    uint64_t frame_ = 0;
    std::vector<int16_t> chunk_;
    uint32_t chunkStart_ = 0;
    uint32_t chunkSectors_ = 0;
};

} // namespace

std::unique_ptr<PcmSource> makeCdSource(std::shared_ptr<CdDrive> drive, const CdToc &toc)
{
    return std::make_unique<CdSource>(std::move(drive), toc);
}

} // namespace mci
