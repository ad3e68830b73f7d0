// The simulated drive. One drive per process, shared by every device opened
// on it; a disc is identified by its insertion count, so a device opened on
// one disc notices when another has been put in.
#include <charconv>
#include <climits>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "platform/mci/cd_sim.h"
#include "platform/mci/src/cd_drive.h"

namespace cdsim {
namespace {

// Every member below the mutex is read and written only while it is held.
struct DriveState {
    std::mutex lock;
    bool drivePresent = true;
    std::optional<Disc> disc;
    // Goes up on eject and reset as well as on insert, so a device's remembered count goes stale
    // even when the same disc is put back.
    uint64_t insertions = 0;
    // The first sector that cannot be read; UINT32_MAX stands for no failure.
    uint32_t failFrom = UINT32_MAX;
    uint64_t sectorsRead = 0;
    bool environmentApplied = false;
};

DriveState &state()
{
    static DriveState s;
    return s;
}

} // namespace

Disc discOfMs(const std::vector<uint32_t> &trackMs)
{
    Disc disc;
    // The product is widened to 64 bits before dividing, and fractions of a sector are dropped:
    // 1010 ms gives 75 sectors.
    for (uint32_t ms : trackMs)
        disc.tracks.push_back(
            {static_cast<uint32_t>(uint64_t(ms) * mci::CD_SECTORS_PER_SECOND / 1000), true});
    return disc;
}

namespace {
// The result points into the caller's text, so that text must outlive it; blank text gives an
// empty view.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view SPACE = " \t\r\n";
    size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}
} // namespace

// Takes track lengths in milliseconds, separated by commas, with a trailing d for a data track:
// "2000,3000d" is 150 audio sectors, then 225 data sectors. *disc is written only on success.
bool parseDisc(std::string_view text, Disc *disc)
{
    Disc parsed;
    std::string_view rest = trimmed(text);
    // A pass follows each comma, so "2000," ends with an empty item and is refused. Blank text
    // skips the loop and fails the track count check instead.
    for (bool more = !rest.empty(); more;) {
        size_t comma = rest.find(',');
        more = comma != std::string_view::npos;
        std::string_view item = trimmed(rest.substr(0, comma));
        rest = more ? rest.substr(comma + 1) : std::string_view();
        bool audio = true;
        if (!item.empty() && item.back() == 'd') {
            audio = false;
            item.remove_suffix(1);
        }
        uint32_t ms = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), ms);
        // from_chars stops at the first character that is not a digit, so the end check is what
        // refuses "20x" or "2000 d"; ec catches values too large for 32 bits.
        if (item.empty() || ec != std::errc() || end != item.data() + item.size())
            return false;
        auto sectors = static_cast<uint32_t>(uint64_t(ms) * mci::CD_SECTORS_PER_SECOND / 1000);
        // Anything under 14 ms rounds down to no sectors at all.
        if (sectors == 0)
            return false;
        parsed.tracks.push_back({sectors, audio});
    }
    // A real disc holds at most 99 tracks.
    if (parsed.tracks.empty() || parsed.tracks.size() > 99)
        return false;
    *disc = parsed;
    return true;
}

void reset()
{
    DriveState &s = state();
    std::lock_guard guard(s.lock);
    s.drivePresent = true;
    s.disc.reset();
    // Counting on, not back to zero, keeps devices opened before the reset from taking a later
    // disc for their own.
    ++s.insertions;
    s.failFrom = UINT32_MAX;
    s.sectorsRead = 0;
    // A test that resets takes over from whatever LUMETA_CD described.
    s.environmentApplied = true;
}

void insert(const Disc &disc)
{
    DriveState &s = state();
    std::lock_guard guard(s.lock);
    s.disc = disc;
    ++s.insertions;
}

void eject()
{
    DriveState &s = state();
    std::lock_guard guard(s.lock);
    s.disc.reset();
    ++s.insertions;
}

// Looked at only when a device is opened; devices already open keep working.
void setDrivePresent(bool present)
{
    DriveState &s = state();
    std::lock_guard guard(s.lock);
    s.drivePresent = present;
}

// Counts from the start of the disc, and a read that reaches this sector fails whole. reset()
// lifts it.
void failReadsFrom(uint32_t sector)
{
    DriveState &s = state();
    std::lock_guard guard(s.lock);
    s.failFrom = sector;
}

// The total of successful reads by all devices since the last reset.
uint64_t sectorsRead()
{
    DriveState &s = state();
    std::lock_guard guard(s.lock);
    return s.sectorsRead;
}

// Makes each frame name its own place: left holds the sector's low 16 bits, right its next six
// bits above a ten-bit frame number. Sector 70000, frame 5 gives left 4464 and right 1029, which
// decodeSimFrame turns back.
std::pair<int16_t, int16_t> simFrame(uint32_t sector, uint32_t frameInSector)
{
    auto left = static_cast<int16_t>(static_cast<uint16_t>(sector & 0xFFFF));
    auto right = static_cast<int16_t>(((sector >> 16) << 10) | (frameInSector & 0x3FF));
    return {left, right};
}

std::pair<uint32_t, uint32_t> decodeSimFrame(int16_t left, int16_t right)
{
    // Going through uint16_t stops a negative sample from spreading its sign into the upper bits.
    auto r = static_cast<uint32_t>(static_cast<uint16_t>(right));
    uint32_t sector = ((r >> 10) << 16) | static_cast<uint16_t>(left);
    return {sector, r & 0x3FF};
}

} // namespace cdsim

namespace mci {
namespace {

// Where the disc comes from: the drive state the hooks steer, or a file
// that stands for the disc while it exists.
class SimCdDrive final : public CdDrive {
  public:
    explicit SimCdDrive(std::string discFile) : discFile_(std::move(discFile)) {}

    bool readToc(CdToc *toc) override
    {
        // Remembering the identity ties this device to the disc. It starts empty, which matches no
        // disc, so ready() and readAudio() fail until a table of contents has been read.
        std::optional<cdsim::Disc> disc = currentDisc(&identity_);
        if (!disc)
            return false;
        CdToc made;
        uint32_t sector = disc->firstSector;
        for (size_t i = 0; i < disc->tracks.size(); ++i) {
            // Tracks lie end to end, numbered from 1: with firstSector 150, lengths 150 and 225
            // start at 150 and 300, with the lead-out at 525.
            const cdsim::Track &t = disc->tracks[i];
            made.tracks.push_back({static_cast<uint32_t>(i + 1), sector, t.sectors, t.audio});
            sector += t.sectors;
        }
        made.leadOutSector = sector;
        toc_ = made;
        *toc = made;
        return true;
    }

    bool ready() override
    {
        std::string identity;
        return currentDisc(&identity).has_value() && identity == identity_;
    }

    bool discPresent() override
    {
        std::string identity;
        return currentDisc(&identity).has_value();
    }

    // All checks come before the first sample is written, so a refused read leaves `out`
    // untouched. It needs room for two samples per frame.
    bool readAudio(uint32_t sector, uint32_t count, int16_t *out) override
    {
        if (!ready())
            return false;
        uint64_t end = uint64_t(sector) + count;
        if (sector < firstSector() || end > toc_.leadOutSector)
            return false;
        for (const CdTrack &t : toc_.tracks) {
            uint64_t trackEnd = uint64_t(t.startSector) + t.sectors;
            // Both ranges exclude their end: with a data track at 300, a read of 275 to 300 passes
            // and one of 290 to 315 is refused.
            if (!t.audio && sector < trackEnd && end > t.startSector)
                return false;
        }
        {
            // ready() takes this same mutex, which cannot be locked twice, so it has to be called
            // before this block.
            cdsim::DriveState &s = cdsim::state();
            std::lock_guard guard(s.lock);
            if (end > s.failFrom)
                return false;
            s.sectorsRead += count;
        }
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t f = 0; f < CD_FRAMES_PER_SECTOR; ++f) {
                auto [left, right] = cdsim::simFrame(sector + i, f);
                *out++ = left;
                *out++ = right;
            }
        }
        return true;
    }

  private:
    uint32_t firstSector() const
    {
        return toc_.tracks.empty() ? toc_.leadOutSector : toc_.tracks.front().startSector;
    }

    // The disc in the drive now, and a text that changes whenever another
    // disc is put in.
    std::optional<cdsim::Disc> currentDisc(std::string *identity) const
    {
        // The file is read anew on each call, so its removal counts as an empty drive. Its whole
        // text is the identity; even changed spacing means another disc.
        if (!discFile_.empty()) {
            std::ifstream in(discFile_);
            if (!in)
                return std::nullopt;
            std::stringstream text;
            text << in.rdbuf();
            cdsim::Disc disc;
            // A file that does not describe a disc is an unreadable disc.
            if (!cdsim::parseDisc(text.str(), &disc))
                return std::nullopt;
            *identity = text.str();
            return disc;
        }
        cdsim::DriveState &s = cdsim::state();
        // The count and the disc are taken under one lock so that they belong together.
        std::lock_guard guard(s.lock);
        *identity = std::to_string(s.insertions);
        return s.disc;
    }

    std::string discFile_;
    std::string identity_;
    CdToc toc_;
};

} // namespace

// ":@path" names a disc file, ":" and a track list describes a disc, and other text or null uses
// the drive as it stands. Opening needs a drive but no disc.
std::unique_ptr<CdDrive> openSimCdDrive(const char *description, MCIERROR *error)
{
    std::string_view text = description ? description : "";
    std::string discFile;
    if (text.starts_with(":@")) {
        discFile = std::string(text.substr(2));
    } else if (text.starts_with(":")) {
        cdsim::DriveState &s = cdsim::state();
        std::lock_guard guard(s.lock);
        // Only the first such open in the process applies the list, so a later one does not bring
        // back an ejected disc. The flag is set before parsing, so a bad list is not tried again.
        if (!s.environmentApplied) {
            s.environmentApplied = true;
            cdsim::Disc disc;
            if (cdsim::parseDisc(text.substr(1), &disc)) {
                s.disc = disc;
                ++s.insertions;
            }
        }
    }
    {
        cdsim::DriveState &s = cdsim::state();
        std::lock_guard guard(s.lock);
        if (!s.drivePresent) {
            *error = MCIERR_HARDWARE;
            return nullptr;
        }
    }
    return std::make_unique<SimCdDrive>(std::move(discFile));
}

} // namespace mci
