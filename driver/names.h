// Names: how a command-line argument finds its work files, how each work
// file gets the name of its output, and what the run took and wrote.
//
// An argument that names a regular file exactly as typed is that file, and
// needs no directory listing. For any other, the directory part (up to its
// last directory separator) is used as typed and the file-name part is
// matched against the entries of that directory without regard to case as
// the platform folds it (FoldCase), '*' standing for any run of characters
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

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

struct NamePattern {
    std::string dir;      // directory part as typed, ending in a separator, or empty
    std::string pattern;  // file-name pattern
    bool noDot;           // wildcards do not match '.'
};

NamePattern SplitArgument(const std::string &arg);

// Regular files (or links to them) of the pattern's directory that match,
// never names beginning with '.', in ascending byte order; each points into
// the directory's listing, which lasts as long as the run. `error` gets the
// error code of a directory that cannot be read or searched, or 0.
std::vector<const char *> FindMatches(const NamePattern &p, int &error);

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
Exactness ExactEntry(const std::string &arg, std::string &dir, std::string &entry, int &error);

// The name without its last extension.
std::string BaseName(const std::string &name);
// The work file for a match in `dir`: the match itself when its extension
// is ".wrk" in any case, else the entry base + ".wrk", the exact case
// first, then in any case (which lists the directory). Empty when there is
// none.
std::string FindWorkFile(const std::string &dir, const std::string &match);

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
OutputPlace OutputFor(const std::string &dir, const std::string &base, bool exact);

// What the run did at an output place: the work file it was reached from
// (its identity and its name as shown), and whether an output was written
// there.
struct Taken {
    FileId work;
    const char *workName;
    bool written;
};
// Whether the run has reached the place; if so, `taken` gets its record.
bool TakenAt(const OutputPlace &place, Taken &taken);
// Notes that the work file `work`, named `workName`, reached the place and,
// when `written`, wrote its output there; a later note replaces it.
void NoteTaken(const OutputPlace &place, const FileId &work, const std::string &workName,
               bool written);
