/*
 * Merges the damage at which each pass stopped into one list of places, sorted by offset with no
 * offset twice, and words a warning for a place. A pass is one bit, so a place holds the passes
 * that stopped there as a mask. The same masks then select which kinds of output are reported as
 * lost or as complete.
 */
#include "wrk/stops.h"
#include "text/format.h"

void AddStop(std::vector<DamagePlace> &places, unsigned pass, const Damage &d) {
    if (!d.found) return;
    auto at = places.begin();
    while (at != places.end() && at->offset < d.offset) ++at;
    // An equal offset merges here, which keeps offsets unique. The mask expression isolates the
    // lowest set bit, the earliest pass: passes 6 gives 2, so pass 1 takes over the words.
    if (at != places.end() && at->offset == d.offset) {
        // The words are those of the pass that runs first.
        if (pass < (at->passes & (~at->passes + 1))) at->what = d.what;
        at->passes |= pass;
        return;
    }
    places.insert(at, DamagePlace{d.offset, d.what, pass});
}

std::vector<DamagePlace> DamagePlaces(const Damage (&stops)[kPassCount]) {
    std::vector<DamagePlace> places;
    for (int i = 0; i < kPassCount; ++i) AddStop(places, 1u << i, stops[i]);
    return places;
}

unsigned PassesToTheEnd(const std::vector<DamagePlace> &places) {
    unsigned stopped = 0;
    for (const DamagePlace &d : places) stopped |= d.passes;
    return kEveryPass & ~stopped;
}

namespace {

// What the passes `passes` put into the output, in the order of what a
// listener misses most: "tracks, tempo changes and sysex banks, ...".
std::string WhatPassesGive(unsigned passes) {
    static const struct {
        unsigned pass;
        const char *words;
    } kGives[] = {
        {kTrackPass, "tracks"},
        {kTempoPass, "tempo changes"},
        {kSettingsPass, "sysex banks"},
        {kSettingsPass, "patches"},
        {kSettingsPass, "time offsets"},
    };
    std::vector<const char *> items;
    for (const auto &g : kGives)
        if (passes & g.pass) items.push_back(g.words);
    std::string words;
    for (size_t i = 0; i < items.size(); ++i) {
        // The settings pass alone gives "sysex banks, patches and time offsets".
        if (i > 0) words += i + 1 == items.size() ? " and " : ", ";
        words += items[i];
    }
    return words;
}

}  // namespace

bool StoppedAtFirstBlock(const std::vector<DamagePlace> &places) {
    return places.size() == 1 && places.front().offset == kWrkHeaderSize &&
           places.front().passes == kEveryPass;
}

std::string StopWords(const DamagePlace &d, const Salvage &salvage) {
    if (d.passes == kEveryPass)
        return salvage.nothing ? "no block could be read: this does not look like a work file"
                            : "converted up to there";
    std::string words = WhatPassesGive(d.passes) + " from here on are not in the output";
    // A pass that stopped here is never also called complete. With no bits left there would be
    // nothing to name, so the clause is dropped.
    const unsigned complete = salvage.complete & ~d.passes;
    if (complete) words += "; " + WhatPassesGive(complete) + " are complete";
    return words;
}

std::string PlaceWarning(const DamagePlace &d, const Salvage &salvage) {
    // The damage text is appended, not formatted, so a percent sign in it stays literal.
    return Format("offset 0x%zx: ", d.offset) + d.what + "; " + StopWords(d, salvage);
}

const char *PassName(unsigned pass) {
    switch (pass) {
    case kSettingsPass: return "settings";
    case kTempoPass: return "tempo map";
    default: return "track";
    }
}
