// Program entry: `lumeta [FILE]` plays FILE (or reopens the last file),
// `lumeta --send NAME [VALUE]` controls the running instance, and
// `lumeta --help` and `lumeta --version` answer on standard output.
#include <QApplication>
#include <cstdio>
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

int printHelp()
{
    std::printf("usage: lumeta [FILE]\n"
                "       %s"
                "       lumeta --help\n"
                "       lumeta --version\n"
                "\n"
                "Plays FILE (WAV, MIDI, compressed audio or a CD track), or the last file\n"
                "played when none is named. Everything after the program name is one file\n"
                "name, spaces included; a file named like an option is opened as ./NAME.\n"
                "With Lumeta running, a second start hands its file to the running one and\n"
                "--send asks it one request, printing the answer.\n",
                remoteUsage());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--send") == 0)
        return runSendCommand(argc, argv);
    // Only the word alone: with more words it is part of a file name.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return printHelp();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lumeta %s\n", LUMETA_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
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
    QApplication::setApplicationVersion(LUMETA_VERSION);
    // Wayland compositors and docks find the installed icon and name
    // through the desktop entry of this name.
    QGuiApplication::setDesktopFileName("lumeta");
    const int code = lumetaMain(commandLine, SW_SHOWNORMAL);
    // A start that failed before its window existed still holds the claim.
    instance::stopListening();
    return code;
}
