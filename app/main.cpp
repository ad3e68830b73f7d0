// Program entry: `lumeta [FILE]` plays FILE (or reopens the last file), and
// `lumeta --send NAME [VALUE]` controls the running instance.
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/frame.h"
#include "platform/instance/instance.h"
#include "platform/win/win.h"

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

// A relative name means the folder this start was made in, whether or not
// the file exists: a running instance that is handed the name has a folder
// of its own.
std::string absoluteName(std::string name)
{
    if (name.empty() || name[0] == '/')
        return name;
    char *folder = getcwd(nullptr, 0);
    if (!folder)
        return name; // the folder is gone: only an existing file can be found
    std::string whole = folder;
    std::free(folder);
    if (whole.back() != '/')
        whole += '/';
    return whole + name;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--send") == 0)
        return runSendCommand(argc, argv);
    const std::string commandLine = absoluteName(commandLineOf(argc, argv));
    // A second start hands its file over before any window system is touched.
    if (!handOffToRunningInstance(commandLine))
        return 0;
    // The user's words are one file name; Qt would take some of them for its
    // own options (-platform, -reverse...), so it sees the program name alone.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication qapp(qtArgc, qtArgv);
    QApplication::setApplicationName("Lumeta");
    const int code = lumetaMain(commandLine, SW_SHOWNORMAL);
    // A start that failed before its window existed still holds the claim.
    instance::stopListening();
    return code;
}
