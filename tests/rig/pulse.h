// A private PulseAudio server for tests and benchmarks that listen to what
// Lumeta plays: its only sink is a null sink at RIG_RATE 16-bit stereo, so
// what is played reaches the sink's monitor unchanged, and a recorder on that
// monitor. Nothing of the user's own sound setup is touched.
#pragma once

#include <cstddef>
#include <string>

#include "rig/process.h"

namespace rig {

struct PulseServer {
    std::string dir; // private: socket, runtime, state, logs
    std::string socketPath;
    std::string sinkName = "rig";
    pid_t pid = -1;
    bool exported = false; // PULSE_SERVER of this process points at it
    // Off: the sink plays all it has mixed, as a sink without rewinds does,
    // so its monitor records exactly what was heard across a pause. With
    // rewinds the monitor keeps mixed sound that the sink then takes back.
    bool rewinds = true;

    std::string address() const { return "unix:" + socketPath; }
    // What a client started beside it needs to reach it.
    EnvOverrides clientEnv() const;
};

// True when pulseaudio, parec and pactl are installed.
bool soundServerInstalled();
// Starts the server and waits until its socket answers.
bool startPulse(PulseServer &s);
// Points PULSE_SERVER of this process at the server, so a wave output
// backend opened afterwards in this process plays into its sink.
void exportToThisProcess(PulseServer &s);
// Ends the server, removes its directory and restores PULSE_SERVER.
void stopPulse(PulseServer &s);
// Kills the server at once, as a crash does; its clients lose it. Its socket
// stays where it was, answered by no one.
void crashPulse(PulseServer &s);
// Kills the server and starts a new one on the same socket, as an update of
// the sound server does; true once the new one answers.
bool restartPulse(PulseServer &s);
// Removes the null sink, as unplugging the only sound card does: the server
// ends every stream that played on it, and stays up.
bool removeSink(const PulseServer &s);

// parec on the null sink's monitor, writing raw s16le stereo to a file.
struct Recorder {
    std::string path;
    pid_t pid = -1;
    Clock::time_point started;
    // The sink runs at the shortest latency its streams and monitor ask
    // for. Short fragments make the recording's growth a fine clock of when
    // each frame reached the sink; a long one leaves the sink at the latency
    // a desktop's sink runs at, which a new stream must outlast.
    int latencyMs = 10;
};

bool startRecorder(Recorder &r, const PulseServer &s, const std::string &path);
// Ends the recording; the file is complete when this returns.
void stopRecorder(Recorder &r);
size_t recordedFrames(const Recorder &r);

// pacat playing silence, so the null sink keeps running at a short latency
// instead of waking up late for the first stream.
pid_t startSilenceKeeper(const PulseServer &s);

} // namespace rig
