// Fuzz target for the conversion and the listing (vok --dump) of one work
// file in memory. Whatever the bytes, the conversion must end, and every
// output it completes (a clean or a damaged file) must be a valid Standard
// MIDI File. Further checks: exactly the inputs without a 112-byte header or
// with a time base outside 1..32767 are refused as no work file, by both;
// converting another file and listing this one in between does not change
// what an input gives, so that nothing of one file leaks into the next;
// reading the input through the reading window, as vok reads a file, gives
// what reading it in place gives; the listing ends, in proportion to the
// input, its text and its JSON agree, and the JSON is one line that a JSON
// parser reads; and the listing shows damage exactly where the conversion's
// passes stop.
//
// The fuzz build compiles the converter with VOK_SMALL_BUFFERS: a stage of
// a few dozen bytes in the track writer and a reading window just above the
// header record's size, so that inputs of any size reach their edges.
//
// Memory stays bounded: each input is first converted into a sink that only
// counts the bytes, which tells the output's size, and only an output of at
// most 64 MiB is made again in memory to be checked. Larger ones come only
// from banks that bank events repeat; the writer limits those to 4 GiB, and
// the tests cover them. The target uses the conversion core alone, through
// its in-memory interface.
//
// Built with clang and libFuzzer (tests/fuzz/CMakeLists.txt, VOK_FUZZ=ON),
// and with any compiler together with replay_main.cpp, which feeds it the
// files of tests/fuzz/corpus under CTest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vok/core.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

// Larger inputs add nothing that a smaller one cannot show, and only slow
// the search down.
constexpr size_t kMaxInput = 64 * 1024;
// Outputs up to this size are kept in memory and checked.
constexpr uint64_t kMaxChecked = 64 << 20;

// One converter for every conversion and listing, as in one run of vok.
ConverterPtr converter = NewConverter();
Converter &cs = *converter;

[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "convert_fuzz: %s\n", what.c_str());
    std::abort();
}

// A conversion in memory reads and writes no file.
std::string NoErrorText(int) { return std::string(); }

struct Conversion {
    Outcome result;
    std::vector<uint8_t> bytes;
};

// Keeps only the size of what is written.
int Count(void *context, uint64_t offset, const uint8_t *, size_t n) {
    uint64_t &size = *static_cast<uint64_t *>(context);
    if (offset + n > size) size = offset + n;
    return 0;
}

// Converts into the counting sink; returns the outcome and the output's size.
Outcome Measure(const uint8_t *data, size_t size, uint64_t &bytes) {
    bytes = 0;
    const ConvertRequest request{MemoryInput(data, size), OutputSink{&bytes, Count},
                                 ProgressMark{nullptr, nullptr}, kFileOutputLimit};
    return ConvertWork(cs, request).outcome;
}

Conversion Convert(const uint8_t *data, size_t size) {
    Conversion c;
    c.result = ConvertBytes(cs, data, size, c.bytes).outcome;
    return c;
}

// The input as a file that is read in pieces through the reading window,
// as vok reads a work file from disk, rather than in place.
struct Piecewise {
    const uint8_t *data;
    size_t size;
};

size_t ReadPiece(void *context, uint64_t offset, uint8_t *dst, size_t n, int *) {
    const Piecewise &p = *static_cast<const Piecewise *>(context);
    const size_t left = offset < p.size ? p.size - static_cast<size_t>(offset) : 0;
    if (n > left) n = left;
    if (n > 0) std::memcpy(dst, p.data + offset, n);
    return n;
}

Conversion ConvertThroughWindow(const uint8_t *data, size_t size) {
    Piecewise input{data, size};
    Conversion c;
    const ConvertRequest request{WorkInput{nullptr, size, &input, ReadPiece},
                                 MemorySink(c.bytes), ProgressMark{nullptr, nullptr},
                                 kFileOutputLimit};
    c.result = ConvertWork(cs, request).outcome;
    return c;
}

// A file that sets everything a conversion could carry over: track
// settings, banks, patches and offsets for the track numbers that inputs
// use most.
const std::vector<uint8_t> &Busy() {
    static const std::vector<uint8_t> bytes = [] {
        WrkBuilder w(96);
        for (int16_t t = 0; t < 4; ++t) {
            w.TrackPatch(t, 5).TrackOffset(t, t % 2 ? 30 : -30);
        }
        w.Sysex(0, 0, "a", {0xF0, 0x41, 0xF7}).Sysex(1, 0, "b", {0xF0, 0x42, 0x43, 0xF7});
        w.Tempo({{0, 12000}, {960, 6000}});
        w.Track(2, "Carried", "Over", 7, 12, -20);
        w.Events(2, {{100, 0x90, 60, 100, 50}, {120, 0xF0, 0, 0, 0}});
        w.End();
        return w.bytes;
    }();
    return bytes;
}

struct Listing {
    Outcome result;
    std::string text;
};

Listing Dump(const uint8_t *data, size_t size, bool json) {
    Listing l;
    l.result = ListBytes(cs, data, size, "input.wrk", json, l.text).outcome;
    return l;
}

Listing DumpThroughWindow(const uint8_t *data, size_t size) {
    Piecewise input{data, size};
    Listing l;
    ConvertResult r;
    if (StartWork(cs, WorkInput{nullptr, size, &input, ReadPiece}, r))
        r = ListStarted(cs, "input.wrk", false, StringSink(l.text));
    l.result = r.outcome;
    return l;
}

void CheckDump(const uint8_t *data, size_t size, bool isWork) {
    const Listing text = Dump(data, size, false);
    const Listing json = Dump(data, size, true);
    if (text.result != json.result) Fail("the text and the JSON listing disagree");
    const Listing windowed = DumpThroughWindow(data, size);
    if (windowed.result != text.result || windowed.text != text.text)
        Fail("the listing read through the window differs");
    if ((text.result == Outcome::NotWork) == isWork)
        Fail(isWork ? "a work file was not listed" : "a file that is no work file was listed");
    if (!isWork) {
        if (!text.text.empty() || !json.text.empty()) Fail("no work file, but a listing");
        return;
    }
    // Every byte of the input gives at most a few dozen bytes of listing.
    const size_t bound = 64 * size + 4096;
    if (text.text.size() > bound || json.text.size() > bound) Fail("a listing out of proportion");
    if (json.text.empty() || json.text.find('\n') != json.text.size() - 1)
        Fail("the JSON listing is not one line");
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json.text);
    } catch (const nlohmann::json::exception &e) {
        Fail(std::string("the JSON listing does not parse: ") + e.what());
    }
    if ((j["damage"].empty() && j["conversion"].empty()) != (json.result == Outcome::Converted))
        Fail("the JSON listing's damage and its result disagree");
    size_t blockLines = 0;
    for (size_t at = 0; (at = text.text.find("\nblock 0x", at)) != std::string::npos; ++at)
        ++blockLines;
    if (blockLines != j["blocks"].size()) Fail("the text and the JSON list different blocks");
    size_t last = 0;
    for (const nlohmann::json &b : j["blocks"]) {
        const size_t offset = b["offset"].get<size_t>();
        if (offset <= last) Fail("the listing's blocks do not move forward");
        last = offset;
    }
}

// The listing shows exactly the places where the passes of the conversion
// stopped, each with the words of what the output lacks from there on, and
// what else the conversion says: its mended banks.
void CheckDumpAgrees(const uint8_t *data, size_t size) {
    std::vector<uint8_t> mid;
    const ConvertResult converted = ConvertBytes(cs, data, size, mid);
    const std::vector<DamagePlace> &places = converted.places;
    const nlohmann::json j = nlohmann::json::parse(Dump(data, size, true).text);
    if (j["conversion"] != nlohmann::json(converted.mended))
        Fail("the listing and the conversion name different mended banks");
    const nlohmann::json &damage = j["damage"];
    if (damage.size() != places.size()) Fail("the listing and the conversion stop at different places");
    for (size_t i = 0; i < places.size(); ++i) {
        unsigned passes = 0;
        for (const nlohmann::json &p : damage[i]["passes"])
            for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1)
                if (p == PassName(pass)) passes |= pass;
        if (damage[i]["offset"].get<size_t>() != places[i].offset ||
            damage[i]["what"] != places[i].what || passes != places[i].passes)
            Fail("the listing and the conversion stop at different places");
        // The conversion's warning of the place is its offset, what is wrong
        // there and what the output lacks, in the listing's words.
        char offset[32];
        std::snprintf(offset, sizeof offset, "offset 0x%zx: ", places[i].offset);
        const std::string warning = offset + places[i].what + "; " +
                                    damage[i]["output"].get<std::string>();
        bool said = false;
        for (const ResultLine &line : ResultLines(converted, NoErrorText))
            said = said || line.text == warning;
        if (!said && !converted.salvage.nothing)
            Fail("the listing and the conversion word what the output lacks differently");
    }
}

bool IsWork(const uint8_t *data, size_t size) {
    if (size < 112) return false;
    const int16_t timeBase = static_cast<int16_t>(data[16] | (data[17] << 8));
    return timeBase >= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;

    uint64_t bytes;
    const Outcome measured = Measure(data, size, bytes);
    if (bytes > kMaxChecked) return 0;
    const Conversion first = Convert(data, size);
    if (first.result != measured || first.bytes.size() != bytes)
        Fail("converting into a file and into memory differ");
    if ((first.result == Outcome::NotWork) == IsWork(data, size))
        Fail(IsWork(data, size) ? "a work file was refused as none"
                                : "a file that is no work file was converted");
    if (first.result == Outcome::Converted || first.result == Outcome::Damaged) {
        const std::string fault = CheckSmf(first.bytes);
        if (!fault.empty()) Fail("invalid output: " + fault);
    }
    const Conversion windowed = ConvertThroughWindow(data, size);
    if (windowed.result != first.result || windowed.bytes != first.bytes)
        Fail("the conversion read through the window differs");

    CheckDump(data, size, IsWork(data, size));
    if (first.result == Outcome::Converted || first.result == Outcome::Damaged)
        CheckDumpAgrees(data, size);

    Convert(Busy().data(), Busy().size());
    Dump(data, size, true);
    const Conversion again = Convert(data, size);
    if (again.result != first.result || again.bytes != first.bytes)
        Fail("the output depends on the file converted before it");
    return 0;
}
