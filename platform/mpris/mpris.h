// The desktop's media controls, the keyboard's media keys (which the desktop
// passes on) and scripts reach the player over the session's D-Bus, through
// the MPRIS 2 interfaces under the bus name org.mpris.MediaPlayer2.lumeta.
// This service only speaks the protocol and checks what it is sent: every
// request is carried out by the program, through the callbacks it gives.
#pragma once

#include <cstdint>
#include <string>

namespace mpris {

enum class Status : uint8_t { Stopped, Playing, Paused };

// What the desktop is shown. The program reports it whole whenever asked;
// the service tells the desktop what changed since the last time.
struct State {
    bool hasMedia = false;
    Status status = Status::Stopped;
    std::string path; // the open file
    uint32_t lengthMs = 0;
    // The speed as a rate (1 = as recorded) and the range it may be set in;
    // without speed control the range is 1..1.
    double rate = 1.0;
    double minimumRate = 1.0;
    double maximumRate = 1.0;
    // Changes whenever playback starts anew somewhere (a play, a seek, a
    // repeat's next run): the desktop is told the position jumped.
    uint32_t runNumber = 0;
    bool loop = false;      // Auto Repeat
    bool hasVolume = false; // the device has a volume the program controls
    double volume = 1.0;    // 0..1
};

// The program's side. A request returns false when the program refused it;
// the caller is then told so and the player is as it was.
struct Requests {
    State (*state)() = nullptr;
    uint32_t (*positionMs)() = nullptr;
    void (*playPause)() = nullptr;
    void (*play)() = nullptr;
    void (*pause)() = nullptr;
    void (*stop)() = nullptr;
    bool (*setPositionMs)(uint32_t ms) = nullptr;
    bool (*openFile)(const std::string &path) = nullptr;
    bool (*setRate)(double rate) = nullptr;
    bool (*setLoop)(bool on) = nullptr;
    bool (*setVolume)(double volume) = nullptr; // 0..1
    void (*raise)() = nullptr;
    void (*quit)() = nullptr;
};

// Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else the bus in
// $XDG_RUNTIME_DIR; never one started on demand) and takes the bus name.
// False when there is no session bus or the name could not be had; the
// program runs on without it.
bool start(const Requests &requests);
// Asks the program for its state and signals what changed. Cheap when
// nothing did; called whenever the program has handled its messages.
void refresh();
void stop();

} // namespace mpris
