// Must not link: the settings file is the program's to read, and the MCI
// service is given what it needs (mciSetSoundFont), so the profile calls are
// out of its reach.
#include "platform/files/profile.h"
#include "platform/mci/mci.h"

int main()
{
    char soundFont[256];
    GetPrivateProfileString("Lumeta", "SoundFont", "", soundFont, sizeof soundFont, "Lumeta.ini");
    MCI_OPEN_PARMS open;
    open.lpstrElementName = "tune.mid";
    return int(mciSendCommand(0, MCI_OPEN, MCI_OPEN_ELEMENT, &open));
}
