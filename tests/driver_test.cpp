// The command line and the per-file sequence, run end to end: which files an
// argument reaches, the names printed and written, the exact texts on
// standard output and standard error, the exit statuses, the output file of
// a work file without tracks, and what survives a failed conversion.
#include <cctype>
#include <set>
#include <sys/mount.h>
#include <thread>

#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

const std::string kUsage = "  Usage :  vok filename[.ext] \n";
const std::string kMark = "\xE2\x97\x8B";  // U+25CB WHITE CIRCLE

// What standard output shows for one converted file.
std::string Converted(const std::string &wrk, const std::string &mid) {
    return "Reading - " + wrk + " ... OK !!\nWriting - " + mid + " : \n\n";
}

std::string NoMatch(const std::string &arg) { return "vok: " + arg + ": no matching work file\n"; }

const std::vector<uint8_t> kSong = WrkBuilder(120).End().bytes;

bool EndsWithCi(const std::string &s, const std::string &suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

class DriverTest : public VokTest {
protected:
    // Creates `files`: a name ending in '/' is a directory, a name ending in
    // ".wrk" (any case) a work file without tracks, anything else a text file
    // that is no work file (so opening it by mistake shows).
    void Make(const std::vector<std::string> &files) const {
        for (const std::string &f : files) {
            if (f.back() == '/')
                MakeDir(f.substr(0, f.size() - 1));
            else if (EndsWithCi(f, ".wrk"))
                WriteFile(f, kSong);
            else
                WriteFile(f, Text("some text\n"));
        }
    }
};

struct ArgCase {
    const char *name;
    std::vector<std::string> files;  // as for Make
    std::string cwd;                 // relative to the test's directory
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::vector<std::string> mids;  // files that must hold the output afterwards
};

// Every case ends with exactly `files` and `mids` in the tree.
const ArgCase kArgCases[] = {
    {"name without extension, any case", {"song.wrk"}, "", {"SONG"},
     Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"output keeps the base name as on disk", {"Song.WRK"}, "", {"song"},
     Converted("Song.WRK", "Song.mid") + kDone, "", 0, {"Song.mid"}},
    {"star: every work file, in byte order", {"b.wrk", "a.wrk", "B2.wrk", "c.txt"}, "", {"*"},
     Converted("B2.wrk", "B2.mid") + Converted("a.wrk", "a.mid") + Converted("b.wrk", "b.mid") +
         kDone,
     "", 0, {"B2.mid", "a.mid", "b.mid"}},
    {"question mark, extension in any case", {"song.wrk", "SANG.WRK", "sing.txt", "sung.mid"}, "",
     {"s?ng"},
     Converted("SANG.WRK", "SANG.mid") + Converted("song.wrk", "song.mid") + kDone, "", 0,
     {"SANG.mid", "song.mid"}},
    {"directory part kept in the names", {"sub/", "sub/song.wrk"}, "", {"sub/*.wrk"},
     Converted("sub/song.wrk", "sub/song.mid") + kDone, "", 0, {"sub/song.mid"}},
    {"parent directory", {"sub/", "song.wrk"}, "sub", {"../*"},
     Converted("../song.wrk", "../song.mid") + kDone, "", 0, {"song.mid"}},
    {"a dot in the directory part", {"a.b/", "a.b/song.wrk"}, "", {"a.b/song"},
     Converted("a.b/song.wrk", "a.b/song.mid") + kDone, "", 0, {"a.b/song.mid"}},
    {"directory part matched as typed", {"sub/", "sub/song.wrk"}, "", {"SUB/song"}, kNone,
     "vok: SUB: cannot read directory: No such file or directory\n", 2, {}},
    {"lone dot: a name without extension", {"song", "song.wrk"}, "", {"SONG."},
     Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"star dot matches only names without a dot", {"a.wrk", "song", "song.wrk"}, "", {"*."},
     Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"*.txt opens the work file of the same base", {"notes.txt", "notes.wrk"}, "", {"*.txt"},
     Converted("notes.wrk", "notes.mid") + kDone, "", 0, {"notes.mid"}},
    {"work file of the same base: exact case first", {"x.txt", "X.wrk", "x.WRK", "x.wrk"}, "",
     {"x.txt"}, Converted("x.wrk", "x.mid") + kDone, "", 0, {"x.mid"}},
    {"work file of the same base: else first in byte order; output after it",
     {"x.txt", "x.WRK", "X.wrk"}, "", {"x.txt"}, Converted("X.wrk", "X.mid") + kDone, "", 0,
     {"X.mid"}},
    {"*.txt without a work file ends the run",
     {"a.txt", "a.wrk", "b.txt", "c.txt", "c.wrk"}, "", {"*.txt"},
     Converted("a.wrk", "a.mid"), "vok: b.wrk: No such file or directory\nWrk file open Error..\n",
     1, {"a.mid"}},
    {"the work file of the same base is a directory", {"x.txt", "x.wrk/"}, "", {"x.txt"}, "",
     "vok: x.wrk: Is a directory\nWrk file open Error..\n", 1, {}},
    {"pattern matching the .wrk and the .mid converts it once", {"song.wrk", "song.mid"}, "",
     {"song.*"}, Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"*.* with a work file and a text file of its name converts it once",
     {"ballad.txt", "ballad.wrk"}, "", {"*.*"}, Converted("ballad.wrk", "ballad.mid") + kDone, "",
     0, {"ballad.mid"}},
    {"one work file named three ways converts once", {"song.wrk"}, "", {"song", "SONG.WRK", "s*"},
     Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"no match", {"a.wrk"}, "", {"zzz"}, kNone, NoMatch("zzz"), 2, {}},
    {"several arguments, one without a match", {"a.wrk", "b.wrk"}, "", {"b", "missing", "a"},
     Converted("b.wrk", "b.mid") + Converted("a.wrk", "a.mid") + kDone, NoMatch("missing"), 2,
     {"a.mid", "b.mid"}},
    {"directories and dot-files are not matched", {"d.wrk/", ".hidden.wrk", "x.wrk"}, "", {"*"},
     Converted("x.wrk", "x.mid") + kDone, "", 0, {"x.mid"}},
    {"a dot-file is not matched by its base name", {".hidden.wrk"}, "", {".hidden"}, kNone,
     NoMatch(".hidden"), 2, {}},
    {"a dot-file named as it is is that file", {".hidden.wrk"}, "", {".hidden.wrk"},
     Converted(".hidden.wrk", ".hidden.mid") + kDone, "", 0, {".hidden.mid"}},
    {"a name as it is, beside one in another case", {"SONG.WRK", "song.wrk"}, "", {"song.wrk"},
     Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"a name with a wildcard in it as it is", {"take?.wrk", "take1.wrk", "take2.wrk"}, "",
     {"take?.wrk"}, Converted("take?.wrk", "take?.mid") + kDone, "", 0, {"take?.mid"}},
    {"the shell's expansion of *.wrk is not expanded again",
     {"take?.wrk", "take1.wrk", "take2.wrk"}, "", {"take1.wrk", "take2.wrk", "take?.wrk"},
     Converted("take1.wrk", "take1.mid") + Converted("take2.wrk", "take2.mid") +
         Converted("take?.wrk", "take?.mid") + kDone,
     "", 0, {"take1.mid", "take2.mid", "take?.mid"}},
    {"a name that is not there as it is is still a pattern",
     {"take?.wrk", "take1.wrk", "take2.wrk"}, "", {"take?"},
     Converted("take1.wrk", "take1.mid") + Converted("take2.wrk", "take2.mid") +
         Converted("take?.wrk", "take?.mid") + kDone,
     "", 0, {"take1.mid", "take2.mid", "take?.mid"}},
    {"-- with a name as it is", {"-x*.wrk", "-xa.wrk"}, "", {"--", "-x*.wrk"},
     Converted("-x*.wrk", "-x*.mid") + kDone, "", 0, {"-x*.mid"}},
    {"a directory named as typed is no work file", {"song/", "song.wrk"}, "", {"song"},
     Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"two work files of one output: the first is converted, the second named",
     {"SONG.WRK", "song.wrk"}, "", {"*"}, Converted("SONG.WRK", "SONG.mid") + kDone,
     "vok: song.wrk: not converted: SONG.mid was written from SONG.WRK earlier in this run\n", 2,
     {"SONG.mid"}},
    {"two directories into one -o directory",
     {"a/", "b/", "out/", "a/song.wrk", "b/Song.wrk"}, "", {"-o", "out", "a/*", "b/*"},
     Converted("a/song.wrk", "out" + DirSep() + "song.mid") + kDone,
     "vok: b/Song.wrk: not converted: out" + DirSep() +
         "song.mid was written from a/song.wrk earlier in this run\n",
     2, {"out/song.mid"}},
    {"a missing directory", {"a.wrk"}, "", {"nodir/a", "a"},
     Converted("a.wrk", "a.mid") + kDone,
     "vok: nodir: cannot read directory: No such file or directory\n", 2, {"a.mid"}},
    {"a file where a directory should be", {"f.txt"}, "", {"f.txt/*"}, kNone,
     "vok: f.txt: cannot read directory: Not a directory\n", 2, {}},
    {"a directory path longer than the system allows", {}, "",
     {std::string(5000, 'd') + "/song"}, kNone,
     "vok: " + std::string(5000, 'd') + ": cannot read directory: File name too long\n", 2, {}},
    {"letters beyond ASCII keep their case", {"caf\xC3\xA9.wrk"}, "",  // café
     {"CAF\xC3\x89", "caf\xC3\x89.wrk"}, kNone,                       // CAFÉ
     NoMatch("CAF\xC3\x89") + NoMatch("caf\xC3\x89.wrk"), 2, {}},
    {"? stands for one character, however many bytes it takes", {"\xCE\xA9mega.wrk"}, "",  // Ωmega
     {"?mega", "??mega"}, Converted("\xCE\xA9mega.wrk", "\xCE\xA9mega.mid") + kDone,
     NoMatch("??mega"), 2, {"\xCE\xA9mega.mid"}},
    {"existing .mid in another case is replaced", {"song.wrk", "song.MID"}, "", {"song"},
     Converted("song.wrk", "song.MID") + kDone, "", 0, {"song.MID"}},
    {"a directory named like the output in another case stays", {"song.wrk", "song.MID/"}, "",
     {"song"}, Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"-o DIR", {"out/", "sub/", "sub/song.wrk"}, "", {"-o", "out", "sub/song"},
     Converted("sub/song.wrk", "out" + DirSep() + "song.mid") + kDone, "", 0, {"out/song.mid"}},
    {"-oDIR/", {"out/", "song.wrk"}, "", {"-oout/", "song"},
     Converted("song.wrk", "out/song.mid") + kDone, "", 0, {"out/song.mid"}},
    {"--output-dir DIR", {"out/", "song.wrk"}, "", {"--output-dir", "out", "song"},
     Converted("song.wrk", "out" + DirSep() + "song.mid") + kDone, "", 0, {"out/song.mid"}},
    {"--output-dir=DIR", {"out/", "song.wrk"}, "", {"--output-dir=out", "song"},
     Converted("song.wrk", "out" + DirSep() + "song.mid") + kDone, "", 0, {"out/song.mid"}},
    {"-j N", {"song.wrk"}, "", {"-j", "2", "song"}, Converted("song.wrk", "song.mid") + kDone, "", 0,
     {"song.mid"}},
    {"-jN", {"song.wrk"}, "", {"-j16", "song"}, Converted("song.wrk", "song.mid") + kDone, "", 0,
     {"song.mid"}},
    {"--jobs N", {"song.wrk"}, "", {"--jobs", "1", "song"}, Converted("song.wrk", "song.mid") + kDone,
     "", 0, {"song.mid"}},
    {"--jobs=N, shortened", {"song.wrk"}, "", {"--jo=1024", "song"},
     Converted("song.wrk", "song.mid") + kDone, "", 0, {"song.mid"}},
    {"-- makes the rest names", {"-x.wrk"}, "", {"--", "-x"},
     Converted("-x.wrk", "-x.mid") + kDone, "", 0, {"-x.mid"}},
};

// Whether a case holds only where file names tell case apart and may hold
// any byte but '/': names that differ only in case side by side, a name with
// a wildcard or a control character in it, a directory part in the wrong
// case, a directory whose name is the output's in another case, or a name
// typed with letters beyond ASCII in another case (which Windows folds).
bool NeedsPosixNames(const ArgCase &c) {
    std::set<std::string> folded;
    for (std::string f : c.files) {
        for (char &ch : f) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!folded.insert(f).second) return true;
        for (unsigned char ch : f)
            if (ch < 0x20 || std::string("*?<>|\":\\").find(char(ch)) != std::string::npos)
                return true;
    }
    const std::string name = c.name;
    return name == "directory part matched as typed" ||
           name == "a directory named like the output in another case stays" ||
           name == "letters beyond ASCII keep their case";
}

TEST_F(DriverTest, ArgumentCases) {
    for (const ArgCase &c : kArgCases) {
        SCOPED_TRACE(c.name);
        if (RunsWindowsProgram() && NeedsPosixNames(c)) {
            std::printf("skipped for vok.exe, Windows names ignore case and hold no wildcards: %s\n",
                        c.name);
            continue;
        }
        Make(c.files);
        RunOptions opt;
        opt.cwd = c.cwd;
        VokRun r = Run(c.args, opt);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        std::set<std::string> want;
        for (const std::string &f : c.files) want.insert(f);
        for (const std::string &m : c.mids) {
            want.insert(m);
            EXPECT_TRUE(SameBytes(ExpectedMid(120), ReadFile(m))) << m;
        }
        std::vector<std::string> tree = Tree();
        EXPECT_EQ(std::set<std::string>(tree.begin(), tree.end()), want);
        for (const std::string &e : List()) Remove(e);
    }
}

const std::string kVersion =
    "vok 1.0\n"
    "Copyright (c) 2026 the vok authors\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Options that end the run before anything is converted, read as GNU
// programs read them: short options in one argument, long ones shortened
// to any prefix that names one alone, the first of help and version shown,
// and every error naming the option as it was typed.
TEST_F(DriverTest, OptionsAndErrors) {
    const std::string hint = "Try 'vok --help' for more information.\n";
    const RunCase cases[] = {
        {{}, "", kUsage, 1},
        {{"--"}, "", kUsage, 1},
        {{"-o", "out"}, "", kUsage, 1},
        {{"-o", "nodir"}, "", kUsage, 1},  // the name check comes first
        {{"-V"}, kVersion, "", 0},
        {{"--version"}, kVersion, "", 0},
        {{"--vers"}, kVersion, "", 0},
        {{"--v"}, kVersion, "", 0},
        {{"-Vh"}, kVersion, "", 0},
        {{"-Vx"}, kVersion, "", 0},
        {{"song", "--version", "--bogus"}, kVersion, "", 0},
        {{"-x", "song"}, "", "vok: unknown option '-x'\n" + hint, 1},
        {{"-xV"}, "", "vok: unknown option '-x'\n" + hint, 1},
        {{"song", "--bogus"}, "", "vok: unknown option '--bogus'\n" + hint, 1},
        {{"--bogus=1", "song"}, "", "vok: unknown option '--bogus=1'\n" + hint, 1},
        {{"--bogus", "--help"}, "", "vok: unknown option '--bogus'\n" + hint, 1},
        {{"--help=x"}, "", "vok: option '--help' takes no value\n" + hint, 1},
        {{"--vers=2"}, "", "vok: option '--vers' takes no value\n" + hint, 1},
        {{"--dump=yes", "song"}, "", "vok: option '--dump' takes no value\n" + hint, 1},
        {{"--e\x1b[1m"}, "", "vok: unknown option '--e\\x1b[1m'\n" + hint, 1},
        {{"song", "-o"}, "", "vok: option '-o' needs a directory\n" + hint, 1},
        {{"song", "--output-dir"}, "", "vok: option '--output-dir' needs a directory\n" + hint, 1},
        {{"song", "--out"}, "", "vok: option '--out' needs a directory\n" + hint, 1},
        {{"-o", "", "song"}, "", "vok: option '-o' needs a directory\n" + hint, 1},
        {{"--output-dir", "", "song"}, "", "vok: option '--output-dir' needs a directory\n" + hint, 1},
        {{"--output-dir=", "song"}, "", "vok: option '--output-dir=' needs a directory\n" + hint, 1},
        {{"--o=", "song"}, "", "vok: option '--o=' needs a directory\n" + hint, 1},
        {{"-o", "nodir", "song"}, "", "vok: output directory 'nodir' does not exist\n", 1},
        {{"--output", "nodir", "song"}, "", "vok: output directory 'nodir' does not exist\n", 1},
        {{"--ou=nodir", "song"}, "", "vok: output directory 'nodir' does not exist\n", 1},
        {{"-o", "song.wrk", "song"}, "", "vok: output directory 'song.wrk' is not a directory\n", 1},
        {{"-o", "a\nb", "song"}, "", "vok: output directory 'a\\x0ab' does not exist\n", 1},
        {{"song", "-j"}, "", "vok: option '-j' needs a number of files\n" + hint, 1},
        {{"song", "--jobs"}, "", "vok: option '--jobs' needs a number of files\n" + hint, 1},
        {{"-j", "0", "song"}, "", "vok: option '-j' takes a number of files from 1 to 1024, not '0'\n" + hint, 1},
        {{"-j1025", "song"}, "", "vok: option '-j' takes a number of files from 1 to 1024, not '1025'\n" + hint, 1},
        {{"-j", "-2", "song"}, "", "vok: option '-j' takes a number of files from 1 to 1024, not '-2'\n" + hint, 1},
        {{"--jobs=", "song"}, "", "vok: option '--jobs' takes a number of files from 1 to 1024, not ''\n" + hint, 1},
        {{"--jobs=4x", "song"}, "", "vok: option '--jobs' takes a number of files from 1 to 1024, not '4x'\n" + hint, 1},
        {{"--j", "4", "song"}, "", "vok: option '--j' is ambiguous; it may be '--json' '--jobs'\n" + hint, 1},
    };
    Make({"song.wrk", "out/"});
    ExpectRuns(cases);
}

// Every way of asking for help shows it on standard output, the first of
// -h and -V in one argument winning.
TEST_F(DriverTest, HelpListsTheOptionsOnStandardOutput) {
    const VokRun help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char *word : {"filename", "--help", "--version", "--output-dir", ".wrk"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word << help;
    for (const char *opt : {"-h", "-hV", "-ho", "--he", "--h", "/?"}) {
        SCOPED_TRACE(opt);
        VokRun r = Run({opt, "song"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, help.out);
    }
}

// Options converting: shortened long options, a short option's value in
// the same argument, an output directory named by any form.
TEST_F(DriverTest, OptionFormsThatConvert) {
    const struct {
        std::vector<std::string> args;
        std::string mid;  // as vok names it
    } cases[] = {
        {{"-oout", "song"}, "out" + DirSep() + "song.mid"},
        {{"--output", "out", "song"}, "out" + DirSep() + "song.mid"},
        {{"--out=out/", "song"}, "out/song.mid"},
        {{"--o", "out", "song"}, "out" + DirSep() + "song.mid"},
    };
    Make({"song.wrk", "out/"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Remove("out/song.mid");
        const VokRun r = Run(c.args);
        EXPECT_EQ(r.out, Converted("song.wrk", c.mid) + kDone) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(SameBytes(ExpectedMid(120), ReadFile("out/song.mid")));
    }
}

TEST_F(DriverTest, LinksToFilesAreMatchedLinksToDirectoriesAreNot) {
    SKIP_FOR_WINDOWS_PROGRAM("symbolic links need a privilege on Windows");
    Make({"real.dat", "dir/"});
    WriteFile("real.dat", kSong);
    ASSERT_EQ(symlink("real.dat", Path("link.wrk").c_str()), 0);
    ASSERT_EQ(symlink("dir", Path("dirlink.wrk").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Path("dangling.wrk").c_str()), 0);
    VokRun r = Run({"*"});
    EXPECT_EQ(r.out, Converted("link.wrk", "link.mid") + kDone) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameBytes(ExpectedMid(120), ReadFile("link.mid")));
}

// A pipe is never matched, and one standing where the work file of another
// match would be is not read: a pipe nobody writes would stall the run.
TEST_F(DriverTest, NamedPipeIsNotReadAsAWorkFile) {
    SKIP_FOR_WINDOWS_PROGRAM("Windows has no named pipes among files");
    ASSERT_EQ(mkfifo(Path("tune.wrk").c_str(), 0644), 0);
    WriteFile("tune.txt", Text("notes\n"));
    RunOptions opt;
    opt.timeoutSeconds = 10;
    VokRun r = Run({"*", "tune.txt"}, opt);
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, NoMatch("*") + "vok: tune.wrk: not a regular file\nWrk file open Error..\n");
    EXPECT_EQ(r.status, 1);
}

// A work file of a header record and an end block: the header chunk and a
// conductor track holding only its prologue and end of track.
TEST_F(DriverTest, HeaderAndEndBlockGiveThe88ByteFile) {
    std::vector<uint8_t> want = {
        'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0,
        'M', 'T', 'r', 'k', 0x00, 0x00, 0x00, 0x42,
        0x00, 0xFF, 0x59, 0x02, 0x00, 0x00,
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x00, 0xFF, 0x06, 0x2C};
    for (char ch : std::string("Converted by vok from a WRK work file to SMF")) want.push_back(uint8_t(ch));
    want.insert(want.end(), {0x00, 0xFF, 0x2F, 0x00});
    ASSERT_EQ(want.size(), 88u);
    WriteFile("song.wrk", WrkBuilder(480).End().bytes);
    VokRun r = Run({"song"});
    EXPECT_EQ(r.out, Converted("song.wrk", "song.mid") + kDone) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameBytes(want, ReadFile("song.mid")));
    EXPECT_EQ(CheckSmf(ReadFile("song.mid")), "");
}

TEST_F(DriverTest, DivisionIsTheTimeBase) {
    const struct {
        int16_t timeBase;
        uint8_t hi, lo;
    } cases[] = {{480, 0x01, 0xE0}, {120, 0x00, 0x78}, {1, 0x00, 0x01}, {32767, 0x7F, 0xFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeBase);
        WriteFile("song.wrk", WrkBuilder(c.timeBase).End().bytes);
        VokRun r = Run({"song"});
        EXPECT_EQ(r.status, 0) << r;
        std::vector<uint8_t> mid = ReadFile("song.mid");
        ASSERT_GE(mid.size(), 14u);
        EXPECT_EQ(mid[12], c.hi);
        EXPECT_EQ(mid[13], c.lo);
        EXPECT_TRUE(SameBytes(ExpectedMid(uint16_t(c.timeBase)), mid));
    }
}

// Write failures provoked by a file-size limit: the message names the
// output, the temporary file is gone, the old output is intact and the run
// ends there.
TEST_F(DriverTest, WriteFailureKeepsTheOldOutput) {
    SKIP_FOR_WINDOWS_PROGRAM("Windows has no file size limit (RLIMIT_FSIZE)");
    WriteFile("a.wrk", kSong);
    WriteFile("b.wrk", kSong);
    WriteFile("a.mid", Text("old"));
    const std::vector<std::string> before = Tree();
    RunOptions opt;
    opt.fileSizeLimit = 40;  // the output has 88 bytes
    VokRun r = Run({"a", "b"}, opt);
    EXPECT_EQ(r.err, "vok: a.mid: cannot write: " + std::string(std::strerror(EFBIG)) + "\n") << r;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Reading - a.wrk ... OK !!\nWriting - a.mid : ", 0), 0u) << r;
    EXPECT_EQ(r.out.find("b.wrk"), std::string::npos) << r;
    EXPECT_EQ(r.out.find(kBanner), std::string::npos) << r;
    EXPECT_EQ(Tree(), before);
    EXPECT_TRUE(SameBytes(Text("old"), ReadFile("a.mid")));
}

// An output that replaces a file keeps that file's permissions, and a new
// one gets what the umask allows: under the umasks 022 and 077, as this
// user and as another, and on systems that lack some of what a new output
// is written with (files without a name, or the ways of linking one to its
// name). The run's first new output finds out what the system has; the
// ones after it use that. The batch leaves nothing but its outputs.
TEST_F(DriverTest, OutputsGetTheirPermissions) {
    SKIP_FOR_WINDOWS_PROGRAM("Windows files have no permission bits");
    const std::string noOther = OpenToOthers();
    const struct {
        std::string name;
        unsigned lacks;
    } systems[] = {
        {"this system", 0},
        {"links only through /proc", kLacksLinkByDescriptor},
        {"cannot link a file without a name", kLacksLinkByDescriptor | kLacksLinkThroughProc},
        {"no files without a name", kLacksUnnamedFiles},
    };
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    std::vector<std::string> all;
    for (const std::string &n : names) all.insert(all.end(), {n + ".mid", n + ".wrk"});
    for (const auto &system : systems) {
        if (system.lacks && !CanLack()) continue;
        for (bool unprivileged : {false, true}) {
            if (unprivileged && !noOther.empty()) continue;
            for (mode_t mask : {mode_t(022), mode_t(077)}) {
                SCOPED_TRACE(system.name + (unprivileged ? ", another user" : ", this user") +
                             ", umask 0" + std::to_string(mask >> 3) + std::to_string(mask & 7));
                Remove("w");
                MakeDir("w");
                ASSERT_EQ(chmod(Path("w").c_str(), 0777), 0);
                for (const std::string &n : names) WriteFile("w/" + n + ".wrk", kSong);
                WriteFile("w/a.mid", Text("old"));
                ASSERT_EQ(chmod(Path("w/a.mid").c_str(), 0646), 0);
                RunOptions opt;
                opt.cwd = "w";
                opt.unprivileged = unprivileged;
                opt.lacks = system.lacks;
                umask(mask);
                const VokRun r = Run({"*"}, opt);
                umask(022);
                ASSERT_EQ(r.status, 0) << r;
                for (const std::string &n : names) {
                    struct stat st;
                    ASSERT_EQ(stat(Path("w/" + n + ".mid").c_str(), &st), 0) << n;
                    EXPECT_EQ(st.st_mode & 07777, n == "a" ? 0646u : 0666u & ~mask) << n;
                    EXPECT_TRUE(SameBytes(ExpectedMid(120), ReadFile("w/" + n + ".mid"))) << n;
                }
                EXPECT_EQ(List("w"), all);
            }
        }
    }
    if (!noOther.empty()) GTEST_SKIP() << "ran as this user alone: " << noOther;
}

TEST_F(DriverTest, OutputNameThatIsADirectoryIsAMidFileOpenError) {
    Make({"a.wrk", "a.mid/", "b.wrk"});
    const std::vector<std::string> before = Tree();
    VokRun r = Run({"a", "b"});
    EXPECT_EQ(r.out, "Reading - a.wrk ... OK !!\nWriting - a.mid : \n") << r;
    EXPECT_EQ(r.err, "vok: a.mid: Is a directory\nMid file open Error..\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Tree(), before);
}

// Whatever keeps a file from being opened or a directory from being read is
// named with the system's reason before the fixed message, if any. Run as an
// ordinary user, so that permissions hold.
TEST_F(DriverTest, FailuresNameTheFileAndTheReason) {
    OpenToOthers();
    Make({"song.wrk", "locked/", "locked/a.wrk", "sealed/", "sealed/a.wrk", "open/"});
    ASSERT_EQ(chmod(Path("song.wrk").c_str(), 0), 0);
    ASSERT_EQ(chmod(Path("locked").c_str(), 0333), 0);  // may be searched, not read
    ASSERT_EQ(chmod(Path("sealed").c_str(), 0755 & ~0111), 0);  // may be read, not searched
    const std::string denied = std::strerror(EACCES);
    const RunCase cases[] = {
        {{"song"}, "", "vok: song.wrk: " + denied + "\nWrk file open Error..\n", 1},
        {{"locked/*"}, kNone, "vok: locked: cannot read directory: " + denied + "\n", 2},
        {{"locked/a"}, kNone, "vok: locked: cannot read directory: " + denied + "\n", 2},
        {{"sealed/*"}, kNone, "vok: sealed: cannot read directory: " + denied + "\n", 2},
        {{"sealed/a.wrk"}, kNone, "vok: sealed: cannot read directory: " + denied + "\n", 2},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunOptions opt;
        opt.unprivileged = true;
        VokRun r = Run(c.args, opt);
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    // A file that is named exactly still reaches its work file when its
    // directory may be searched but not read.
    ASSERT_EQ(chmod(Path("locked/a.wrk").c_str(), 0644), 0);
    RunOptions opt;
    opt.unprivileged = true;
    opt.cwd = "open";
    ASSERT_EQ(chmod(Path("open").c_str(), 0777), 0);
    VokRun r = Run({"-o", ".", "../locked/a.wrk"}, opt);
    EXPECT_EQ(r.out, Converted("../locked/a.wrk", "./a.mid") + kDone) << r;
    EXPECT_EQ(r.status, 0);
}

// An output on a read-only file system. It needs the right to mount one,
// which root has on most machines.
TEST_F(DriverTest, ReadOnlyFileSystemIsNamed) {
    Make({"song.wrk", "ro/"});
    if (mount("tmpfs", Path("ro").c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{Path("ro")};
    SKIP_FOR_WINDOWS_PROGRAM("wine reports a read-only mount as access denied");
    VokRun r = Run({"-o", "ro", "song"});
    EXPECT_EQ(r.out, "Reading - song.wrk ... OK !!\nWriting - ro/song.mid : \n") << r;
    EXPECT_EQ(r.err, "vok: ro/song.mid: " + std::string(std::strerror(EROFS)) +
                         "\nMid file open Error..\n");
    EXPECT_EQ(r.status, 1);
}

// With both streams in one file (2>&1), a message never joins the progress
// line that was open when it came: that line is ended first.
TEST_F(DriverTest, MessagesNeverJoinTheProgressLine) {
    WriteFile("cut.wrk", WrkBuilder(120).bytes);
    Make({"song.wrk", "dir/", "dir/a.wrk", "dir/a.mid/"});
    const struct {
        std::vector<std::string> args;
        rlim_t fileSizeLimit;
        std::string both;
        int status;
    } cases[] = {
        {{"cut"}, RLIM_INFINITY,
         "Reading - cut.wrk ... OK !!\nWriting - cut.mid : \n"
         "vok: cut.wrk: no block could be read: this does not look like a work file; an empty "
         "song was written\n"
         "\n" + kDone,
         2},
        {{"dir/a"}, RLIM_INFINITY,
         "Reading - dir/a.wrk ... OK !!\nWriting - dir/a.mid : \n"
         "vok: dir/a.mid: Is a directory\nMid file open Error..\n",
         1},
        {{"song"}, 40,
         "Reading - song.wrk ... OK !!\nWriting - song.mid : \n"
         "vok: song.mid: cannot write: " + std::string(std::strerror(EFBIG)) + "\n",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        if (RunsWindowsProgram() && c.fileSizeLimit != RLIM_INFINITY) continue;  // none there
        RunOptions opt;
        opt.stderrToStdout = true;
        opt.fileSizeLimit = c.fileSizeLimit;
        VokRun r = Run(c.args, opt);
        EXPECT_EQ(r.out, c.both) << r;
        EXPECT_EQ(r.status, c.status);
    }
}

// One mark per track chunk, none for the conductor track, inside the
// "Writing" line when standard output is a terminal; none when standard
// output goes elsewhere, even with a terminal at hand, and never in the
// output file.
TEST_F(DriverTest, ProgressMarksOnlyOnATerminal) {
    SKIP_FOR_WINDOWS_PROGRAM("a Windows program shows its marks on a console, not a pseudo-terminal");
    WrkBuilder three(120);
    three.Events(0, {}).Events(1, {}).Events(2, {}).End();
    WriteFile("three.wrk", three.bytes);
    WriteFile("none.wrk", kSong);
    const std::vector<uint8_t> threeMid =
        ExpectedMid(120, {}, {kEndOfTrack, kEndOfTrack, kEndOfTrack});
    const std::string marks = kMark + kMark + kMark;

    RunOptions watched;
    watched.stdoutOnTerminal = true;
    const struct {
        const char *name;
        std::string args;
        bool terminal;
        RunOptions opt;
        std::string tty, out;
    } cases[] = {
        {"watched", "three", true, watched,
         "Reading - three.wrk ... OK !!\nWriting - three.mid : " + marks + "\n\n" + kDone, ""},
        {"watched, a song without tracks", "none", true, watched,
         Converted("none.wrk", "none.mid") + kDone, ""},
        {"standard output redirected, a terminal at hand", "three", true, RunOptions(), "",
         Converted("three.wrk", "three.mid") + kDone},
        {"no terminal at all", "three", false, RunOptions(), "",
         Converted("three.wrk", "three.mid") + kDone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VokRun r = c.terminal ? RunOnTerminal({c.args}, c.opt) : Run({c.args}, c.opt);
        EXPECT_EQ(r.tty, c.tty) << r;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(SameBytes(threeMid, ReadFile("three.mid")));
}

}  // namespace

namespace {

// Two runs over one directory at the same time, as two jobs of a parallel
// batch over overlapping arguments may be: both succeed, every output is
// whole and the same as one run alone writes, and no temporary file is left.
TEST_F(DriverTest, TwoRunsAtOnceOverOneDirectory) {
    const int songs = 150;
    for (int i = 0; i < songs; ++i) {
        WrkBuilder w(96);
        std::vector<WrkEv> events;
        for (uint32_t e = 0; e < 300; ++e)
            events.push_back({e * 7 + static_cast<uint32_t>(i), 0x90, static_cast<uint8_t>(40 + e % 40),
                              100, static_cast<uint16_t>(e % 50)});
        w.Track(0, "T", "", 0).Events(0, events).End();
        char name[16];
        std::snprintf(name, sizeof name, "s%03d.wrk", i);
        WriteFile(name, w.bytes);
    }
    ASSERT_EQ(Run({"*"}).status, 0);
    std::vector<std::vector<uint8_t>> alone;
    for (int i = 0; i < songs; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d.mid", i);
        alone.push_back(ReadFile(name));
        Remove(name);
    }

    VokRun first, second;
    std::thread other([&] { first = RunVokIn(dir, {"*"}); });
    second = RunVokIn(dir, {"*"});
    other.join();
    EXPECT_EQ(first.status, 0) << first;
    EXPECT_EQ(second.status, 0) << second;
    for (int i = 0; i < songs; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d.mid", i);
        const std::vector<uint8_t> mid = ReadFile(name);
        EXPECT_TRUE(mid == alone[i]) << name;
        EXPECT_EQ(CheckSmf(mid), "") << name;
    }
    EXPECT_EQ(List().size(), 2u * songs) << "a temporary file was left";
}

}  // namespace
