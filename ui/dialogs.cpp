// The four modal dialogs and their procedures. Each dialog reads the state
// it shows when it opens and keeps nothing once it is closed.
#include "ui/dialogs.h"

#include <cstdio>
#include <string>

#include "engine/errors.h"
#include "engine/loops.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/win/dialogs.h"
#include "res/dialogs.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

// A custom speed of four digits is refused before the device is asked.
constexpr UINT CUSTOM_SPEED_LIMIT = 1000;
// 16 beats of 60000 ms per minute.
constexpr double SIXTEEN_BEAT_MINUTE_MS = 16.0 * 60000.0;

// Shown at once; the dialog stays open with the text for the user to fix.
void refuseInput(unsigned messageId)
{
    recordError(SEVERITY_ERROR, ERR_PROGRAM, messageId);
    flushError(true);
}

BOOL initCustomSpeed(HWND dialog)
{
    const RecentFile &file = currentRecentFile();
    SetDlgItemInt(dialog, IDC_SPEED_EDIT,
                  file.lastCustomSpeed != 0 ? file.lastCustomSpeed : file.speed, FALSE);
    char range[32] = "";
    uint16_t lowest = 0, highest = 0;
    if (speedRange(&lowest, &highest))
        std::snprintf(range, sizeof range, "( %u - %u )", static_cast<unsigned>(lowest),
                      static_cast<unsigned>(highest));
    SetDlgItemText(dialog, IDC_SPEED_RANGE, range);
    return TRUE;
}

BOOL acceptCustomSpeed(HWND dialog)
{
    // The media may have been closed behind the dialog (an error of the
    // running playback): there is no device left to change.
    if (player.kind != MediaKind::Wave || !isMediaOpen()) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    BOOL isNumber = FALSE;
    const UINT speed = GetDlgItemInt(dialog, IDC_SPEED_EDIT, &isNumber, FALSE);
    if (!isNumber) {
        refuseInput(IDS_ENTER_NUMBER);
        return FALSE;
    }
    if (speed >= CUSTOM_SPEED_LIMIT) {
        refuseInput(IDS_ABSURD);
        return FALSE;
    }
    EndDialog(dialog, 1);
    // 0 asks for nothing: the lamps are redrawn, and the custom speed that
    // the "other" button remembers stays as it was.
    if (speed != currentRecentFile().speed && setSpeed(static_cast<uint16_t>(speed)) &&
        speed != 0) {
        keepSpeedAsCustom();
        showSpeedLabel();
    }
    // A speed the device refused was recorded by setSpeed; the old one plays on.
    flushError(true);
    return TRUE;
}

void initInfo(HWND dialog)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u.%03u kHz",
                  static_cast<unsigned>(mediaInfo.samplesPerSec / 1000),
                  static_cast<unsigned>(mediaInfo.samplesPerSec % 1000));
    SetDlgItemText(dialog, IDC_INFO_SAMPLE_RATE, text);

    text[0] = '\0';
    if (mediaInfo.bitsPerSample != 0)
        std::snprintf(text, sizeof text, "%u bits", static_cast<unsigned>(mediaInfo.bitsPerSample));
    SetDlgItemText(dialog, IDC_INFO_SAMPLE_SIZE, text);

    SetDlgItemText(dialog, IDC_INFO_CHANNELS,
                   mediaInfo.channels == 1   ? "mono"
                   : mediaInfo.channels == 2 ? "stereo"
                                             : "");
    SetDlgItemText(dialog, IDC_INFO_FORMAT, mediaInfo.formatName);

    // What the streaming pipeline keeps queued. Taken in 64 bits: a byte
    // rate that a header may claim must not wrap to a small amount.
    const uint64_t queued =
        static_cast<uint64_t>(engineFrame.waveBufferCount) * mediaInfo.avgBytesPerSec;
    std::snprintf(text, sizeof text, "%llu KB ( %u seconds )",
                  static_cast<unsigned long long>(queued >> 10),
                  static_cast<unsigned>(engineFrame.waveBufferCount));
    SetDlgItemText(dialog, IDC_INFO_BUFFER, text);
}

// Once per opening of the dialog: the button is disabled afterwards.
void calcTempo(HWND dialog)
{
    char text[32];
    std::snprintf(text, sizeof text, "Tempo = %lu",
                  static_cast<unsigned long>(tempoOfSixteenBeats(player.fromMs, player.thruMs)));
    SetDlgItemText(dialog, IDC_INFO_TEMPO, text);
    SetFocus(GetDlgItem(dialog, IDOK));
    EnableWindow(GetDlgItem(dialog, IDC_CALC_TEMPO_BUTTON), FALSE);
}

BOOL acceptBufferSize(HWND dialog)
{
    BOOL isNumber = FALSE;
    const UINT kilobytes = GetDlgItemInt(dialog, IDC_BUFFER_SIZE_EDIT, &isNumber, FALSE);
    if (!isNumber) {
        refuseInput(IDS_ENTER_NUMBER);
        return FALSE;
    }
    // At most 65535 KB, so the byte count fits 32 bits.
    setRepeatCacheLimit(static_cast<uint32_t>(kilobytes) * 1024u);
    EndDialog(dialog, 1);
    return TRUE;
}

BOOL initSaveLoop(HWND dialog)
{
    const int slot = firstFreeLoop(currentRecentFile());
    SetDlgItemText(dialog, IDC_LOOP_NAME_EDIT, "Loop " + std::to_string(slot + 1));
    return TRUE;
}

BOOL acceptSaveLoop(HWND dialog)
{
    // Closed behind the dialog, the file has no marks to keep.
    if (!isMediaOpen()) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    const bool saved = saveLoop(GetDlgItemText(dialog, IDC_LOOP_NAME_EDIT));
    EndDialog(dialog, saved ? 1 : 0);
    return TRUE;
}

} // namespace

uint32_t tempoOfSixteenBeats(uint32_t fromMs, uint32_t thruMs)
{
    // Both ends counted. Taken in 64 bits: a stretch of the whole 32-bit
    // range would wrap to 0 and divide by it.
    const uint64_t span = static_cast<uint64_t>(static_cast<uint32_t>(thruMs - fromMs)) + 1;
    const double q = SIXTEEN_BEAT_MINUTE_MS / static_cast<double>(span);
    auto tempo = static_cast<uint32_t>(q);
    if (q - tempo >= 0.5)
        ++tempo;
    return tempo;
}

BOOL aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        SetDlgItemText(dialog, IDC_ABOUT_NAME, "Lumeta " LUMETA_VERSION);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

BOOL customSpeedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return initCustomSpeed(dialog);
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        return acceptCustomSpeed(dialog);
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL infoDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        initInfo(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDC_CALC_TEMPO_BUTTON:
        calcTempo(dialog);
        return FALSE;
    case IDOK:
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL bufferSizeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        SetDlgItemInt(dialog, IDC_BUFFER_SIZE_EDIT, waveFile.repeatCacheLimit / 1024, FALSE);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        return acceptBufferSize(dialog);
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL saveLoopDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return initSaveLoop(dialog);
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        return acceptSaveLoop(dialog);
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

void showAboutDialog()
{
    (void)DialogBox(IDD_ABOUT, panelWindow.window, aboutDialogProc);
}

void showCustomSpeedDialog()
{
    (void)DialogBox(IDD_CUSTOM_SPEED, panelWindow.window, customSpeedDialogProc);
}

void showInfoDialog()
{
    (void)DialogBox(IDD_INFO, panelWindow.window, infoDialogProc);
}

void showBufferSizeDialog()
{
    (void)DialogBox(IDD_BUFFER_SIZE, panelWindow.window, bufferSizeDialogProc);
}

void showSaveLoopDialog()
{
    // With every slot used there is no name to ask for: the user is told so.
    if (firstFreeLoop(currentRecentFile()) < 0) {
        refuseInput(IDS_LOOPS_FULL);
        return;
    }
    (void)DialogBox(IDD_SAVE_LOOP, panelWindow.window, saveLoopDialogProc);
}
