// What the sink was playing when: a recording of the private server's sink
// monitor made inside this process, which notes for every piece it reads the
// index-signal frame that was heard last and the moment it was heard, by the
// server's own latency figures (a monitor gets the sound before the sink has
// played it, so its latency is negative). A position someone was told at a
// moment can then be compared with the sound of that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rig/process.h"
#include "rig/pulse.h"

namespace rig {

struct HeardLogState;

struct HeardLog {
    std::shared_ptr<HeardLogState> state;
};

bool startHeardLog(HeardLog &log, const PulseServer &server);
void stopHeardLog(HeardLog &log);
// The file frame heard at t, from the notes of the 100 ms around it (their
// median), or nullopt when the index signal was not heard steadily then
// (silence, a seam, before the start).
std::optional<double> frameHeardAt(const HeardLog &log, Clock::time_point t);
// How many notes were taken (a check that the log is running).
size_t heardNotes(const HeardLog &log);

} // namespace rig
