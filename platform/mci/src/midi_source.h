// The sequencer's sound: a MIDI file played by the FluidSynth software
// synthesizer with a General MIDI SoundFont, as 44.1 kHz stereo PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/mci/mci.h"
#include "platform/mci/src/pcm_source.h"

namespace mci {

// Where a SoundFont is looked for, first match wins: the file that the
// LUMETA_SOUNDFONT environment variable names, else the one the program
// named (mciSetSoundFont), else the first of the system's usual places that
// exists. A named file is used as named (a missing one is not replaced by
// another); "~/" at its start is the home folder. Empty when none.
std::string findSoundFont();

// Opens a standard MIDI file, or a RIFF RMID file around one. Nothing, with
// *error set, when the file cannot be read (MCIERR_FILE_NOT_FOUND), is not
// a MIDI file the synthesizer plays (MCIERR_INVALID_FILE), or when there is
// no usable SoundFont (MCIERR_SEQ_NOMIDIPRESENT).
std::unique_ptr<PcmSource> openMidiSource(std::string_view path, MCIERROR *error);
// The same over bytes already read, with the SoundFont given.
std::unique_ptr<PcmSource> openMidiSourceFromBytes(std::span<const uint8_t> bytes,
                                                   const std::string &soundFont, MCIERROR *error);

// The synthesizer's output levels, left and right, 0..0xFFFF each; they
// hold for every MIDI source, open now or later, and change what is played
// from the next block rendered.
void setSynthLevels(uint16_t left, uint16_t right);
void synthLevels(uint16_t *left, uint16_t *right);

} // namespace mci
