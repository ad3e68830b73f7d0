// The panel's scroll bars: the seek bar, the From and Thru nudges, the
// balance bar and the volume bar turn their scroll codes into a position,
// marks, a balance or a volume level.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/frame.h"
#include "engine/errors.h"
#include "engine/mci.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {
constexpr uint32_t SEEK_LINE_MS = 1000;
constexpr uint32_t SEEK_PAGE_MS = 5000;
// The seek bar counts milliseconds while the length fits its 16-bit signed
// range, and seconds beyond.
constexpr uint32_t SEEK_BAR_MS_LIMIT = 32767;
constexpr uint32_t MARK_STEP_MS = 100;
// A mark this close above a multiple of the step is taken as lying on it, so
// the left arrow moves it a whole step and not by a few milliseconds.
constexpr uint32_t MARK_ON_STEP_MS = 10;
constexpr uint16_t VOLUME_STEP_MAX = 15;
constexpr uint16_t BALANCE_STEP_MAX = 8;

void setPositionKeepingMarks(uint32_t position)
{
    setPositions(true, player.lengthMs, position, player.fromMs, player.thruMs);
}

// In 64 bits: a position near the top of the 32-bit range must stop at the
// length, not wrap round to the start.
uint32_t stepForward(uint32_t from, uint32_t step, uint32_t length)
{
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{from} + step, length));
}

void onSeekBar(WORD code, WORD thumb)
{
    const uint32_t length = player.lengthMs;
    const uint32_t p = player.positionMs;
    std::optional<uint32_t> next;
    switch (code) {
    case SB_LINEUP:
        next = p > SEEK_LINE_MS ? p - SEEK_LINE_MS : 0;
        break;
    case SB_LINEDOWN:
        next = stepForward(p, SEEK_LINE_MS, length);
        break;
    case SB_PAGEUP:
        next = p > SEEK_PAGE_MS ? p - SEEK_PAGE_MS : 0;
        break;
    case SB_PAGEDOWN:
        next = stepForward(p, SEEK_PAGE_MS, length);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        const uint32_t at = length > SEEK_BAR_MS_LIMIT ? uint32_t{thumb} * 1000 : thumb;
        next = std::min(at, length);
        break;
    }
    case SB_TOP:
        next = 0;
        break;
    case SB_BOTTOM:
        next = length;
        break;
    default:
        break;
    }
    if (next)
        setPositionKeepingMarks(*next);

    if (code == SB_THUMBTRACK) {
        // The sound goes on at its old place while the labels follow the
        // thumb; the buffer returns and the MCI timer must not pull the
        // display back under the user's hand.
        if (player.state == PlayState::Playing) {
            if (player.kind == MediaKind::Mci)
                setPositionTimer(false);
            setSeekTracking(true);
        }
    } else if (next) {
        setSeekTracking(false);
        if (player.state == PlayState::Playing)
            (void)playMedia();
        else if (player.state == PlayState::Paused)
            // A paused run would resume where it was heard, not at the bar.
            setPlayState(PlayState::Stopped);
    }

    // A still picture follows the bar; sound-only devices are placed by
    // their next play.
    if ((player.state == PlayState::Stopped || player.state == PlayState::Paused) &&
        player.kind == MediaKind::Mci)
        (void)seekMciAfterMove(player.positionMs + mciDevice.mciOrigin);
    flushError(true);
}

struct MarkNeighbours {
    uint32_t lower;
    uint32_t upper;
};

MarkNeighbours markNeighbours(uint32_t mark, uint32_t length)
{
    const uint32_t q = mark / MARK_STEP_MS;
    const uint32_t r = mark % MARK_STEP_MS;
    uint32_t lower = 0;
    if (r >= MARK_ON_STEP_MS)
        lower = q * MARK_STEP_MS;
    else if (q > 0)
        lower = (q - 1) * MARK_STEP_MS;
    const uint32_t upper = stepForward(q * MARK_STEP_MS, MARK_STEP_MS, length);
    return {lower, upper};
}

void onMarkBar(bool fromBar, WORD code)
{
    const uint32_t length = player.lengthMs;
    uint32_t from = player.fromMs;
    uint32_t thru = player.thruMs;
    const MarkNeighbours n = markNeighbours(fromBar ? from : thru, length);
    switch (code) {
    case SB_LINEUP:
        if (fromBar)
            from = n.lower;
        else {
            thru = n.lower;
            from = std::min(from, n.lower);
        }
        break;
    case SB_LINEDOWN:
        if (fromBar) {
            from = n.upper;
            thru = std::max(thru, n.upper);
        } else
            thru = n.upper;
        break;
    case SB_TOP:
        from = 0;
        if (!fromBar)
            thru = 0;
        break;
    case SB_BOTTOM:
        thru = length;
        if (fromBar)
            from = length;
        break;
    default:
        return;
    }
    if (player.state == PlayState::Playing)
        (void)setMarks(from, thru); // the running play ends at the new Thru
    else
        setPositions(true, length, player.positionMs, from, thru);
    flushError(true);
}

void onBalanceBar(WORD code, WORD thumb)
{
    const uint16_t v = volumeState.volumeStep;
    const uint16_t b = volumeState.balanceStep;
    switch (code) {
    case SB_LINEUP:
        if (b > 0)
            setVolumeAndBalance(v, b - 1);
        break;
    case SB_LINEDOWN:
        setVolumeAndBalance(v, b + 1);
        break;
    case SB_PAGEUP:
    case SB_TOP:
        setVolumeAndBalance(v, 0);
        break;
    case SB_PAGEDOWN:
    case SB_BOTTOM:
        setVolumeAndBalance(v, BALANCE_STEP_MAX);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        setVolumeAndBalance(v, thumb);
        break;
    default:
        break;
    }
    flushError(true);
}

void onVolumeBar(WORD code)
{
    const uint16_t v = volumeState.volumeStep;
    const uint16_t b = volumeState.balanceStep;
    switch (code) {
    case SB_LINEUP:
        setVolumeAndBalance(v + 1, b);
        break;
    case SB_LINEDOWN:
        if (v > 0)
            setVolumeAndBalance(v - 1, b);
        break;
    case SB_TOP:
        setVolumeAndBalance(VOLUME_STEP_MAX, b);
        break;
    case SB_BOTTOM:
        setVolumeAndBalance(0, b);
        break;
    default:
        break;
    }
}
} // namespace

// wParam: the scroll code in the low word, the thumb position in the high
// word; lParam: the bar's window.
LRESULT onScroll(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!isMediaOpen()) {
        // No drag can be tracked with nothing playing; a drag cut short by a
        // close must not leave the next file's display frozen.
        setSeekTracking(false);
        return 0;
    }
    const WORD code = LOWORD(wParam);
    const WORD thumb = HIWORD(wParam);
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
    if (message == WM_VSCROLL) {
        if (id == IDC_VOLUME_BAR)
            onVolumeBar(code);
        return 0;
    }
    switch (id) {
    case IDC_SEEK_BAR:
        onSeekBar(code, thumb);
        break;
    case IDC_FROM_BAR:
        onMarkBar(true, code);
        break;
    case IDC_THRU_BAR:
        onMarkBar(false, code);
        break;
    case IDC_BALANCE_BAR:
        onBalanceBar(code, thumb);
        break;
    default:
        flushError(true);
        break;
    }
    return 0;
}
