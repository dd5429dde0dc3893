// Names: how a command-line argument finds its work files, and how each
// work file gets the name of its output.
//
// An argument that names a regular file exactly as typed is that file. For
// any other, the directory part (up to its last directory separator) is
// used as typed and the file-name part is matched against the entries of
// that directory without regard to case as the platform folds it
// (FoldCase), '*' standing for any run of characters and '?' for one. A
// file-name part without a '.' looks for ".wrk" files; one that ends in a
// lone '.' looks for names without an extension.
#pragma once

#include <string>
#include <vector>

struct NamePattern {
    std::string dir;      // directory part as typed, ending in a separator, or empty
    std::string pattern;  // file-name pattern
    bool noDot;           // wildcards do not match '.'
};

NamePattern SplitArgument(const std::string &arg);

// Regular files (or links to them) of the pattern's directory that match,
// never names beginning with '.', in ascending byte order. `error` gets the
// error code of a directory that cannot be read or searched, or 0.
std::vector<std::string> FindMatches(const NamePattern &p, int &error);
// Whether the argument, exactly as typed, names a regular file (or a link
// to one); if so, `dir` and `entry` get its directory part (as typed,
// ending in a separator, or empty) and its name as the directory spells
// it. Such an argument is that file alone, whatever wildcards or case it
// holds.
bool ExactEntry(const std::string &arg, std::string &dir, std::string &entry);

// The name without its last extension.
std::string BaseName(const std::string &name);
// The work file for a match in `dir`: the match itself when its extension
// is ".wrk" in any case, else the entry base + ".wrk" in any case (the exact
// case first). Empty when there is none.
std::string FindWorkFile(const std::string &dir, const std::string &match);
// The output entry for `base` in `dir`: an existing entry base + ".mid" in
// any case (the exact case first), else base + ".mid". `isNew` says that
// the directory holds no such entry (as listed, with the files the run
// created): the output is a new file.
std::string OutputEntry(const std::string &dir, const std::string &base, bool &isNew);
// Tells the directory cache that `name` now exists in `dir`.
void NoteCreated(const std::string &dir, const std::string &name);
