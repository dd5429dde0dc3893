// What a result tells the user, in the words of the program, the web page
// and the library alike: every line that a caller prints comes from here or
// from the places' own words (wrk/stops.cpp).
#include "core/result_lines.h"

#include <cstdio>

#include "core/convert.h"
#include "text/format.h"
#include "wrk/stops.h"

namespace {

void AddCount(std::string &text, uint32_t n, const char *one, const char *many) {
    if (n == 0) return;
    char part[96];
    std::snprintf(part, sizeof part, "%s%u %s", text.empty() ? "" : ", ", n, n == 1 ? one : many);
    text += part;
}

void Add(std::vector<ResultLine> &lines, LineAbout about, const std::string &text) {
    lines.push_back(ResultLine{about, text});
}

// The places of damage and the notes of a converted or listed file.
void DamageLines(const ConvertResult &r, std::vector<ResultLine> &lines) {
    // A conversion that kept nothing says so once; a listing shows each place.
    if (r.salvage.nothing && !r.listing) {
        Add(lines, LineAbout::Work, kNoBlockWords);
    } else {
        for (const DamagePlace &d : r.places) Add(lines, LineAbout::Work, PlaceWarning(d, r.salvage));
    }
    for (const std::string &m : r.mended) Add(lines, LineAbout::Work, m);
    if (r.overLimit) Add(lines, LineAbout::Work, kTooLargeWords);
}

}  // namespace

std::string MendedWords(uint8_t bank, const SyxMending &m) {
    std::string text;
    AddCount(text, m.highBytes, "byte above 7F inside a message lost bit 7",
             "bytes above 7F inside messages lost bit 7");
    AddCount(text, m.strayF7, "F7 that ends no message left out",
             "F7 bytes that end no message left out");
    AddCount(text, m.withoutF0, "message without its F0 left out",
             "messages without their F0 left out");
    return "sysex bank " + std::to_string(bank) + " mended: " + text;
}

std::string LimitText(uint64_t limit) {
    if (limit >= kFileOutputLimit) return "4 GiB";
    if (limit % (1u << 30) == 0) return Format("%u GiB", static_cast<unsigned>(limit >> 30));
    if (limit % (1u << 20) == 0) return Format("%u MiB", static_cast<unsigned>(limit >> 20));
    if (limit % (1u << 10) == 0) return Format("%u KiB", static_cast<unsigned>(limit >> 10));
    return Format("%llu bytes", static_cast<unsigned long long>(limit));
}

std::vector<ResultLine> ResultLines(const ConvertResult &r, std::string (*errorText)(int)) {
    std::vector<ResultLine> lines;
    for (uint32_t i = 0; i < r.banksLost; ++i) Add(lines, LineAbout::Aside, "Memory allocation error..");
    switch (r.outcome) {
    case Outcome::Converted:
    case Outcome::Damaged:
        DamageLines(r, lines);
        break;
    case Outcome::NotWork:
        Add(lines, LineAbout::Work, "not a work file (" + r.notWork + ")");
        break;
    case Outcome::TooLarge:
        Add(lines, LineAbout::Work,
            "the output would exceed " + LimitText(r.outputLimit) + "; no file written");
        break;
    case Outcome::OutOfMemory:
        Add(lines, LineAbout::Fixed, "Memory allocation error.....");
        break;
    case Outcome::Unreadable:
        Add(lines, LineAbout::Work, "cannot read: " + errorText(r.readError));
        break;
    case Outcome::WriteFailed:
        Add(lines, LineAbout::Output, "cannot write: " + errorText(r.writeError));
        break;
    }
    return lines;
}
