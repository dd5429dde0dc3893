// Converting one work file that is already in memory.
#pragma once

#include "driver/state.h"

enum class ConvertResult {
    Ok,           // complete output
    Damaged,      // complete output; cs._damage tells what was left out
    NotWork,      // not a work file: no output; `why` tells
    TooLarge,     // sysex would take the output past 4 GiB: no output
    OutOfMemory,  // an event buffer could not be allocated: no output
};

// Writes the whole MIDI file for the work file data[0..size) to `out`, which
// must be open (OpenMidOut), and patches the track count and every chunk
// length. Flushing and closing are the caller's.
ConvertResult ConvertWork(const uint8_t *data, size_t size, MidOut &out, std::string &why);

// The output patching: the track count, then every chunk's true length.
void WriteTrackSize(int32_t n);
