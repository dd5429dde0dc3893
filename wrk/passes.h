// The three passes over the data blocks of a work file, in the order they
// run; each walks the blocks from the first to the end block (WalkBlocks).
//
//   PassSyx  the settings pass (settings_pass.cpp): sysex banks, track
//            offsets and patches; the auto-send banks into the conductor
//            track
//   PassOne  the tempo map pass (tempo_map_pass.cpp): the tempo map into
//            the conductor track, then its end
//   PassTwo  the track pass (track_pass.cpp): one track chunk per event
//            block
#pragma once

#include "smf/smf.h"
#include "state/state.h"
#include "wrk/wrkfile.h"

void PassSyx(ConversionState &cs, WrkFile &file, MidOut &out);
void PassOne(ConversionState &cs, WrkFile &file, MidOut &out);
void PassTwo(ConversionState &cs, WrkFile &file, MidOut &out);
// The track pass's work on one event block: reads its `count` events at the
// read position into the event lists (ReserveEventRecords must have made
// room) and makes them ready for the track chunk writer. False when the
// file ends inside them: the whole events before the end are kept.
bool ConvertEvents(ConversionState &cs, WrkFile &file, uint32_t count);
