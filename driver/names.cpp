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

// The flags of a kept name. kFoldedApart: its case folded (FoldCase) is
// another text, kept right after the name's NUL; without it the name is its
// own folded form, as most names are where folding is to lower case.
constexpr char kRegularEntry = 1;
constexpr char kFoldedApart = 2;

// Names copied into blocks that never move, each ended by a NUL and led by
// one byte of flags, with the name's folded form after it where that
// differs: a run keeps thousands of names, and a string object of its own
// for each would take more than most names do.
class NameStore {
public:
    const char *Keep(std::string_view name, char flags = 0) {
        const std::string folded = FoldCase(std::string(name));
        const bool apart = folded != name;
        if (apart) flags |= kFoldedApart;
        const size_t need = name.size() + 2 + (apart ? folded.size() + 1 : 0);
        char *at;
        if (need > kBlock / 4) {
            blocks_.emplace_back(new char[need]);
            at = blocks_.back().get();
        } else {
            if (need > left_) {
                blocks_.emplace_back(new char[kBlock]);
                next_ = blocks_.back().get();
                left_ = kBlock;
            }
            at = next_;
            next_ += need;
            left_ -= need;
        }
        at[0] = flags;
        std::memcpy(at + 1, name.data(), name.size());
        at[name.size() + 1] = '\0';
        if (apart) std::memcpy(at + name.size() + 2, folded.c_str(), folded.size() + 1);
        return at + 1;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char *next_ = nullptr;
    size_t left_ = 0;
};

// Whether the directory says that a listed name is a regular file (other
// entries, links among them, are looked at one by one).
bool ListedRegular(const char *name) { return (name[-1] & kRegularEntry) != 0; }
// A kept name with its case folded.
const char *Folded(const char *name) {
    return (name[-1] & kFoldedApart) ? name + std::strlen(name) + 1 : name;
}

// ---------------------------------------------------------------- directories

// The entries of one directory, read once per run: a batch of thousands of
// arguments in one directory must not read it thousands of times.
struct Listing {
    NameStore store;
    std::vector<const char *> sorted;  // every name, in ascending byte order
    std::vector<uint32_t> folded;      // places in `sorted`, in the byte order of the names
                                       // folded (those folded alike in byte order)
    int error = 0;  // the error code when the directory cannot be read or searched

    bool Holds(const char *name) const {
        return std::binary_search(sorted.begin(), sorted.end(), name,
                                  [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    }
    // The names that fold as `name` does, in byte order.
    std::vector<const char *> AnyCase(const std::string &name) const {
        struct Before {
            const std::vector<const char *> &names;
            bool operator()(uint32_t a, const char *b) const {
                return std::strcmp(Folded(names[a]), b) < 0;
            }
            bool operator()(const char *a, uint32_t b) const {
                return std::strcmp(a, Folded(names[b])) < 0;
            }
        };
        const std::string key = FoldCase(name);
        auto range = std::equal_range(folded.begin(), folded.end(), key.c_str(), Before{sorted});
        std::vector<const char *> same;
        for (auto i = range.first; i != range.second; ++i) same.push_back(sorted[*i]);
        return same;
    }
};

// A directory the run met: one record for every spelling of it, found by
// its identity, and its listing once a pattern or a name in another case
// needs it. A directory that cannot be searched has no identity to share
// and a record for each spelling.
struct Directory {
    std::unique_ptr<Listing> listing;
};
// No container here takes memory before it is used: a run that has too
// little to start with must still be able to say so.
std::vector<Directory> directories;
std::map<FileId, uint32_t> byIdentity;
std::unordered_map<std::string, uint32_t> bySpelling;

uint32_t DirectoryOf(const std::string &dir) {
    auto spelled = bySpelling.find(dir);
    if (spelled != bySpelling.end()) return spelled->second;
    FileId id{0, 0};
    const bool known = DirectoryIdAt(dir, id);
    if (known) {
        auto same = byIdentity.find(id);
        if (same != byIdentity.end()) return bySpelling[dir] = same->second;
    }
    const uint32_t number = static_cast<uint32_t>(directories.size());
    directories.emplace_back();
    if (known) byIdentity[id] = number;
    return bySpelling[dir] = number;
}

void AddListed(void *context, const char *name, size_t length, bool regular) {
    Listing &l = *static_cast<Listing *>(context);
    l.sorted.push_back(l.store.Keep(std::string_view(name, length), regular ? kRegularEntry : 0));
}

const Listing &ListDir(const std::string &dir) {
    Directory &d = directories[DirectoryOf(dir)];
    if (d.listing) return *d.listing;
    d.listing.reset(new Listing);
    Listing &l = *d.listing;
    l.error = ListDirectory(dir, AddListed, &l);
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
PathKind KindIn(const std::string &dir, const char *name) { return KindOf(dir + name); }

bool HasWildcard(const std::string &p) { return p.find_first_of("*?") != std::string::npos; }

// The entry spelled `name` in any case: the exact spelling when it exists,
// else the first in byte order, leaving out directories.
std::string AnyCase(const std::string &dir, const std::string &name) {
    const Listing &l = ListDir(dir);
    const std::vector<const char *> spellings = l.AnyCase(name);
    auto usable = [&](const char *s) {
        PathKind kind = KindIn(dir, s);
        return kind != PathKind::Missing && kind != PathKind::Directory;
    };
    for (const char *s : spellings)
        if (name == s && usable(s)) return name;
    for (const char *s : spellings)
        if (usable(s)) return s;
    return std::string();
}

// ---------------------------------------------------------------- the outputs reached

struct Record {
    const char *entry;
    const char *workName;
    FileId work;
    uint32_t dir;
    bool written;
};
static_assert(sizeof(Record) <= 40, "a record of an output stays small");
// The records in blocks that never move.
class RecordStore {
public:
    size_t size() const { return count_; }
    Record &operator[](size_t i) { return blocks_[i / kPerBlock][i % kPerBlock]; }
    void push_back(const Record &r) {
        if (count_ % kPerBlock == 0) blocks_.emplace_back(new Record[kPerBlock]);
        (*this)[count_++] = r;
    }

private:
    static constexpr size_t kPerBlock = 1024;
    std::vector<std::unique_ptr<Record[]>> blocks_;
    size_t count_ = 0;
};

NameStore takenNames;
RecordStore records;
// Open addressing over the records by directory and folded name: a
// record's number plus one, 0 for an empty slot; never more than half full.
std::vector<uint32_t> slots;

size_t FoldedHash(uint32_t dir, const char *folded) {
    uint64_t h = 1469598103934665603ull ^ dir;
    for (const char *p = folded; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

void Slot(uint32_t number) {
    const size_t mask = slots.size() - 1;
    size_t i = FoldedHash(records[number].dir, Folded(records[number].entry)) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = number + 1;
}

// The records of `entry` in `dir` in any case; `exact` is the one spelled
// so, if any, and `first` the first of them in byte order.
void FindRecords(uint32_t dir, const char *entry, Record *&exact, Record *&first) {
    exact = first = nullptr;
    if (slots.empty()) return;
    const std::string key = FoldCase(entry);
    const size_t mask = slots.size() - 1;
    for (size_t i = FoldedHash(dir, key.c_str()) & mask; slots[i] != 0; i = (i + 1) & mask) {
        Record &r = records[slots[i] - 1];
        if (r.dir != dir || std::strcmp(Folded(r.entry), key.c_str()) != 0) continue;
        if (std::strcmp(r.entry, entry) == 0) exact = &r;
        if (!first || std::strcmp(r.entry, first->entry) < 0) first = &r;
    }
}

}  // namespace

NamePattern SplitArgument(const std::string &arg) {
    NamePattern p;
    size_t dirLength = DirPartLength(arg);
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

Exactness ExactEntry(const std::string &arg, std::string &dir, std::string &entry, int &error) {
    error = 0;
    if (arg.empty() || IsDirSeparator(arg.back())) return Exactness::Pattern;
    const PathKind kind = KindOf(arg, &error);
    // A link that loops is there as typed, though it leads nowhere: that is
    // said, rather than that nothing matched.
    if (kind == PathKind::Missing && error == LoopError() && EntryExists(arg))
        return Exactness::Unreachable;
    if (kind != PathKind::Regular) return Exactness::Pattern;
    error = 0;
    dir = arg.substr(0, DirPartLength(arg));
    entry = StoredEntryName(arg);
    return Exactness::Exact;
}

std::vector<const char *> FindMatches(const NamePattern &p, int &error) {
    const Listing &l = ListDir(p.dir);
    error = l.error;
    std::vector<const char *> candidates;
    if (HasWildcard(p.pattern)) {
        const std::string pattern = FoldCase(p.pattern);
        for (const char *name : l.sorted)
            if (Matches(pattern, Folded(name), p.noDot)) candidates.push_back(name);
    } else {
        candidates = l.AnyCase(p.pattern);
    }
    std::vector<const char *> matches;
    for (const char *name : candidates)
        if (name[0] != '.' && (ListedRegular(name) || KindIn(p.dir, name) == PathKind::Regular))
            matches.push_back(name);
    return matches;
}

std::string BaseName(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FindWorkFile(const std::string &dir, const std::string &match) {
    size_t dot = match.rfind('.');
    if (dot != std::string::npos && FoldCase(match.substr(dot)) == FoldCase(".wrk")) return match;
    // The exact spelling needs no listing.
    const std::string want = BaseName(match) + ".wrk";
    if (KindOf(dir + want) == PathKind::Regular) return StoredEntryName(dir + want);
    return AnyCase(dir, want);
}

OutputPlace OutputFor(const std::string &dir, const std::string &base, bool exact) {
    OutputPlace place;
    place.dir = DirectoryOf(dir);
    place.entry = base + ".mid";
    Record *same = nullptr, *first = nullptr;
    FindRecords(place.dir, place.entry.c_str(), same, first);
    if (exact) {
        // Where the system ignores case, an output written in another case
        // is that file.
        if (!same && first && kNamesIgnoreCase) place.entry = first->entry;
        return place;
    }
    // A name the listing does not hold in any case, nor the run wrote, is a
    // new file: nothing to look at.
    const Listing &l = ListDir(dir);
    const std::vector<const char *> listed = l.AnyCase(place.entry);
    if (listed.empty() && !first) {
        place.knownNew = true;
        return place;
    }
    // The exact spelling when the directory holds it; where the system
    // ignores case, an existing output in another case is found below and
    // keeps its spelling.
    if (same || (l.Holds(place.entry.c_str()) && KindIn(dir, place.entry.c_str()) != PathKind::Missing))
        return place;
    std::string existing = listed.empty() ? std::string() : AnyCase(dir, place.entry);
    if (existing.empty() && first) existing = first->entry;
    if (!existing.empty()) place.entry = existing;
    return place;
}

bool TakenAt(const OutputPlace &place, Taken &taken) {
    Record *same = nullptr, *first = nullptr;
    FindRecords(place.dir, place.entry.c_str(), same, first);
    if (same) taken = Taken{same->work, same->workName, same->written};
    return same != nullptr;
}

void NoteTaken(const OutputPlace &place, const FileId &work, const std::string &workName,
               bool written) {
    Record *same = nullptr, *first = nullptr;
    FindRecords(place.dir, place.entry.c_str(), same, first);
    if (same) {
        if (!(same->work == work)) same->workName = takenNames.Keep(workName);
        same->work = work;
        same->written = written;
        return;
    }
    records.push_back(Record{takenNames.Keep(place.entry), takenNames.Keep(workName), work,
                             place.dir, written});
    const uint32_t number = static_cast<uint32_t>(records.size() - 1);
    if (2 * records.size() > slots.size()) {
        slots.assign(slots.empty() ? 64 : 2 * slots.size(), 0);
        for (uint32_t i = 0; i < records.size(); ++i) Slot(i);
    } else {
        Slot(number);
    }
}
