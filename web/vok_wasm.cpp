// The conversion as a WebAssembly module: a work file in memory converts
// into memory, and is listed into memory, through a few plain C functions.
// This file is the only one of the web page that knows the converter's
// names; web/vok.js wraps these functions for JavaScript.
//
// Each call keeps its result (the output bytes or the listing, the message,
// and what became of the file: the places of damage with the passes that
// stopped there, the sysex banks mended or lost) until the next call or
// vok_release(). The messages are worded as the command line words them;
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

#include "core/vok.h"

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
    uint64_t listingSize;       // the size of the whole listing
    std::string message;        // the message of the outcome, or ""
    std::string warnings;       // further messages, one a line
    std::vector<DamagePlace> places;  // where the passes stopped at damage
    bool nothing;               // not one block could be read: an empty song
    size_t mended;              // sysex banks mended
    size_t banksLost;           // sysex banks left out for want of memory
};

Result result;
// The conversion state of the module, kept from call to call as the
// program keeps it from file to file.
ConversionState cs;

// "512 MiB", "4 GiB": the limit as the messages name it.
std::string LimitText(uint64_t limit) {
    if (limit >= 0xFFFFFFFFu) return "4 GiB";
    if (limit % (1u << 30) == 0) return Format("%u GiB", static_cast<unsigned>(limit >> 30));
    if (limit % (1u << 20) == 0) return Format("%u MiB", static_cast<unsigned>(limit >> 20));
    if (limit % (1u << 10) == 0) return Format("%u KiB", static_cast<unsigned>(limit >> 10));
    return Format("%llu bytes", static_cast<unsigned long long>(limit));
}

const char kNoMemoryText[] = "Memory allocation error.....";

// How far a conversion has come, as the share of the work file that the
// passes have read, handed to the module's onProgress at each track chunk
// written, once every hundredth at most.
struct Progress {
    const WrkFile *file;
    double last;
};

// Calls the module's onProgress(fraction), if it has one.
EM_JS(void, vok_report_progress, (double fraction), {
    if (typeof Module['onProgress'] === 'function') Module['onProgress'](fraction);
});

void ShowProgress(void *context) {
    Progress &p = *static_cast<Progress *>(context);
    if (p.file->size == 0) return;
    const double done = static_cast<double>(FileOffset(*p.file)) / static_cast<double>(p.file->size);
    if (done - p.last < 0.01) return;
    p.last = done;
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

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void *vok_alloc(size_t n) { return std::malloc(n ? n : 1); }
EMSCRIPTEN_KEEPALIVE void vok_free(void *p) { std::free(p); }

EMSCRIPTEN_KEEPALIVE const char *vok_version() { return VOK_VERSION; }

// The result of the last call. The output is the MIDI file or the listing,
// whichever the call made.
EMSCRIPTEN_KEEPALIVE const uint8_t *vok_output() {
    if (!result.listing.empty()) return reinterpret_cast<const uint8_t *>(result.listing.data());
    return result.midi.data();
}
EMSCRIPTEN_KEEPALIVE size_t vok_output_size() { return result.midi.size() + result.listing.size(); }
EMSCRIPTEN_KEEPALIVE const char *vok_message() { return result.message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *vok_warnings() { return result.warnings.c_str(); }

EMSCRIPTEN_KEEPALIVE void vok_release() {
    std::vector<uint8_t>().swap(result.midi);
    std::string().swap(result.listing);
    result.listingSize = 0;
    std::string().swap(result.message);
    std::string().swap(result.warnings);
    std::vector<DamagePlace>().swap(result.places);
    result.nothing = false;
    result.mended = 0;
    result.banksLost = 0;
}

// What became of the file of the last vok_convert, beyond its outcome: the
// places where the passes stopped at damage, in file order, each with its
// offset and the passes that stopped there (1 settings, 2 tempo map, 4
// track; 7: all of them, so that the output ends there), whether not one
// block could be read (the output is then an empty song), and the numbers
// of sysex banks mended and of banks left out for want of memory.
EMSCRIPTEN_KEEPALIVE size_t vok_place_count() { return result.places.size(); }
EMSCRIPTEN_KEEPALIVE double vok_place_offset(size_t i) {
    return i < result.places.size() ? static_cast<double>(result.places[i].offset) : 0;
}
EMSCRIPTEN_KEEPALIVE unsigned vok_place_passes(size_t i) {
    return i < result.places.size() ? result.places[i].passes : 0;
}
EMSCRIPTEN_KEEPALIVE int vok_nothing_read() { return result.nothing ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE size_t vok_mended_count() { return result.mended; }
EMSCRIPTEN_KEEPALIVE size_t vok_banks_lost() { return result.banksLost; }

// Converts the work file data[0..size) into a MIDI file of at most `limit`
// bytes (0: 4 GiB, as the command line allows), reporting its progress to
// the module's onProgress.
EMSCRIPTEN_KEEPALIVE int vok_convert(const uint8_t *data, size_t size, double limit) {
    vok_release();
    uint64_t most = limit >= 1 && limit < 0xFFFFFFFFu ? static_cast<uint64_t>(limit) : 0xFFFFFFFFu;
    int outcome = kConverted;
    try {
        // As ConvertBytes converts, with the file at hand for the progress.
        StartedWork started;
        ConvertResult r;
        Progress progress{&started.file, 0};
        if (StartWork(cs, MemoryInput(data, size), started, r))
            r = ConvertStarted(cs, started, MemorySink(result.midi),
                               ProgressMark{&progress, ShowProgress}, most);
        // The one message a conversion in memory gives on its way (a bank
        // that memory could not hold), which the command line shows on
        // standard error.
        for (const std::string &w : r.warnings) result.warnings += w;
        result.banksLost = r.warnings.size();
        switch (r.outcome) {
        case Outcome::Converted:
            break;
        case Outcome::Damaged: {
            // As the command line says it: what the output holds and lacks
            // after each place of damage, then each sysex bank mended.
            outcome = kDamaged;
            result.places = r.places;
            result.nothing = r.salvage.nothing;
            result.mended = r.mended.size();
            const std::vector<std::string> lines = ConversionWarnings(r);
            for (size_t i = 0; i < lines.size(); ++i) {
                if (i == 0)
                    result.message = lines[0];
                else
                    result.warnings += lines[i] + "\n";
            }
            break;
        }
        case Outcome::NotWork:
            outcome = kNotWork;
            result.message = "not a work file (" + r.notWork + ")";
            break;
        case Outcome::TooLarge:
            outcome = kTooLarge;
            break;
        case Outcome::OutOfMemory:
        case Outcome::WriteFailed:  // in memory: no memory for the output
        case Outcome::Unreadable:   // never in memory
            outcome = kNoMemory;
            break;
        }
    } catch (const std::bad_alloc &) {
        outcome = kNoMemory;
    } catch (const std::length_error &) {
        outcome = kNoMemory;
    }
    if (outcome != kConverted && outcome != kDamaged) {
        std::vector<uint8_t>().swap(result.midi);
        std::vector<DamagePlace>().swap(result.places);
        result.nothing = false;
        result.mended = result.banksLost = 0;
    }
    if (outcome == kTooLarge)
        result.message = "the output would exceed " + LimitText(most) + "; no file written";
    if (outcome == kNoMemory) result.message = kNoMemoryText;
    EmptyBankStore(cs);
    return outcome;
}

// Lists the work file data[0..size), named `name`, as text (json 0) or as
// one line of JSON, as `vok --dump` does, keeping its first `most` bytes (0:
// all of it); vok_listing_size() is the size of the whole listing. The
// message is what the command line shows for the file, one line for each
// place where the passes stopped at damage, or "".
EMSCRIPTEN_KEEPALIVE int vok_dump(const uint8_t *data, size_t size, const char *name, int json,
                                  double most) {
    vok_release();
    Kept kept{&result.listing, most >= 1 && most < 0xFFFFFFFFu ? static_cast<size_t>(most) : SIZE_MAX, 0};
    int outcome = kConverted;
    try {
        // The listing goes out in pieces as it grows; only what is kept stays.
        StartedWork started;
        ConvertResult r;
        if (StartWork(cs, MemoryInput(data, size), started, r))
            r = ListStarted(cs, started, name, json != 0, TextSink{&kept, KeepPiece});
        switch (r.outcome) {
        case Outcome::Converted:
            break;
        case Outcome::Damaged:
            // As the command line says it: a line for each place where the
            // passes stopped, then the notes of the conversion.
            outcome = kDamaged;
            for (const std::string &line : ListingWarnings(r)) {
                if (!result.message.empty()) result.message += "\n";
                result.message += line;
            }
            break;
        case Outcome::NotWork:
            outcome = kNotWork;
            result.message = "not a work file (" + r.notWork + ")";
            break;
        default:  // never in memory
            outcome = kNoMemory;
            break;
        }
    } catch (const std::bad_alloc &) {
        outcome = kNoMemory;
    } catch (const std::length_error &) {
        outcome = kNoMemory;
    }
    result.listingSize = kept.size;
    if (outcome == kNoMemory || kept.failed) {
        outcome = kNoMemory;
        std::string().swap(result.listing);
        result.listingSize = 0;
        result.message = kNoMemoryText;
    }
    EmptyBankStore(cs);
    return outcome;
}

EMSCRIPTEN_KEEPALIVE double vok_listing_size() { return static_cast<double>(result.listingSize); }

}  // extern "C"
