// How names find their files (driver/names.h), on files in memory with the
// rules of each system: patterns in any case, names typed exactly, and the
// output each match is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_os.h"
#include "names.h"
#include "os.h"

namespace {

std::vector<std::string> Matching(Names &n, const std::string &arg) {
    int error = 0;
    const NamePattern p = SplitArgument(*n.os, arg);
    std::vector<std::string> found;
    for (const char *m : FindMatches(n, p, error)) found.push_back(m);
    EXPECT_EQ(error, 0) << arg;
    return found;
}

TEST(NamesTest, PatternsMatchInAnyCaseAsEachSystemFolds) {
    for (SystemRules rules : {SystemRules::Posix, SystemRules::Windows}) {
        SCOPED_TRACE(rules == SystemRules::Posix ? "POSIX" : "Windows");
        MemoryOs m(rules);
        for (const char *f : {"Song.WRK", "ballad.wrk", "b.wrk", ".hidden.wrk", "notes.txt", "README"})
            m.WriteFile(std::string("d/") + f, {1});
        m.MakeDirectory("d/dir.wrk");
        Names n{&m.os(), {}, {}, {}, {}, {}, {}};
        const struct {
            const char *arg;
            std::vector<std::string> want;
        } cases[] = {
            {"d/*", {"Song.WRK", "b.wrk", "ballad.wrk"}},   // ".wrk" added; no hidden file, no directory
            {"d/song", {"Song.WRK"}},
            {"d/SONG.wrk", {"Song.WRK"}},
            {"d/?.wrk", {"b.wrk"}},
            {"d/b*", {"b.wrk", "ballad.wrk"}},
            {"d/*.", {"README"}},                             // names without an extension
            {"d/*.txt", {"notes.txt"}},
            {"d/nothing", {}},
        };
        for (const auto &c : cases) EXPECT_EQ(Matching(n, c.arg), c.want) << c.arg;
    }
}

TEST(NamesTest, ANameTypedExactlyIsThatFile) {
    for (SystemRules rules : {SystemRules::Posix, SystemRules::Windows}) {
        SCOPED_TRACE(rules == SystemRules::Posix ? "POSIX" : "Windows");
        MemoryOs m(rules);
        m.WriteFile("d/Odd*Name.wrk", {1});
        Names n{&m.os(), {}, {}, {}, {}, {}, {}};
        std::string dir, entry;
        int error = 0;
        // The wildcard is a character of the name.
        EXPECT_EQ(ExactEntry(n, "d/Odd*Name.wrk", dir, entry, error), Exactness::Exact);
        EXPECT_EQ(dir, "d/");
        EXPECT_EQ(entry, "Odd*Name.wrk");
        // In another case it is that file only where names are one in any case.
        EXPECT_EQ(ExactEntry(n, "d/odd*name.wrk", dir, entry, error),
                  rules == SystemRules::Windows ? Exactness::Exact : Exactness::Pattern);
        if (rules == SystemRules::Windows) {
            EXPECT_EQ(entry, "Odd*Name.wrk");
        }
    }
}

// The output of a match replaces one in another case; the run remembers
// what it wrote, by directory and name folded.
TEST(NamesTest, OutputsAndWhatTheRunReached) {
    for (SystemRules rules : {SystemRules::Posix, SystemRules::Windows}) {
        SCOPED_TRACE(rules == SystemRules::Posix ? "POSIX" : "Windows");
        MemoryOs m(rules);
        m.WriteFile("d/song.wrk", {1});
        m.WriteFile("d/SONG.MID", {1});
        Names n{&m.os(), {}, {}, {}, {}, {}, {}};
        const OutputPlace matched = OutputFor(n, "d/", "song", false);
        EXPECT_EQ(matched.entry, "SONG.MID");
        EXPECT_FALSE(matched.knownNew);
        const OutputPlace fresh = OutputFor(n, "d/", "new", false);
        EXPECT_EQ(fresh.entry, "new.mid");
        EXPECT_TRUE(fresh.knownNew);

        Taken taken{};
        EXPECT_FALSE(TakenAt(n, matched, taken));
        NoteTaken(n, matched, FileId{1, 7}, "d/song.wrk", true);
        ASSERT_TRUE(TakenAt(n, matched, taken));
        EXPECT_EQ(taken.work, (FileId{1, 7}));
        EXPECT_STREQ(taken.workName, "d/song.wrk");
        EXPECT_TRUE(taken.written);
        // Typed exactly in another case: the output the run wrote, where
        // the system takes the two names for one.
        const OutputPlace typed = OutputFor(n, "d/", "Song", true);
        EXPECT_EQ(typed.entry, rules == SystemRules::Windows ? "SONG.MID" : "Song.mid");
    }
}

}  // namespace
