// Program entry: `lumeta [FILE]` plays FILE (or reopens the last file), and
// `lumeta --send NAME [VALUE]` controls the running instance.
#include <cstring>
#include <string>

#include <QApplication>

#include "app/frame.h"
#include "platform/win.h"

namespace {
// The whole command line after the program name is one file name, spaces
// and all.
std::string commandLineOf(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--send") == 0)
        return runSendCommand(argc, argv);
    const std::string commandLine = commandLineOf(argc, argv);
    // A second start hands its file over before any window system is touched.
    if (!handOffToRunningInstance(commandLine))
        return 0;
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Lumeta");
    return lumetaMain(commandLine, SW_SHOWNORMAL);
}
