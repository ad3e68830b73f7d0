// A private PulseAudio server for tests that listen to what Lumeta plays: one
// null sink, reached through its own socket, and a recorder of the sink's
// monitor. Nothing of the user's own sound setup is touched.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace pulsetest
{

struct PulseServer {
    std::string address;  // "unix:<dir>/native", also set as PULSE_SERVER
    std::string sinkName; // the null sink, the server's default
    std::string dir;      // private directory: socket, runtime, log
    uint32_t sampleRate = 44100;
    pid_t server = 0;
    pid_t recorder = 0;
};

// True when pulseaudio and parec are installed.
bool available();
// Starts the server and waits until it answers; sets PULSE_SERVER for this
// process, so a wave output backend opened afterwards plays into the sink.
bool start(uint32_t sampleRate, PulseServer *out);
// Records the sink as raw s16le stereo at the sink's rate into path.
bool startRecording(PulseServer &s, const std::string &path);
// Ends the recording; the file is complete when this returns.
void stopRecording(PulseServer &s);
// Ends the recorder and the server and restores PULSE_SERVER.
void stop(PulseServer &s);
// Kills the server at once, as a crash does; the recorder goes with it. Its
// socket stays where it was, answered by no one.
void crash(PulseServer &s);
// Kills the server and starts a new one on the same socket, as an update of
// the sound server does; true once the new one answers.
bool restart(PulseServer &s);
// Removes the null sink, as unplugging the only sound card does: the server
// ends every stream that played on it, and stays up.
bool removeSink(const PulseServer &s);

} // namespace pulsetest
