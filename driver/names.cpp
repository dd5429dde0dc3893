#include "driver/names.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "driver/platform.h"

namespace {

// The entries of one directory, read once per run: a batch of thousands of
// arguments in one directory must not read it thousands of times.
struct Listing {
    std::set<std::string> names;  // ascending byte order; a created name goes in at its place
    // The names by their case folded (FoldCase), each list in ascending byte
    // order.
    std::unordered_map<std::string, std::vector<std::string>> byFold;
    // The entries that the directory itself says are regular files; the
    // others (links, or any entry where the file system does not say) are
    // looked at one by one.
    std::unordered_set<std::string> regular;
    int error = 0;  // the error code when the directory cannot be read or searched
};

// The listings by the directory's identity, and each spelling of a
// directory that the run met, so that a file created through one spelling
// is known through every other. A directory that cannot be searched has no
// identity to share and a listing of its own.
std::map<FileId, Listing> listings;
std::map<std::string, Listing> unreachable;
std::map<std::string, Listing *> bySpelling;

void AddName(Listing &l, const std::string &name) {
    if (!l.names.insert(name).second) return;
    std::vector<std::string> &same = l.byFold[FoldCase(name)];
    same.insert(std::lower_bound(same.begin(), same.end(), name), name);
}

Listing &ListDir(const std::string &dir) {
    auto spelled = bySpelling.find(dir);
    if (spelled != bySpelling.end()) return *spelled->second;
    int error = 0;
    FileId id{0, 0};
    std::vector<DirEntry> entries = ListDirectory(dir, error, id);
    const bool shared = id.device != 0 || id.inode != 0;
    if (shared) {
        auto known = listings.find(id);
        if (known != listings.end()) return *(bySpelling[dir] = &known->second);
    }
    Listing &l = shared ? listings[id] : unreachable[dir];
    l.error = error;
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const DirEntry &e : entries) {
        names.push_back(e.name);
        if (e.regular) l.regular.insert(e.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) l.byFold[FoldCase(name)].push_back(name);
    l.names.insert(names.begin(), names.end());
    return *(bySpelling[dir] = &l);
}

// What dir + name is, following links.
PathKind KindIn(const std::string &dir, const std::string &name) { return KindOf(dir + name); }

bool HasWildcard(const std::string &p) { return p.find_first_of("*?") != std::string::npos; }

// The entry spelled `name` in any case: the exact spelling when it exists,
// else the first in byte order, leaving out directories.
std::string AnyCase(const std::string &dir, const std::string &name) {
    const Listing &l = ListDir(dir);
    auto same = l.byFold.find(FoldCase(name));
    if (same == l.byFold.end()) return std::string();
    const std::vector<std::string> &spellings = same->second;
    auto usable = [&](const std::string &s) {
        PathKind kind = KindIn(dir, s);
        return kind != PathKind::Missing && kind != PathKind::Directory;
    };
    if (std::binary_search(spellings.begin(), spellings.end(), name) && usable(name)) return name;
    for (const std::string &s : spellings)
        if (usable(s)) return s;
    return std::string();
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

// Whether a name matches a pattern, both with their case folded: '*'
// stands for any run of bytes and '?' for one, neither for a '.' when
// `noDot` is set.
bool MatchFolded(const std::string &pattern, const std::string &name, bool noDot) {
    // Greedy matching with one remembered star: linear in practice, and never
    // worse than pattern length times name length.
    size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   ((pattern[p] == '?' && !(noDot && name[n] == '.')) ||
                    pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string::npos && !(noDot && name[starN] == '.')) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool ExactEntry(const std::string &arg, std::string &dir, std::string &entry) {
    if (arg.empty() || IsDirSeparator(arg.back())) return false;
    dir = arg.substr(0, DirPartLength(arg));
    // The directory's listing, read once for all the names in it, says so
    // for most; any other entry is looked at.
    const Listing &l = ListDir(dir);
    if (!(l.error == 0 && l.regular.count(arg.substr(dir.size()))) &&
        KindOf(arg) != PathKind::Regular)
        return false;
    entry = StoredEntryName(arg);
    return true;
}

std::vector<std::string> FindMatches(const NamePattern &p, int &error) {
    const Listing &l = ListDir(p.dir);
    error = l.error;
    std::vector<std::string> candidates;
    const std::string pattern = FoldCase(p.pattern);
    if (HasWildcard(pattern)) {
        for (const auto &same : l.byFold)
            if (MatchFolded(pattern, same.first, p.noDot))
                candidates.insert(candidates.end(), same.second.begin(), same.second.end());
        std::sort(candidates.begin(), candidates.end());
    } else {
        auto same = l.byFold.find(pattern);
        if (same != l.byFold.end()) candidates = same->second;
    }
    std::vector<std::string> matches;
    for (const std::string &name : candidates)
        if (name[0] != '.' && (l.regular.count(name) || KindIn(p.dir, name) == PathKind::Regular))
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
    return AnyCase(dir, BaseName(match) + ".wrk");
}

std::string OutputEntry(const std::string &dir, const std::string &base, bool &isNew) {
    std::string want = base + ".mid";
    // A name the listing does not hold in any case is a new file: nothing
    // to look at.
    const Listing &l = ListDir(dir);
    isNew = l.byFold.count(FoldCase(want)) == 0;
    if (isNew) return want;
    // The exact spelling when the directory holds it; where the system
    // ignores case, an existing output in another case is found below and
    // keeps its spelling.
    if (l.names.count(want) && KindIn(dir, want) != PathKind::Missing) return want;
    std::string existing = AnyCase(dir, want);
    return existing.empty() ? want : existing;
}

void NoteCreated(const std::string &dir, const std::string &name) {
    auto found = bySpelling.find(dir);
    if (found != bySpelling.end()) AddName(*found->second, name);
}
