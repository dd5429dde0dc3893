// The conversion as a WebAssembly module: a work file in memory converts
// into memory, and is listed into memory, through a few plain C functions.
// This file is the only one of the web page that knows the converter's
// names; web/package/vok.js wraps these functions for JavaScript.
//
// Everything a caller converts with lives in one handle (vok_new): the
// core's Converter, whose buffers serve file after file, and the result of
// the last call (the output bytes or the listing, the message, and what
// became of the file: the places of damage with the passes that stopped
// there, the sysex banks mended or lost), kept until the next call or
// vok_release(). The messages are the lines that the command line shows;
// the numbers say the same for a caller that must tell outcomes apart.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <emscripten/emscripten.h>

#include "vok/core.h"

namespace {

// Outcomes of vok_convert and vok_dump.
enum WebResult {
    kConverted = 0,  // whole output (vok_dump: listed to the end block)
    kDamaged = 1,    // output up to the damage; the message says where
    kNotWork = 2,    // no output; the message says why
    kTooLarge = 3,   // the output would pass the limit; no output
    kNoMemory = 4,   // memory ran out; no output
};

struct Result {
    std::vector<uint8_t> midi;  // the MIDI file of vok_convert
    std::string listing;        // the listing of vok_dump, or its first bytes
    uint64_t listingSize = 0;   // the size of the whole listing
    std::string message;        // the message of the outcome, or ""
    std::string warnings;       // further messages, one a line
    std::vector<DamagePlace> places;  // where the passes stopped at damage
    bool nothing = false;       // not one block could be read: an empty song
    size_t mended = 0;          // sysex banks mended
    size_t banksLost = 0;       // sysex banks left out for want of memory
};

}  // namespace

struct VokHandle {
    ConverterPtr converter = NewConverter();
    Result result;
};

namespace {

const char kNoMemoryText[] = "Memory allocation error.....";

// A conversion in memory reads and writes no file: its error codes are
// never worded.
std::string NoErrorText(int) { return std::string(); }

// Calls the module's onProgress(fraction), if it has one.
EM_JS(void, vok_report_progress, (double fraction), {
    if (typeof Module['onProgress'] === 'function') Module['onProgress'](fraction);
});

// How far a conversion has come, as the share of the work file that the
// passes have read, handed to the module's onProgress at each track chunk
// written, once every hundredth at most.
void ShowProgress(void *context, uint64_t read, uint64_t size) {
    double &last = *static_cast<double *>(context);
    if (size == 0) return;
    const double done = static_cast<double>(read) / static_cast<double>(size);
    if (done - last < 0.01) return;
    last = done;
    vok_report_progress(done);
}

// The listing as it is written, in pieces: its first `most` bytes are kept
// in `text`, and `size` counts them all.
struct Kept {
    std::string *text;
    size_t most;
    uint64_t size;
    bool failed = false;  // memory ran out for what was to be kept
};

void KeepPiece(void *context, const char *piece, size_t n) {
    Kept &k = *static_cast<Kept *>(context);
    size_t room = k.most - std::min(k.most, k.text->size());
    try {
        k.text->append(piece, std::min(n, room));
    } catch (const std::bad_alloc &) {
        k.failed = true;
    }
    k.size += n;
}

// The lines of a result as the module gives them: the first line of the
// outcome as the message, every other line (the banks lost first) among
// the warnings, one a line.
void TakeLines(const ConvertResult &r, Result &result) {
    for (const ResultLine &line : ResultLines(r, NoErrorText)) {
        if (line.about != LineAbout::Aside && result.message.empty())
            result.message = line.text;
        else
            result.warnings += line.text + "\n";
    }
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void *vok_alloc(size_t n) { return std::malloc(n ? n : 1); }
EMSCRIPTEN_KEEPALIVE void vok_free(void *p) { std::free(p); }

EMSCRIPTEN_KEEPALIVE const char *vok_version() { return VOK_VERSION; }

// A new handle, or null when memory ran out; vok_delete ends it.
EMSCRIPTEN_KEEPALIVE VokHandle *vok_new() {
    try {
        return new VokHandle;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
EMSCRIPTEN_KEEPALIVE void vok_delete(VokHandle *s) { delete s; }

// The result of the last call. The output is the MIDI file or the listing,
// whichever the call made.
EMSCRIPTEN_KEEPALIVE const uint8_t *vok_output(VokHandle *s) {
    const Result &r = s->result;
    if (!r.listing.empty()) return reinterpret_cast<const uint8_t *>(r.listing.data());
    return r.midi.data();
}
EMSCRIPTEN_KEEPALIVE size_t vok_output_size(VokHandle *s) {
    return s->result.midi.size() + s->result.listing.size();
}
EMSCRIPTEN_KEEPALIVE const char *vok_message(VokHandle *s) { return s->result.message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *vok_warnings(VokHandle *s) { return s->result.warnings.c_str(); }

EMSCRIPTEN_KEEPALIVE void vok_release(VokHandle *s) { s->result = Result{}; }

// What became of the file of the last vok_convert, beyond its outcome: the
// places where the passes stopped at damage, in file order, each with its
// offset and the passes that stopped there (1 settings, 2 tempo map, 4
// track; 7: all of them, so that the output ends there), whether not one
// block could be read (the output is then an empty song), and the numbers
// of sysex banks mended and of banks left out for want of memory.
EMSCRIPTEN_KEEPALIVE size_t vok_place_count(VokHandle *s) { return s->result.places.size(); }
EMSCRIPTEN_KEEPALIVE double vok_place_offset(VokHandle *s, size_t i) {
    const Result &r = s->result;
    return i < r.places.size() ? static_cast<double>(r.places[i].offset) : 0;
}
EMSCRIPTEN_KEEPALIVE unsigned vok_place_passes(VokHandle *s, size_t i) {
    const Result &r = s->result;
    return i < r.places.size() ? r.places[i].passes : 0;
}
EMSCRIPTEN_KEEPALIVE int vok_nothing_read(VokHandle *s) { return s->result.nothing ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE size_t vok_mended_count(VokHandle *s) { return s->result.mended; }
EMSCRIPTEN_KEEPALIVE size_t vok_banks_lost(VokHandle *s) { return s->result.banksLost; }

// Converts the work file data[0..size) into a MIDI file of at most `limit`
// bytes (0: 4 GiB, as the command line allows), reporting its progress to
// the module's onProgress.
EMSCRIPTEN_KEEPALIVE int vok_convert(VokHandle *s, const uint8_t *data, size_t size,
                                     double limit) {
    vok_release(s);
    Result &result = s->result;
    uint64_t most = limit >= 1 && limit < 0xFFFFFFFFu ? static_cast<uint64_t>(limit) : 0xFFFFFFFFu;
    int outcome = kNoMemory;
    try {
        double last = 0;
        const ConvertResult r = ConvertBytes(*s->converter, data, size, result.midi, most,
                                             ProgressMark{&last, ShowProgress});
        TakeLines(r, result);
        switch (r.outcome) {
        case Outcome::Converted:
        case Outcome::Damaged:
            outcome = r.outcome == Outcome::Converted ? kConverted : kDamaged;
            result.places = r.places;
            result.nothing = r.salvage.nothing;
            result.mended = r.mended.size();
            result.banksLost = r.banksLost;
            break;
        case Outcome::NotWork: outcome = kNotWork; break;
        case Outcome::TooLarge: outcome = kTooLarge; break;
        default: break;  // in memory, a write or a read fails only for want of memory
        }
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    if (outcome != kConverted && outcome != kDamaged) std::vector<uint8_t>().swap(result.midi);
    if (outcome == kNoMemory) result.message = kNoMemoryText;
    return outcome;
}

// Lists the work file data[0..size), named `name`, as text (json 0) or as
// one line of JSON, as `vok --dump` does, keeping its first `most` bytes (0:
// all of it); vok_listing_size() is the size of the whole listing. The
// message is what the command line shows for the file, one line for each
// place where the passes stopped at damage, or "".
EMSCRIPTEN_KEEPALIVE int vok_dump(VokHandle *s, const uint8_t *data, size_t size,
                                  const char *name, int json, double most) {
    vok_release(s);
    Result &result = s->result;
    Kept kept{&result.listing, most >= 1 && most < 0xFFFFFFFFu ? static_cast<size_t>(most) : SIZE_MAX, 0};
    int outcome = kNoMemory;
    try {
        // The listing goes out in pieces as it grows; only what is kept stays.
        ConvertResult r;
        if (StartWork(*s->converter, MemoryInput(data, size), r))
            r = ListStarted(*s->converter, name, json != 0, TextSink{&kept, KeepPiece});
        if (r.outcome == Outcome::Converted) outcome = kConverted;
        if (r.outcome == Outcome::Damaged) outcome = kDamaged;
        if (r.outcome == Outcome::NotWork) outcome = kNotWork;
        if (outcome != kNoMemory) {
            for (const ResultLine &line : ResultLines(r, NoErrorText))
                result.message += (result.message.empty() ? "" : "\n") + line.text;
        }
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    result.listingSize = kept.size;
    if (outcome == kNoMemory || kept.failed) {
        outcome = kNoMemory;
        std::string().swap(result.listing);
        result.listingSize = 0;
        result.message = kNoMemoryText;
    }
    return outcome;
}

EMSCRIPTEN_KEEPALIVE double vok_listing_size(VokHandle *s) {
    return static_cast<double>(s->result.listingSize);
}

}  // extern "C"
