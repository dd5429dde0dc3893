// Where the passes stopped. Each pass over the data blocks stops at the
// first damage it meets, and the passes need not meet the same one: a pass
// that reads a block by its fields goes on where they end, the others where
// the block's size field points.
//
//   kSettingsPass, kTempoPass, kTrackPass  the passes, as members of a set
//   DamagePlace   a place where one or more passes stopped
//   AddStop       adds a pass's stop to the places, in file order
//   DamagePlaces  the places of the stops of the three passes
//   StopWords     what a place cost, in the words of a warning
//   PlaceWarning  the whole warning of a place
//   PassName      a pass's name in the listing's JSON
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wrk/wrkfile.h"

// The passes over the data blocks, as members of a set, in the order in
// which they run.
constexpr unsigned kSettingsPass = 1;
constexpr unsigned kTempoPass = 2;
constexpr unsigned kTrackPass = 4;
constexpr unsigned kEveryPass = 7;
constexpr int kPassCount = 3;

// A place where one or more passes stopped at damage.
struct DamagePlace {
    size_t offset;
    std::string what;  // in the words of the first pass that stopped there
    unsigned passes;   // the passes that stopped there
};

// Adds the damage `d` at which `pass` stopped (if any) to `places`, which
// stay in file order. A pass that stopped where another one did joins that
// place, which keeps the words of the pass that runs first.
void AddStop(std::vector<DamagePlace> &places, unsigned pass, const Damage &d);
// The places where the passes stopped (stops[i]: where pass 1 << i did, if
// it did), in file order.
std::vector<DamagePlace> DamagePlaces(const Damage (&stops)[kPassCount]);
// What a place cost, for its warning: "converted up to there" when every
// pass stopped there, else the passes that did, as in "the tempo map pass
// stopped there".
std::string StopWords(unsigned passes);
// The warning of a place: its offset, what is wrong there and what that
// cost, which a listing (`listing`) leaves unsaid when every pass stopped
// there, as in "offset 0x77: ...; the tempo map pass stopped there".
std::string PlaceWarning(const DamagePlace &d, bool listing);
// A pass's name as the listing's JSON gives it: "settings", "tempo map",
// "track".
const char *PassName(unsigned pass);
