// Names: how a command-line argument finds its work files, how each work
// file gets the name of its output, and what the run took and wrote.
//
// An argument that names a regular file exactly as typed is that file, and
// needs no directory listing. For any other, the directory part (up to its
// last directory separator) is used as typed and the file-name part is
// matched against the entries of that directory without regard to case as
// the system folds it (Os::foldCase), '*' standing for any run of characters
// and '?' for one; the directory is listed once per run, however many
// arguments it serves. A
// file-name part without a '.' looks for ".wrk" files; one that ends in a
// lone '.' looks for names without an extension.
//
// A run converts each output path once: the outputs it reached are kept by
// their directory (its identity, shared by every spelling of it) and their
// entry, with the work file each was reached from, never by the identity
// of the output file, which another program may delete and the system give
// to a new file while the run lasts. Per output the run keeps its record
// (40 bytes), a slot of a hash table (8 to 16 bytes, 24 while it grows) and the bytes of the
// two names; a listing keeps 12 bytes per entry beside its name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os.h"

// ---------------------------------------------------------------- the run's names

// The flags of a kept name. kFoldedApart: its case folded (foldCase) is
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
    // Keeps `name`, whose case folded is `folded`.
    const char *Keep(std::string_view name, const std::string &folded, char flags = 0) {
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

// A kept name with its case folded.
inline const char *Folded(const char *name) {
    return (name[-1] & kFoldedApart) ? name + std::strlen(name) + 1 : name;
}

// The entries of one directory, read once per run: a batch of thousands of
// arguments in one directory must not read it thousands of times.
struct DirectoryEntries {
    NameStore store;
    std::vector<const char *> sorted;  // every name, in ascending byte order
    std::vector<uint32_t> folded;      // places in `sorted`, in the byte order of the names
                                       // folded (those folded alike in byte order)
    int error = 0;  // the error code when the directory cannot be read or searched

    bool Holds(const char *name) const {
        return std::binary_search(sorted.begin(), sorted.end(), name,
                                  [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    }
    // The names that fold as `key` (a name with its case folded) does, in
    // byte order.
    std::vector<const char *> AnyCase(const std::string &key) const {
        struct Before {
            const std::vector<const char *> &names;
            bool operator()(uint32_t a, const char *b) const {
                return std::strcmp(Folded(names[a]), b) < 0;
            }
            bool operator()(const char *a, uint32_t b) const {
                return std::strcmp(a, Folded(names[b])) < 0;
            }
        };
        auto range = std::equal_range(folded.begin(), folded.end(), key.c_str(), Before{sorted});
        std::vector<const char *> same;
        for (auto i = range.first; i != range.second; ++i) same.push_back(sorted[*i]);
        return same;
    }
};

// A directory the run met: one record for every spelling of it, found by
// its identity, and its entries once a pattern or a name in another case
// needs them. A directory that cannot be searched has no identity to share
// and a record for each spelling.
struct Directory {
    std::unique_ptr<DirectoryEntries> entries;
};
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

// What a run keeps of names: the directories it met, with their entries
// once read, and the outputs it reached. No container here takes memory
// before it is used: a run that has too little to start with must still be
// able to say so.
struct Names {
    const Os *os;
    std::vector<Directory> directories;
    std::map<FileId, uint32_t> byIdentity;
    std::unordered_map<std::string, uint32_t> bySpelling;
    NameStore takenNames;
    RecordStore records;
    // Open addressing over the records by directory and folded name: a
    // record's number plus one, 0 for an empty slot; never more than half
    // full.
    std::vector<uint32_t> slots;
    // Called, when files are converted several at a time, before the run
    // looks at what may be an output of a file before: a directory listed
    // for the first time, a name that is not a regular file. The outputs of
    // the files before are to be in place by then, as they are when one
    // file is converted after the other.
    void (*beforeListing)(void *context) = nullptr;
    void *listingContext = nullptr;
};


struct NamePattern {
    std::string dir;      // directory part as typed, ending in a separator, or empty
    std::string pattern;  // file-name pattern
    bool noDot;           // wildcards do not match '.'
};

NamePattern SplitArgument(const Os &os, const std::string &arg);

// Regular files (or links to them) of the pattern's directory that match,
// never names beginning with '.', in ascending byte order; each points into
// the directory's listing, which lasts as long as the run. `error` gets the
// error code of a directory that cannot be read or searched, or 0.
std::vector<const char *> FindMatches(Names &n, const NamePattern &p, int &error);

enum class Exactness {
    Pattern,      // no entry of that name: the argument is a pattern
    Exact,        // a regular file (or a link to one) of that name
    Unreachable,  // an entry of that name whose file cannot be reached: a
                  // symbolic link that loops, say; `error` tells why
};
// Whether the argument, exactly as typed, names a regular file (or a link
// to one), without listing its directory; if so, `dir` and `entry` get its
// directory part (as typed, ending in a separator, or empty) and its name
// as the directory spells it. Such an argument is that file alone, whatever
// wildcards or case it holds.
Exactness ExactEntry(Names &n, const std::string &arg, std::string &dir, std::string &entry,
                     int &error);

// The name without its last extension.
std::string BaseName(const std::string &name);
// The work file for a match in `dir`: the match itself when its extension
// is ".wrk" in any case, else the entry base + ".wrk", the exact case
// first, then in any case (which lists the directory). Empty when there is
// none.
std::string FindWorkFile(Names &n, const std::string &dir, const std::string &match);

// Where an output goes: its directory's record and its entry there.
struct OutputPlace {
    uint32_t dir = 0;
    std::string entry;
    bool knownNew = false;  // the directory holds no such name in any case
};
// The output place for `base` in `dir`. For a match of a pattern, an
// existing entry base + ".mid" in any case (the exact case first, then the
// first in byte order), else base + ".mid", known to be new when the
// listing holds that name in no case and the run wrote none. For a name
// taken as typed (`exact`), base + ".mid" as it stands, without a listing
// (where the system ignores case, in the spelling of an output the run
// wrote in another case).
OutputPlace OutputFor(Names &n, const std::string &dir, const std::string &base, bool exact);

// What the run did at an output place: the work file it was reached from
// (its identity and its name as shown), and whether an output was written
// there.
struct Taken {
    FileId work;
    const char *workName;
    bool written;
};
// Whether the run has reached the place; if so, `taken` gets its record.
bool TakenAt(Names &n, const OutputPlace &place, Taken &taken);
// Notes that the work file `work`, named `workName`, reached the place and,
// when `written`, wrote its output there; a later note replaces it.
void NoteTaken(Names &n, const OutputPlace &place, const FileId &work, const std::string &workName,
               bool written);
