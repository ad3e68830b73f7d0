// The settings saved soon after each change, so that a kill, a crash or a
// power cut loses at most the last second: the records are compared with
// what the last save wrote each time the loop has handled its messages,
// and a one-shot timer started at the first change writes them all.
#include <filesystem>

#include "app/frame.h"
#include "engine/errors.h"
#include "res/strings.h"
#include "settings/settings.h"
#include "ui/panel.h"

Autosave autosave;

void noteSettingsChanges()
{
    // While the timer runs, the change is already on its way.
    if (autosave.settingsSaveDue || !panelWindow.window || !settingsChangedSinceSave())
        return;
    autosave.settingsSaveDue =
        SetTimer(panelWindow.window, SETTINGS_SAVE_TIMER_ID, SETTINGS_SAVE_DELAY_MS, nullptr) != 0;
}

void onSettingsSaveTimer()
{
    stopSettingsSaveTimer();
    // A change undone before the tick leaves nothing to write.
    if (!settingsChangedSinceSave())
        return;
    if (saveSettings()) {
        autosave.saveFailureShown = false;
        return;
    }
    if (autosave.saveFailureShown)
        return;
    autosave.saveFailureShown = true;
    recordError(SEVERITY_ERROR, ERR_PROGRAM, IDS_SETTINGS_NOT_SAVED,
                std::filesystem::path(settings.writeFile).parent_path().string());
    flushError(true);
}

void stopSettingsSaveTimer()
{
    if (autosave.settingsSaveDue)
        KillTimer(panelWindow.window, SETTINGS_SAVE_TIMER_ID);
    autosave.settingsSaveDue = false;
}

void saveForSessionEnd()
{
    stopSettingsSaveTimer();
    (void)saveSettings();
    autosave.savedForSessionEnd = true;
}

void saveAtClose()
{
    stopSettingsSaveTimer();
    if (!autosave.savedForSessionEnd)
        (void)saveSettings();
}
