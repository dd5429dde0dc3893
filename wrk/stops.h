// Where the passes stopped. Each pass over the data blocks stops at the
// first damage it meets, and the passes need not meet the same one: a pass
// that reads a block by its fields goes on where they end, the others where
// the block's size field points.
//
//   AddStop        adds a pass's stop to the places, in file order
//   DamagePlaces   the places of the stops of the three passes
//   PassesToTheEnd the passes that stopped at none of the places
//   StoppedAtFirstBlock  whether every pass stopped at the first block
//   StopWords      what a place cost the output, in the words of a warning
//   PlaceWarning   the whole warning of a place
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vok/core.h"
#include "wrk/wrkfile.h"

// Adds the damage `d` at which `pass` stopped (if any) to `places`, which
// stay in file order. A pass that stopped where another one did joins that
// place, which keeps the words of the pass that runs first.
void AddStop(std::vector<DamagePlace> &places, unsigned pass, const Damage &d);
// The places where the passes stopped (stops[i]: where pass 1 << i did, if
// it did), in file order.
std::vector<DamagePlace> DamagePlaces(const Damage (&stops)[kPassCount]);
// The passes that stopped at none of `places`: those that read on to the
// end block.
unsigned PassesToTheEnd(const std::vector<DamagePlace> &places);
// Whether every pass stopped at the first block.
bool StoppedAtFirstBlock(const std::vector<DamagePlace> &places);

// What the output holds and lacks after the place `d`:
//   "converted up to there" where every pass stopped;
//   "no block could be read: this does not look like a work file" where
//   nothing was kept;
//   else what the passes that stopped there would have added from here on,
//   and what the passes that read on to the end block give whole: "tracks
//   from here on are not in the output; tempo changes, sysex banks, patches
//   and time offsets are complete".
std::string StopWords(const DamagePlace &d, const Salvage &salvage);
// The warning of a place: its offset, what is wrong there and what that
// cost, as in "offset 0x77: ...; tempo changes from here on are not in the
// output".
std::string PlaceWarning(const DamagePlace &d, const Salvage &salvage);
