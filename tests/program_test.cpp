// The program run in the test's own process on files in memory
// (tests/support/memory_os.h), with the rules of each system: how names
// find their files, the batch of a run, the temporary files of the
// outputs, and the messages, word for word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_os.h"
#include "program.h"
#include "run.h"
#include "vok/core.h"
#include "wrk_builder.h"

namespace {

std::vector<uint8_t> Song(int16_t notes = 1) {
    WrkBuilder w(480);
    w.Tempo({{0, 12000}});
    w.Track(0, "Piano", "", 0);
    std::vector<WrkEv> events;
    for (int16_t i = 0; i < notes; ++i) events.push_back({uint32_t(i * 120), 0x90, 60, 100, 60});
    w.Events(0, events);
    w.End();
    return w.bytes;
}

std::vector<uint8_t> Converted(const std::vector<uint8_t> &song) {
    ConverterPtr c = NewConverter();
    std::vector<uint8_t> mid;
    ConvertBytes(*c, song.data(), song.size(), mid);
    return mid;
}

struct InProcess {
    int status;
    std::string out, err;
};

InProcess RunOn(MemoryOs &m, std::vector<std::string> args) {
    m.out.clear();
    m.err.clear();
    args.insert(args.begin(), "vok");
    Run run(m.os());
    const int status = RunProgram(run, args);
    return InProcess{status, m.out, m.err};
}

// The lines of standard output before the closing banner.
std::string Lines(const InProcess &r) {
    const size_t banner = r.out.rfind("vok ");
    return banner == std::string::npos ? r.out : r.out.substr(0, banner);
}

class ProgramTest : public ::testing::TestWithParam<SystemRules> {
protected:
    bool Windows() const { return GetParam() == SystemRules::Windows; }
    // A path of the test's system: '/' becomes '\' under Windows rules.
    std::string P(std::string path) const {
        if (Windows())
            for (char &c : path)
                if (c == '/') c = '\\';
        return path;
    }
};

TEST_P(ProgramTest, ConvertsEachMatchBesideItsWorkFile) {
    MemoryOs m(GetParam());
    m.WriteFile("music/ballad.wrk", Song(3));
    m.WriteFile("music/Waltz.WRK", Song(2));
    m.WriteFile("music/notes.txt", {1, 2, 3});
    const InProcess r = RunOn(m, {P("music/*")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r), P("Reading - music/Waltz.WRK ... OK !!\nWriting - music/Waltz.mid : \n\n"
                          "Reading - music/ballad.wrk ... OK !!\nWriting - music/ballad.mid : \n\n") +
                            "File convert completed..\n");
    std::vector<uint8_t> mid;
    ASSERT_TRUE(m.ReadFile("music/ballad.mid", mid));
    EXPECT_EQ(mid, Converted(Song(3)));
    ASSERT_TRUE(m.ReadFile("music/Waltz.mid", mid));
    EXPECT_EQ(mid, Converted(Song(2)));
    // No temporary file is left, and each output had one.
    EXPECT_EQ(m.Entries("music"),
              (std::vector<std::string>{"Waltz.WRK", "Waltz.mid", "ballad.mid", "ballad.wrk", "notes.txt"}));
    ASSERT_EQ(m.temporaries.size(), 2u);
    EXPECT_EQ(m.temporaries[0].substr(0, 17), P("music/.Waltz.mid."));
    EXPECT_EQ(m.temporaries[0].size(), 17u + 6u);
}

// A name in another case finds its file as the system would: under
// Windows rules by any spelling, under POSIX rules as a pattern in any case
// (song finds SONG.WRK); an output that a pattern's match replaces keeps
// the spelling of the file it replaces.
TEST_P(ProgramTest, NamesInAnyCase) {
    MemoryOs m(GetParam());
    m.WriteFile("SONG.WRK", Song());
    m.WriteFile("SONG.MID", {0});
    const InProcess r = RunOn(m, {"song"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r), "Reading - SONG.WRK ... OK !!\nWriting - SONG.MID : \n\nFile convert completed..\n");
    EXPECT_EQ(m.Entries(""), (std::vector<std::string>{"SONG.MID", "SONG.WRK"}));

    // Typed exactly, in another case: the file itself under Windows rules,
    // spelled as its directory spells it, and its output taken as typed
    // from that; under POSIX rules no file has that name, so it is a
    // pattern, and its match's output replaces the one in another case.
    const InProcess exact = RunOn(m, {"song.wrk"});
    EXPECT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(Lines(exact), Windows() ? "Reading - SONG.WRK ... OK !!\nWriting - SONG.mid : \n\n"
                                        "File convert completed..\n"
                                      : "Reading - SONG.WRK ... OK !!\nWriting - SONG.MID : \n\n"
                                        "File convert completed..\n");
}

// Each output path is written once a run: the same work file reaching it
// again is passed over in silence, another one is not converted, and says
// so.
TEST_P(ProgramTest, EachOutputOnceARun) {
    MemoryOs m(GetParam());
    m.WriteFile("a/song.wrk", Song(1));
    m.WriteFile("b/song.wrk", Song(2));
    m.MakeDirectory("out");
    const InProcess r = RunOn(m, {"-o", "out", P("a/song.wrk"), P("a/*.wrk"), P("b/song.wrk")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, P("vok: b/song.wrk: not converted: out/song.mid was written from a/song.wrk "
                       "earlier in this run\n"));
    std::vector<uint8_t> mid;
    ASSERT_TRUE(m.ReadFile("out/song.mid", mid));
    EXPECT_EQ(mid, Converted(Song(1)));
}

// An output whose writing fails leaves nothing of itself, and the file it
// was to replace as it was.
TEST_P(ProgramTest, AFullDiskLeavesTheOldOutput) {
    MemoryOs m(GetParam());
    m.WriteFile("song.wrk", Song(400));
    m.WriteFile("song.mid", {'o', 'l', 'd'});
    m.LimitSpace(100);
    const InProcess r = RunOn(m, {"song.wrk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Reading - song.wrk ... OK !!\nWriting - song.mid : \n");
    EXPECT_EQ(r.err, "vok: song.mid: cannot write: No space left on device\n");
    EXPECT_EQ(m.Entries(""), (std::vector<std::string>{"song.mid", "song.wrk"}));
    std::vector<uint8_t> mid;
    ASSERT_TRUE(m.ReadFile("song.mid", mid));
    EXPECT_EQ(mid, (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(m.temporaries.size(), 1u);
}

// What the run says of each file it cannot convert, word for word, and the
// exit status it ends with.
TEST_P(ProgramTest, Messages) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {"no match", {"nothing"}, 2, "vok: nothing: no matching work file\n"},
        {"no .wrk beside a name", {"notes.txt"}, 1,
         "vok: notes.wrk: No such file or directory\nWrk file open Error..\n"},
        {"not a work file", {"short.wrk"}, 2,
         "vok: short.wrk: not a work file (3 bytes, shorter than the 112-byte header)\n"},
        {"directory unreadable", {"locked/*"}, 2, "vok: locked: cannot read directory: Permission denied\n"},
        {"output may not be written", {"kept.wrk"}, 1, "vok: kept.mid: Permission denied\nMid file open Error..\n"},
        {"no output directory", {"-o", "missing", "kept.wrk"}, 1,
         "vok: output directory 'missing' does not exist\n"},
        {"work file held open", {"held.wrk"}, 2,
         "vok: held.wrk: held open by another program; not converted\n"},
        {"output held open", {"song.wrk"}, 2,
         "vok: song.mid: held open by another program; left as it was\n"},
        {"usage", {}, 1, "  Usage :  vok filename[.ext] \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryOs m(GetParam());
        m.WriteFile("notes.txt", {1});
        m.WriteFile("short.wrk", {1, 2, 3});
        m.WriteFile("locked/song.wrk", Song());
        m.MakeUnreadable("locked");
        m.WriteFile("kept.wrk", Song());
        m.WriteFile("kept.mid", {0});
        m.MakeReadOnly("kept.mid");
        m.WriteFile("held.wrk", Song());
        m.HoldOpen("held.wrk");
        m.WriteFile("song.wrk", Song());
        m.WriteFile("song.mid", {0});
        m.HoldOpen("song.mid");
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(P(a));
        const InProcess r = RunOn(m, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, P(c.err));
        // Whatever failed, no temporary file is left.
        for (const std::string &t : m.temporaries) EXPECT_FALSE(m.Exists(t)) << t;
    }
}

// A work file that another program holds open is tried again for about a
// second where that happens (Windows); where it does not, the run does not
// wait.
TEST_P(ProgramTest, AWorkFileHeldOpenIsTriedAgain) {
    MemoryOs m(GetParam());
    m.WriteFile("song.wrk", Song());
    m.HoldOpen("song.wrk", 300);
    const InProcess r = RunOn(m, {"song.wrk"});
    EXPECT_EQ(r.status, Windows() ? 0 : 2) << r.err;
    EXPECT_EQ(m.slept, Windows() ? 300u : 0u);
    EXPECT_EQ(m.Exists("song.mid"), Windows());

    MemoryOs held(GetParam());
    held.WriteFile("song.wrk", Song());
    held.HoldOpen("song.wrk");
    const InProcess r2 = RunOn(held, {"song.wrk"});
    EXPECT_EQ(r2.status, 2);
    EXPECT_EQ(r2.err, "vok: song.wrk: held open by another program; not converted\n");
    EXPECT_EQ(held.slept, Windows() ? 900u : 0u);  // ten tries, nine waits
}

TEST_P(ProgramTest, AListingOnStandardOutput) {
    MemoryOs m(GetParam());
    const std::vector<uint8_t> song = Song();
    m.WriteFile("song.wrk", song);
    const InProcess r = RunOn(m, {"--dump", "--json", "song"});
    EXPECT_EQ(r.status, 0);
    ConverterPtr c = NewConverter();
    std::string want;
    ListBytes(*c, song.data(), song.size(), "song.wrk", true, want);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(m.Entries(""), std::vector<std::string>{"song.wrk"});
}

INSTANTIATE_TEST_SUITE_P(Rules, ProgramTest,
                         ::testing::Values(SystemRules::Posix, SystemRules::Windows),
                         [](const ::testing::TestParamInfo<SystemRules> &i) {
                             return i.param == SystemRules::Posix ? "Posix" : "Windows";
                         });

}  // namespace
