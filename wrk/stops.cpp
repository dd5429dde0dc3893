#include "wrk/stops.h"

void AddStop(std::vector<DamagePlace> &places, unsigned pass, const Damage &d) {
    if (!d.found) return;
    auto at = places.begin();
    while (at != places.end() && at->offset < d.offset) ++at;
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

const char *PassName(unsigned pass) {
    switch (pass) {
    case kSettingsPass: return "settings";
    case kTempoPass: return "tempo map";
    default: return "track";
    }
}

std::string StopWords(unsigned passes) {
    if (passes == kEveryPass) return "converted up to there";
    std::string words = "the ";
    int named = 0;
    for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1) {
        if (!(passes & pass)) continue;
        if (named++ > 0) words += " and ";
        words += PassName(pass);
    }
    return words + (named > 1 ? " passes stopped there" : " pass stopped there");
}

std::string PlaceWarning(const DamagePlace &d, bool listing) {
    std::string warning = Format("offset 0x%zx: ", d.offset) + d.what;
    if (!listing || d.passes != kEveryPass) warning += "; " + StopWords(d.passes);
    return warning;
}
