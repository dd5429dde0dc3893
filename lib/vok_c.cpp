// The C interface of include/vok/vok.h over the conversion core's one
// public header, include/vok/core.h, as the program and the web page are.
// It keeps the core's records behind the interface's handles and gives a
// result's lines as ResultLines words them; it converts nothing itself.
#include "vok/vok.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vok/core.h"

// The header's version is the project's.
constexpr bool SameText(const char *a, const char *b) {
    return *a == *b && (*a == '\0' || SameText(a + 1, b + 1));
}
static_assert(SameText(VOK_VERSION_TEXT, VOK_VERSION), "include/vok/vok.h names another version");

struct vok_converter {
    ConverterPtr converter = NewConverter();
};

struct vok_result {
    int outcome = VOK_CONVERTED;
    int exitStatus = 0;
    uint8_t *midi = nullptr;  // the MIDI file, malloc'd: it grows by realloc
    size_t midiSize = 0;
    std::string listing;
    bool listed = false;  // `listing` is the output
    std::vector<std::string> lines;
    size_t mended = 0;
};

namespace {

const char kNoMemoryText[] = "Memory allocation error.....";

// The result of a call that ran out of memory: no output, one line, and
// nothing to allocate on the way.
void NoMemory(vok_result &r) {
    std::free(r.midi);
    r.midi = nullptr;
    r.midiSize = 0;
    std::string().swap(r.listing);
    r.listed = false;
    std::vector<std::string>().swap(r.lines);
    r.mended = 0;
    r.outcome = VOK_NO_MEMORY;
    r.exitStatus = 1;
}

// The output in memory: one block that grows by realloc, which moves large
// blocks by remapping their pages, so that an output refused at its limit
// takes no more memory than the limit.
struct Growing {
    uint8_t *bytes = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

int WriteGrowing(void *context, uint64_t offset, const uint8_t *bytes, size_t n) {
    Growing &g = *static_cast<Growing *>(context);
    const uint64_t end = offset + n;
    if (end > SIZE_MAX) return ENOMEM;
    if (end > g.capacity) {
        size_t want = g.capacity < 4096 ? 4096 : g.capacity + g.capacity / 2;
        if (want < end) want = static_cast<size_t>(end);
        void *grown = std::realloc(g.bytes, want);
        if (!grown) return ENOMEM;
        g.bytes = static_cast<uint8_t *>(grown);
        g.capacity = want;
    }
    std::memcpy(g.bytes + offset, bytes, n);
    if (end > g.size) g.size = static_cast<size_t>(end);
    return 0;
}

// A conversion in memory reads and writes no file: its error codes are
// never worded.
std::string NoErrorText(int) { return std::string(); }

// The texts of the lines of `r` about `about`, or of all of them.
void AddLines(vok_result &out, const ConvertResult &r, bool onlyWork) {
    for (ResultLine &line : ResultLines(r, NoErrorText))
        if (!onlyWork || line.about == LineAbout::Work) out.lines.push_back(std::move(line.text));
}

// The outcome, exit status and lines of a conversion, as the program gives
// them: the sysex banks lost on the way, then what became of the file. In
// memory a write fails only for want of memory, and a read never.
void WordConversion(vok_result &out, const ConvertResult &r) {
    switch (r.outcome) {
    case Outcome::Converted:
    case Outcome::Damaged:
        out.outcome = r.outcome == Outcome::Converted ? VOK_CONVERTED : VOK_DAMAGED;
        out.exitStatus = r.outcome == Outcome::Converted ? 0 : 2;
        out.mended = r.mended.size();
        break;
    case Outcome::NotWork:
        out.outcome = VOK_NOT_WORK;
        out.exitStatus = 2;
        break;
    case Outcome::TooLarge:
        out.outcome = VOK_TOO_LARGE;
        out.exitStatus = 2;
        break;
    case Outcome::OutOfMemory:
    case Outcome::WriteFailed:
    case Outcome::Unreadable:
        NoMemory(out);
        return;
    }
    AddLines(out, r, false);
}

// The outcome, exit status and lines of a listing, as the program gives
// them: a listing without damage says nothing, any other the lines about
// the work file.
void WordListing(vok_result &out, const ConvertResult &r) {
    switch (r.outcome) {
    case Outcome::Converted:
        out.listed = true;
        return;
    case Outcome::Damaged:
        out.listed = true;
        out.outcome = VOK_DAMAGED;
        out.exitStatus = 2;
        break;
    case Outcome::NotWork:
        out.outcome = VOK_NOT_WORK;
        out.exitStatus = 2;
        break;
    default:
        NoMemory(out);
        return;
    }
    AddLines(out, r, true);
}

// The options of a call, or false when they are of a size this library
// does not know.
bool TakeOptions(const vok_options *given, vok_options &options) {
    options = vok_options VOK_OPTIONS_INIT;
    if (!given) return true;
    // The first version's record is the only one there is so far.
    if (given->size != sizeof(vok_options)) return false;
    options = *given;
    return true;
}

// A new converter, or null when memory ran out.
vok_converter *NewVokConverter() {
    try {
        return new vok_converter;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The record the call works with: `given`, or one of its own in `own`.
vok_converter *ConverterFor(vok_converter *given, vok_converter *&own) {
    if (given) return given;
    own = NewVokConverter();
    return own;
}

// Starts a call: checks its arguments and makes its result. VOK_OK, or why not.
int Start(const void *data, size_t size, const vok_options *given, vok_result **result,
          vok_options &options) {
    if (!result) return VOK_ERROR_ARGUMENT;
    *result = nullptr;
    if ((!data && size != 0) || !TakeOptions(given, options)) return VOK_ERROR_ARGUMENT;
    *result = new (std::nothrow) vok_result;
    return *result ? VOK_OK : VOK_ERROR_NO_MEMORY;
}

}  // namespace

extern "C" {

int vok_converter_new(vok_converter **converter) {
    if (!converter) return VOK_ERROR_ARGUMENT;
    *converter = NewVokConverter();
    return *converter ? VOK_OK : VOK_ERROR_NO_MEMORY;
}

void vok_converter_free(vok_converter *converter) { delete converter; }

int vok_convert(vok_converter *converter, const void *data, size_t size,
                const vok_options *given, vok_result **result) {
    vok_options options;
    const int started = Start(data, size, given, result, options);
    if (started != VOK_OK) return started;
    vok_result &out = **result;
    const uint64_t limit = options.output_limit == 0 || options.output_limit > kFileOutputLimit
                               ? kFileOutputLimit
                               : options.output_limit;
    vok_converter *own = nullptr;
    vok_converter *c = ConverterFor(converter, own);
    Growing growing;
    try {
        if (!c) throw std::bad_alloc();
        const ConvertResult r =
            ConvertWork(*c->converter, ConvertRequest{MemoryInput(static_cast<const uint8_t *>(data), size),
                                              OutputSink{&growing, WriteGrowing},
                                              ProgressMark{nullptr, nullptr}, limit});
        WordConversion(out, r);
    } catch (const std::bad_alloc &) {
        NoMemory(out);
    } catch (const std::length_error &) {
        NoMemory(out);
    }
    if (out.outcome == VOK_CONVERTED || out.outcome == VOK_DAMAGED) {
        out.midi = growing.bytes;
        out.midiSize = growing.size;
    } else {
        std::free(growing.bytes);
    }
    delete own;
    return VOK_OK;
}

int vok_dump(vok_converter *converter, const void *data, size_t size, const vok_options *given,
             vok_result **result) {
    vok_options options;
    const int started = Start(data, size, given, result, options);
    if (started != VOK_OK) return started;
    vok_result &out = **result;
    vok_converter *own = nullptr;
    vok_converter *c = ConverterFor(converter, own);
    try {
        if (!c) throw std::bad_alloc();
        const ConvertResult r = ListBytes(*c->converter, static_cast<const uint8_t *>(data), size,
                                          options.name ? options.name : "", options.json != 0,
                                          out.listing);
        WordListing(out, r);
    } catch (const std::bad_alloc &) {
        NoMemory(out);
    } catch (const std::length_error &) {
        NoMemory(out);
    }
    if (!out.listed) std::string().swap(out.listing);
    delete own;
    return VOK_OK;
}

int vok_result_outcome(const vok_result *result) {
    return result ? result->outcome : VOK_ERROR_ARGUMENT;
}

int vok_result_exit_status(const vok_result *result) { return result ? result->exitStatus : 1; }

const uint8_t *vok_result_output(const vok_result *result, size_t *size) {
    const uint8_t *bytes = nullptr;
    size_t n = 0;
    if (result && result->listed) {
        bytes = reinterpret_cast<const uint8_t *>(result->listing.c_str());
        n = result->listing.size();
    } else if (result && result->midi) {
        bytes = result->midi;
        n = result->midiSize;
    }
    if (size) *size = n;
    return bytes;
}

size_t vok_result_line_count(const vok_result *result) {
    if (!result) return 0;
    // Memory ran out: the one line needs none.
    if (result->outcome == VOK_NO_MEMORY) return 1;
    return result->lines.size();
}

const char *vok_result_line(const vok_result *result, size_t i) {
    if (i >= vok_result_line_count(result)) return nullptr;
    if (result->outcome == VOK_NO_MEMORY) return kNoMemoryText;
    return result->lines[i].c_str();
}

size_t vok_result_mended_count(const vok_result *result) { return result ? result->mended : 0; }

void vok_result_free(vok_result *result) {
    if (!result) return;
    std::free(result->midi);
    delete result;
}

const char *vok_outcome_name(int outcome) {
    static const char *const kNames[] = {"converted", "damaged", "not-work", "too-large",
                                         "no-memory"};
    return outcome >= 0 && outcome <= VOK_NO_MEMORY ? kNames[outcome] : nullptr;
}

const char *vok_version(void) { return VOK_VERSION; }

}  // extern "C"
