// The chunk-length patching of a finished output (chunk_lengths.cpp).
//
//   WriteTrackSize  the track count, then every chunk's length
#pragma once

#include <cstdint>

#include "smf/midout.h"

// Writes `n` as the header chunk's track count, then every chunk's length
// from the offsets its writer recorded.
void WriteTrackSize(MidOut &out, int32_t n);
