// Converting one work file, held in memory or read from disk.
#pragma once

#include "driver/state.h"

enum class ConvertResult {
    Ok,           // complete output
    Damaged,      // complete output; cs._damage tells what was left out, cs._mended
                  // which banks were mended; or a bank could not be allocated
    NotWork,      // not a work file: no output; `why` tells
    TooLarge,     // sysex would take the output past 4 GiB: no output
    OutOfMemory,  // an event buffer could not be allocated: no output
    Unreadable,   // reading the work file failed: cs._wrkFile.error tells
};

// Starts reading a work file, held in memory (WrkFile{data, size, 0, false})
// or just opened by OpenWrkFile: resets the per-file state, reads the header
// record and sets the time base, the tempo ratio and the read position at
// the first data block. False when the file is not a work file; `why` tells.
bool StartWork(const WrkFile &file, std::string &why);
// Writes the whole MIDI file for the work file that StartWork began to
// `out`, which must be open (OpenMidOut), and patches the track count and
// every chunk length. Flushing and closing are the caller's.
ConvertResult ConvertStarted(MidOut &out);
// Both steps for the work file data[0..size) held in memory.
ConvertResult ConvertWork(const uint8_t *data, size_t size, MidOut &out, std::string &why);
// The tempo ratio in force, in 64ths. An index outside the three ratios or a
// ratio of 0 or below means no change (64).
int32_t TempoRatio64(const WrkHeader &h);

// The output patching: the track count, then every chunk's true length.
void WriteTrackSize(int32_t n);
