// The modal dialogs: About, Custom Speed, Information (with the tempo
// calculator), Buffer Size and Save Loop. Each runs over the main window until the
// user closes it; errors are shown before the dialog returns.
#pragma once

#include "platform/core/win_types.h"

void showAboutDialog();
// Only while a wave file is open through the program's own engine.
void showCustomSpeedDialog();
// Only while media is open.
void showInfoDialog();
// The repeat cache limit of the open wave file, in kilobytes.
void showBufferSizeDialog();
// Only while media is open: asks a name for the current From..Thru and keeps
// it as the open file's next loop; with all nine used, says so instead.
void showSaveLoopDialog();

// The dialog procedures: TRUE for the messages they handle.
BOOL aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL customSpeedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL infoDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL bufferSizeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL saveLoopDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The tempo of a From..Thru stretch taken as 16 beats, both ends counted,
// rounded half up.
uint32_t tempoOfSixteenBeats(uint32_t fromMs, uint32_t thruMs);
