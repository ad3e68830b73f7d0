// A private D-Bus session bus for tests: its own daemon on a socket in a
// temporary directory, so the program and the tools a test drives it with
// meet there and nowhere else.
#pragma once

#include <string>

#include <sys/types.h>

namespace rig {

struct SessionBus {
    std::string dir;
    std::string address; // for DBUS_SESSION_BUS_ADDRESS
    pid_t pid = -1;
};

// True when dbus-daemon is installed.
bool sessionBusInstalled();
// Starts the daemon and waits until its socket is there; false when it did
// not come up.
bool startSessionBus(SessionBus &bus);
void stopSessionBus(SessionBus &bus);

} // namespace rig
