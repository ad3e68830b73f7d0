// The system's default CD drive through libcdio, read with paranoia so that
// scratches and jitter are corrected instead of played as clicks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include "platform/mci/src/cd_drive.h"

namespace mci {
namespace {

// How often paranoia re-reads a sector before it gives up on it. Its default
// (20) can keep a play thread busy for many seconds on a scratched or
// vanished disc; a few retries correct ordinary read errors.
constexpr int READ_RETRIES = 5;
// A readiness check that the drive does not answer in this time counts as
// not ready; the main thread waits for it once a second while a CD plays.
constexpr unsigned READY_TIMEOUT_MS = 2000;

// libcdio writes warnings to stderr unless given a handler ("++ WARN: ...",
// for example when the default device has no disc). The program shows
// errors through its own error codes and texts, so these are dropped.
void quietLog(cdio_log_level_t, const char[]) {}

void silenceLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(quietLog); });
}

// paranoia reports read errors only through a callback without user data;
// each play thread reads one drive, so a flag per thread is enough.
thread_local bool readErrorSeen = false;

void noteReadProgress(long, paranoia_cb_mode_t mode)
{
    if (mode == PARANOIA_CB_READERR)
        readErrorSeen = true;
}

class CdioDrive final : public CdDrive {
  public:
    CdioDrive(CdIo_t *reader, CdIo_t *probe, cdrom_drive_t *cdda, cdrom_paranoia_t *paranoia)
        : reader_(reader), probe_(probe), cdda_(cdda), paranoia_(paranoia)
    {
        // Clears the drive's "media changed" state so that only a change
        // after this open counts.
        (void)cdio_get_media_changed(probe_);
    }

    ~CdioDrive() override
    {
        cdio_paranoia_free(paranoia_);
        cdio_cddap_close_no_free_cdio(cdda_);
        cdio_destroy(reader_);
        cdio_destroy(probe_);
    }

    CdioDrive(const CdioDrive &) = delete;
    CdioDrive &operator=(const CdioDrive &) = delete;

    bool readToc(CdToc *toc) override
    {
        track_t first = cdio_get_first_track_num(reader_);
        track_t count = cdio_get_num_tracks(reader_);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0)
            return false;
        lba_t leadOut = cdio_get_track_lba(reader_, CDIO_CDROM_LEADOUT_TRACK);
        if (leadOut == CDIO_INVALID_LBA || leadOut <= 0)
            return false;
        CdToc made;
        for (unsigned i = 0; i < count; ++i) {
            auto number = static_cast<track_t>(first + i);
            lba_t start = cdio_get_track_lba(reader_, number);
            lba_t next = i + 1 < count
                             ? cdio_get_track_lba(reader_, static_cast<track_t>(number + 1))
                             : leadOut;
            if (start == CDIO_INVALID_LBA || next == CDIO_INVALID_LBA || start < 0 || next < start)
                return false;
            made.tracks.push_back({number, static_cast<uint32_t>(start),
                                   static_cast<uint32_t>(next - start),
                                   cdio_get_track_format(reader_, number) == TRACK_FORMAT_AUDIO});
        }
        made.leadOutSector = static_cast<uint32_t>(leadOut);
        *toc = made;
        return true;
    }

    // Asked on a handle of its own: libcdio keeps per-handle state for each
    // command, which the play thread's reads on reader_ must not share.
    bool ready() override
    {
        // Both the main thread's status and the play thread's check after a
        // read error come here.
        std::lock_guard guard(probeLock_);
        if (mediaChanged_)
            return false;
        if (mmc_test_unit_ready(probe_, READY_TIMEOUT_MS) != DRIVER_OP_SUCCESS)
            return false;
        // Another disc put in since the open is not the disc whose table of
        // contents the device holds.
        if (cdio_get_media_changed(probe_) == 1) {
            mediaChanged_ = true;
            return false;
        }
        return true;
    }

    bool discPresent() override
    {
        std::lock_guard guard(probeLock_);
        return mmc_test_unit_ready(probe_, READY_TIMEOUT_MS) == DRIVER_OP_SUCCESS;
    }

    bool readAudio(uint32_t sector, uint32_t count, int16_t *out) override
    {
        if (sector < CD_LEAD_IN_SECTORS)
            return false;
        // paranoia counts from the first sector after the lead-in.
        auto lsn = static_cast<lsn_t>(sector - CD_LEAD_IN_SECTORS);
        if (lsn != nextLsn_) {
            cdio_paranoia_seek(paranoia_, lsn, SEEK_SET);
            nextLsn_ = lsn;
        }
        for (uint32_t i = 0; i < count; ++i) {
            readErrorSeen = false;
            int16_t *samples =
                cdio_paranoia_read_limited(paranoia_, noteReadProgress, READ_RETRIES);
            if (!samples) {
                nextLsn_ = -1;
                return false;
            }
            // paranoia fills what it could not read with silence and goes
            // on; that is right for a scratch but not for a disc that is no
            // longer there.
            if (readErrorSeen && !ready()) {
                nextLsn_ = -1;
                return false;
            }
            std::memcpy(out, samples, CD_SECTOR_BYTES);
            out += CD_SECTOR_BYTES / sizeof(int16_t);
            ++nextLsn_;
        }
        return true;
    }

  private:
    CdIo_t *reader_;
    CdIo_t *probe_;
    cdrom_drive_t *cdda_;
    cdrom_paranoia_t *paranoia_;
    lsn_t nextLsn_ = -1;
    std::mutex probeLock_;
    bool mediaChanged_ = false;
};

} // namespace

std::unique_ptr<CdDrive> openCdioDrive(MCIERROR *error)
{
    silenceLibrary();
    // Without a drive this returns null without a word.
    CdIo_t *reader = cdio_open(nullptr, DRIVER_DEVICE);
    if (!reader) {
        *error = MCIERR_HARDWARE;
        return nullptr;
    }
    const char *source = cdio_get_arg(reader, "source");
    std::string device = source ? source : "";
    CdIo_t *probe = device.empty() ? nullptr : cdio_open(device.c_str(), DRIVER_DEVICE);
    if (!probe) {
        cdio_destroy(reader);
        *error = MCIERR_HARDWARE;
        return nullptr;
    }
    // An empty drive, an open tray or a disc still spinning up.
    if (mmc_test_unit_ready(probe, READY_TIMEOUT_MS) != DRIVER_OP_SUCCESS) {
        cdio_destroy(probe);
        cdio_destroy(reader);
        *error = MCIERR_DEVICE_NOT_READY;
        return nullptr;
    }
    cdrom_drive_t *cdda = cdio_cddap_identify_cdio(reader, CDDA_MESSAGE_FORGETIT, nullptr);
    if (cdda)
        cdio_cddap_verbose_set(cdda, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
    // cdda_open reads the table of contents; it fails on a disc without one.
    if (!cdda || cdio_cddap_open(cdda) != 0) {
        if (cdda)
            cdio_cddap_close_no_free_cdio(cdda);
        cdio_destroy(probe);
        cdio_destroy(reader);
        *error = MCIERR_DEVICE_NOT_READY;
        return nullptr;
    }
    cdrom_paranoia_t *paranoia = cdio_paranoia_init(cdda);
    if (!paranoia) {
        cdio_cddap_close_no_free_cdio(cdda);
        cdio_destroy(probe);
        cdio_destroy(reader);
        *error = MCIERR_OUT_OF_MEMORY;
        return nullptr;
    }
    // Every check and repair, but skip a sector that stays unreadable
    // rather than retry it for ever.
    cdio_paranoia_modeset(paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    return std::make_unique<CdioDrive>(reader, probe, cdda, paranoia);
}

std::unique_ptr<CdDrive> openCdDrive(MCIERROR *error)
{
    const char *want = std::getenv("LUMETA_CD");
    std::string_view name = want ? want : "";
    if (name.starts_with("sim"))
        return openSimCdDrive(want + 3, error);
    if (name == "none") {
        *error = MCIERR_HARDWARE;
        return nullptr;
    }
    return openCdioDrive(error);
}

} // namespace mci
