/*
 * Runs a private dbus-daemon whose socket and log lie in a fresh temporary directory. Startup
 * polls until the socket appears; shutdown clears the struct, so stopping a second time has
 * nothing left to do.
 */
#include "rig/dbus.h"

#include <filesystem>

#include "rig/files.h"
#include "rig/process.h"

namespace rig {

namespace {
constexpr int START_TIMEOUT_MS = 5000;
}

bool sessionBusInstalled()
{
    return !findProgram("dbus-daemon").empty();
}

bool startSessionBus(SessionBus &bus)
{
    bus.dir = makeTempDir("lumeta-bus");
    if (bus.dir.empty())
        return false;
    const std::string socket = bus.dir + "/bus";
    bus.address = "unix:path=" + socket;
    bus.pid =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus.address},
              {}, "/dev/null", bus.dir + "/daemon.log");
    if (bus.pid < 0)
        return false;
    const auto t0 = Clock::now();
    while (!std::filesystem::exists(socket)) {
        // A daemon that exits early ends the wait at the next poll, 10 ms later, instead of after
        // the full 5000 ms.
        if (secondsSince(t0) * 1000 > START_TIMEOUT_MS || waitExit(bus.pid, 0)) {
            stopSessionBus(bus);
            return false;
        }
        sleepMs(10);
    }
    return true;
}

void stopSessionBus(SessionBus &bus)
{
    if (bus.pid > 0)
        endProcess(bus.pid);
    bus.pid = -1;
    if (!bus.dir.empty())
        std::filesystem::remove_all(bus.dir);
    bus.dir.clear();
    bus.address.clear();
}

} // namespace rig
