// Builds: the MCI service links without the settings file's reader. The
// open below reaches the sequencer, so a profile call anywhere on its way
// would be left without a definition.
#include "platform/mci/mci.h"

int main()
{
    MCI_OPEN_PARMS open;
    open.lpstrElementName = "tune.mid";
    return int(mciSendCommand(0, MCI_OPEN, MCI_OPEN_ELEMENT, &open));
}
