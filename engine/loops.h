// The named loops of the open file: up to nine From..Thru stretches kept in
// its recent-files entry, saved under a name and recalled with one key.
// Each change is announced (loopsChanged), so the Loops menu and the mark
// strip's brackets follow.
#pragma once

#include <string_view>

// From and Thru become those of loop slot (0 to 8), as the mark commands
// set them: stopped or paused, the next Play starts at the loop's From; a
// running playback goes on from there into the loop at once. False, with
// nothing changed, when nothing is open or the slot is free.
bool recallLoop(int slot);
// Keeps the current From..Thru under name (cut to the name limit) in the
// first free slot; false when nothing is open or every slot is used.
bool saveLoop(std::string_view name);
void deleteLoop(int slot);
// The slot whose stretch is the current From..Thru (the one recalled, while
// the marks are still its), or -1.
int currentLoop();
