#include "driver/names.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "driver/platform.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string s) {
    for (char &c : s) c = Lower(c);
    return s;
}

// The entries of one directory, read once per run: a batch of thousands of
// arguments in one directory must not read it thousands of times.
struct Listing {
    std::vector<std::string> names;  // ascending byte order
    std::unordered_map<std::string, std::vector<std::string>> byLower;
    int error = 0;  // the error code when the directory cannot be read or searched
};

std::map<std::string, Listing> listings;

void AddName(Listing &l, const std::string &name) {
    auto at = std::lower_bound(l.names.begin(), l.names.end(), name);
    if (at != l.names.end() && *at == name) return;
    l.names.insert(at, name);
    std::vector<std::string> &same = l.byLower[LowerAscii(name)];
    same.insert(std::lower_bound(same.begin(), same.end(), name), name);
}

const Listing &ListDir(const std::string &dir) {
    auto found = listings.find(dir);
    if (found != listings.end()) return found->second;
    Listing &l = listings[dir];
    l.names = ListDirectory(dir, l.error);
    std::sort(l.names.begin(), l.names.end());
    for (const std::string &name : l.names) l.byLower[LowerAscii(name)].push_back(name);
    return l;
}

// What dir + name is, following links.
PathKind KindIn(const std::string &dir, const std::string &name) { return KindOf(dir + name); }

bool HasWildcard(const std::string &p) { return p.find_first_of("*?") != std::string::npos; }

// The entry spelled `name` in any case: the exact spelling when it exists,
// else the first in byte order, leaving out directories.
std::string AnyCase(const std::string &dir, const std::string &name) {
    const Listing &l = ListDir(dir);
    auto same = l.byLower.find(LowerAscii(name));
    if (same == l.byLower.end()) return std::string();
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

bool MatchName(const std::string &pattern, const std::string &name, bool noDot) {
    // Greedy matching with one remembered star: linear in practice, and never
    // worse than pattern length times name length.
    size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   ((pattern[p] == '?' && !(noDot && name[n] == '.')) ||
                    Lower(pattern[p]) == Lower(name[n]))) {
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

bool ExactEntry(const std::string &arg, std::string &dir, std::string &entry) {
    if (arg.empty() || IsDirSeparator(arg.back()) || KindOf(arg) != PathKind::Regular)
        return false;
    dir = arg.substr(0, DirPartLength(arg));
    entry = StoredEntryName(arg);
    return true;
}

std::vector<std::string> FindMatches(const NamePattern &p, int &error) {
    const Listing &l = ListDir(p.dir);
    error = l.error;
    std::vector<std::string> candidates;
    if (HasWildcard(p.pattern)) {
        for (const std::string &name : l.names)
            if (MatchName(p.pattern, name, p.noDot)) candidates.push_back(name);
    } else {
        auto same = l.byLower.find(LowerAscii(p.pattern));
        if (same != l.byLower.end()) candidates = same->second;
    }
    std::vector<std::string> matches;
    for (const std::string &name : candidates)
        if (name[0] != '.' && KindIn(p.dir, name) == PathKind::Regular) matches.push_back(name);
    return matches;
}

std::string BaseName(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FindWorkFile(const std::string &dir, const std::string &match) {
    size_t dot = match.rfind('.');
    if (dot != std::string::npos && LowerAscii(match.substr(dot)) == ".wrk") return match;
    return AnyCase(dir, BaseName(match) + ".wrk");
}

std::string OutputEntry(const std::string &dir, const std::string &base) {
    std::string want = base + ".mid";
    // The exact spelling when the directory holds it; where the system
    // ignores case, an existing output in another case is found below and
    // keeps its spelling.
    const Listing &l = ListDir(dir);
    if (KindIn(dir, want) != PathKind::Missing &&
        std::binary_search(l.names.begin(), l.names.end(), want))
        return want;
    std::string existing = AnyCase(dir, want);
    return existing.empty() ? want : existing;
}

void NoteCreated(const std::string &dir, const std::string &name) {
    auto found = listings.find(dir);
    if (found != listings.end()) AddName(found->second, name);
}
