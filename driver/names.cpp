#include "names.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace {

// ---------------------------------------------------------------- names kept for the run

// Whether the directory says that a listed name is a regular file (other
// entries, links among them, are looked at one by one).
bool ListedRegular(const char *name) { return (name[-1] & kRegularEntry) != 0; }

// ---------------------------------------------------------------- directories

std::string Fold(const Names &n, const std::string &name) {
    return n.os->foldCase(n.os->context, name);
}

uint32_t DirectoryOf(Names &n, const std::string &dir) {
    auto spelled = n.bySpelling.find(dir);
    if (spelled != n.bySpelling.end()) return spelled->second;
    FileId id{0, 0};
    const bool known = n.os->directoryIdAt(n.os->context, dir, id);
    if (known) {
        auto same = n.byIdentity.find(id);
        if (same != n.byIdentity.end()) return n.bySpelling[dir] = same->second;
    }
    const uint32_t number = static_cast<uint32_t>(n.directories.size());
    n.directories.emplace_back();
    if (known) n.byIdentity[id] = number;
    return n.bySpelling[dir] = number;
}

// The entries of a directory as they are read, and the table that folds them.
struct Reading {
    DirectoryEntries &entries;
    const Os &os;
};

void AddEntry(void *context, const char *name, size_t length, bool regular) {
    Reading &r = *static_cast<Reading *>(context);
    const std::string_view text(name, length);
    const std::string folded = r.os.foldCase(r.os.context, std::string(text));
    r.entries.sorted.push_back(r.entries.store.Keep(text, folded, regular ? kRegularEntry : 0));
}

const DirectoryEntries &EntriesOf(Names &n, const std::string &dir) {
    const uint32_t number = DirectoryOf(n, dir);
    if (!n.directories[number].entries && n.beforeListing) n.beforeListing(n.listingContext);
    Directory &d = n.directories[number];
    if (d.entries) return *d.entries;
    d.entries.reset(new DirectoryEntries);
    DirectoryEntries &l = *d.entries;
    Reading reading{l, *n.os};
    l.error = n.os->listDirectory(n.os->context, dir, AddEntry, &reading);
    l.sorted.shrink_to_fit();
    std::sort(l.sorted.begin(), l.sorted.end(),
              [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    l.folded.resize(l.sorted.size());
    std::iota(l.folded.begin(), l.folded.end(), 0u);
    std::sort(l.folded.begin(), l.folded.end(), [&l](uint32_t a, uint32_t b) {
        const int c = std::strcmp(Folded(l.sorted[a]), Folded(l.sorted[b]));
        return c != 0 ? c < 0 : a < b;
    });
    return l;
}

// What dir + name is, following links.
PathKind KindIn(const Names &n, const std::string &dir, const char *name) {
    return n.os->kindOf(n.os->context, dir + name, nullptr);
}

bool HasWildcard(const std::string &p) { return p.find_first_of("*?") != std::string::npos; }

// The entry spelled `name` in any case: the exact spelling when it exists,
// else the first in byte order, leaving out directories.
std::string AnyCase(Names &n, const std::string &dir, const std::string &name) {
    const DirectoryEntries &l = EntriesOf(n, dir);
    const std::vector<const char *> spellings = l.AnyCase(Fold(n, name));
    auto usable = [&](const char *s) {
        PathKind kind = KindIn(n, dir, s);
        return kind != PathKind::Missing && kind != PathKind::Directory;
    };
    for (const char *s : spellings)
        if (name == s && usable(s)) return name;
    for (const char *s : spellings)
        if (usable(s)) return s;
    return std::string();
}

// ---------------------------------------------------------------- the outputs reached

size_t FoldedHash(uint32_t dir, const char *folded) {
    uint64_t h = 1469598103934665603ull ^ dir;
    for (const char *p = folded; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

void Slot(Names &n, uint32_t number) {
    const size_t mask = n.slots.size() - 1;
    size_t i = FoldedHash(n.records[number].dir, Folded(n.records[number].entry)) & mask;
    while (n.slots[i] != 0) i = (i + 1) & mask;
    n.slots[i] = number + 1;
}

// The records of `entry` in `dir` in any case; `exact` is the one spelled
// so, if any, and `first` the first of them in byte order.
void FindRecords(Names &n, uint32_t dir, const char *entry, Record *&exact, Record *&first) {
    exact = first = nullptr;
    if (n.slots.empty()) return;
    const std::string key = Fold(n, entry);
    const size_t mask = n.slots.size() - 1;
    for (size_t i = FoldedHash(dir, key.c_str()) & mask; n.slots[i] != 0; i = (i + 1) & mask) {
        Record &r = n.records[n.slots[i] - 1];
        if (r.dir != dir || std::strcmp(Folded(r.entry), key.c_str()) != 0) continue;
        if (std::strcmp(r.entry, entry) == 0) exact = &r;
        if (!first || std::strcmp(r.entry, first->entry) < 0) first = &r;
    }
}

}  // namespace

NamePattern SplitArgument(const Os &os, const std::string &arg) {
    NamePattern p;
    size_t dirLength = DirPartLength(os, arg);
    p.dir = arg.substr(0, dirLength);
    p.pattern = arg.substr(dirLength);
    p.noDot = false;
    if (p.pattern.find('.') == std::string::npos) {
        p.pattern += ".wrk";
    } else if (p.pattern.back() == '.' && p.pattern.size() > 1) {
        p.pattern.pop_back();
        p.noDot = true;
    }
    return p;
}

namespace {

// The length of the character that starts at name[n]: one byte, or a
// UTF-8 lead byte with the continuation bytes after it.
size_t CharAt(std::string_view name, size_t n) {
    size_t end = n + 1;
    if (static_cast<unsigned char>(name[n]) >= 0xC0)
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    return end - n;
}

// Whether a name matches a pattern, both with their case folded: '*'
// stands for any run of characters and '?' for one, neither for a '.' when
// `noDot` is set.
bool Matches(std::string_view pattern, std::string_view name, bool noDot) {
    // Greedy matching with one remembered star: linear in practice, and never
    // worse than pattern length times name length.
    size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?' && !(noDot && name[n] == '.')) {
            ++p;
            n += CharAt(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string::npos && !(noDot && name[starN] == '.')) {
            p = starP + 1;
            starN += CharAt(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

Exactness ExactEntry(Names &n, const std::string &arg, std::string &dir, std::string &entry,
                     int &error) {
    const Os &os = *n.os;
    error = 0;
    if (arg.empty() || IsDirSeparator(os, arg.back())) return Exactness::Pattern;
    PathKind kind = os.kindOf(os.context, arg, &error);
    // A name that leads to no regular file may lead to an output of a file
    // before, once that is in place.
    if (kind != PathKind::Regular && n.beforeListing) {
        n.beforeListing(n.listingContext);
        error = 0;
        kind = os.kindOf(os.context, arg, &error);
    }
    // A link that loops is there as typed, though it leads nowhere: that is
    // said, rather than that nothing matched.
    if (kind == PathKind::Missing && error == os.loopError && os.entryExists(os.context, arg))
        return Exactness::Unreachable;
    if (kind != PathKind::Regular) return Exactness::Pattern;
    error = 0;
    dir = arg.substr(0, DirPartLength(os, arg));
    entry = os.storedEntryName(os.context, arg);
    return Exactness::Exact;
}

std::vector<const char *> FindMatches(Names &n, const NamePattern &p, int &error) {
    const DirectoryEntries &l = EntriesOf(n, p.dir);
    error = l.error;
    std::vector<const char *> candidates;
    if (HasWildcard(p.pattern)) {
        const std::string pattern = Fold(n, p.pattern);
        for (const char *name : l.sorted)
            if (Matches(pattern, Folded(name), p.noDot)) candidates.push_back(name);
    } else {
        candidates = l.AnyCase(Fold(n, p.pattern));
    }
    // What a name that is not a regular file leads to may be an output of
    // a file before, to be in place first.
    bool settled = false;
    std::vector<const char *> matches;
    for (const char *name : candidates) {
        if (name[0] == '.') continue;
        if (!ListedRegular(name) && !settled && n.beforeListing) {
            n.beforeListing(n.listingContext);
            settled = true;
        }
        if (ListedRegular(name) || KindIn(n, p.dir, name) == PathKind::Regular) matches.push_back(name);
    }
    return matches;
}

std::string BaseName(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FindWorkFile(Names &n, const std::string &dir, const std::string &match) {
    const Os &os = *n.os;
    size_t dot = match.rfind('.');
    if (dot != std::string::npos && Fold(n, match.substr(dot)) == Fold(n, ".wrk")) return match;
    // The exact spelling needs no listing.
    const std::string want = BaseName(match) + ".wrk";
    if (os.kindOf(os.context, dir + want, nullptr) == PathKind::Regular)
        return os.storedEntryName(os.context, dir + want);
    return AnyCase(n, dir, want);
}

OutputPlace OutputFor(Names &n, const std::string &dir, const std::string &base, bool exact) {
    OutputPlace place;
    place.dir = DirectoryOf(n, dir);
    place.entry = base + ".mid";
    Record *same = nullptr, *first = nullptr;
    FindRecords(n, place.dir, place.entry.c_str(), same, first);
    if (exact) {
        // Where the system ignores case, an output written in another case
        // is that file.
        if (!same && first && n.os->namesIgnoreCase) place.entry = first->entry;
        return place;
    }
    // A name the directory does not hold in any case, nor the run wrote, is
    // a new file: nothing to look at.
    const DirectoryEntries &l = EntriesOf(n, dir);
    const std::vector<const char *> listed = l.AnyCase(Fold(n, place.entry));
    if (listed.empty() && !first) {
        place.knownNew = true;
        return place;
    }
    // The exact spelling when the directory holds it; where the system
    // ignores case, an existing output in another case is found below and
    // keeps its spelling.
    if (same ||
        (l.Holds(place.entry.c_str()) && KindIn(n, dir, place.entry.c_str()) != PathKind::Missing))
        return place;
    std::string existing = listed.empty() ? std::string() : AnyCase(n, dir, place.entry);
    if (existing.empty() && first) existing = first->entry;
    if (!existing.empty()) place.entry = existing;
    return place;
}

bool TakenAt(Names &n, const OutputPlace &place, Taken &taken) {
    Record *same = nullptr, *first = nullptr;
    FindRecords(n, place.dir, place.entry.c_str(), same, first);
    if (same) taken = Taken{same->work, same->workName, same->written};
    return same != nullptr;
}

void NoteTaken(Names &n, const OutputPlace &place, const FileId &work, const std::string &workName,
               bool written) {
    Record *same = nullptr, *first = nullptr;
    FindRecords(n, place.dir, place.entry.c_str(), same, first);
    if (same) {
        if (!(same->work == work)) same->workName = n.takenNames.Keep(workName, workName);
        same->work = work;
        same->written = written;
        return;
    }
    n.records.push_back(Record{n.takenNames.Keep(place.entry, Fold(n, place.entry)),
                               n.takenNames.Keep(workName, workName), work, place.dir, written});
    const uint32_t number = static_cast<uint32_t>(n.records.size() - 1);
    if (2 * n.records.size() > n.slots.size()) {
        n.slots.assign(n.slots.empty() ? 64 : 2 * n.slots.size(), 0);
        for (uint32_t i = 0; i < n.records.size(); ++i) Slot(n, i);
    } else {
        Slot(n, number);
    }
}
