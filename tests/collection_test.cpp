// vok over a collection as its owner has one: work files reached through
// hard and symbolic links and overlapping patterns, outputs that another
// program deletes and replaces while the run lasts, names taken as typed
// without a directory listing, several runs sharing one log, names that
// hold control characters, and outputs replaced over links and files of
// other permissions.
#include <cctype>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

const std::vector<uint8_t> kSong = WrkBuilder(120).End().bytes;
const std::vector<uint8_t> kOther = WrkBuilder(96).Tempo({{0, 12000}}).End().bytes;
const std::string kMark = "\xE2\x97\x8B";

std::string Chop(const std::string &line) { return line.substr(0, line.size() - 1); }

std::string StartOf(const std::string &wrk, const std::string &mid) {
    return "Reading - " + wrk + " ... OK !!\nWriting - " + mid + " : ";
}
std::string Converted(const std::string &wrk, const std::string &mid) {
    return StartOf(wrk, mid) + "\n\n";
}

// A song of many empty tracks: its progress marks fill a terminal that
// nobody reads, so that vok waits in the write of a mark until the test
// has done what it wants.
const std::vector<uint8_t> &ManyTracks() {
    static const std::vector<uint8_t> bytes = [] {
        WrkBuilder w(120);
        for (int i = 0; i < 30000; ++i) w.Events(0, {});
        return w.End().bytes;
    }();
    return bytes;
}

class CollectionTest : public VokTest {
public:
    // For the cases' preparations.
    using VokTest::Path;
    void HardLink(const std::string &from, const std::string &to) const {
        ASSERT_EQ(link(Path(from).c_str(), Path(to).c_str()), 0) << to << ": " << std::strerror(errno);
    }
    void SymLink(const std::string &target, const std::string &at) const {
        ASSERT_EQ(symlink(target.c_str(), Path(at).c_str()), 0) << at << ": " << std::strerror(errno);
    }
    ino_t Inode(const std::string &rel) const {
        struct stat st;
        return stat(Path(rel).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Whether vok (`pid`) holds open a file without a name, or the test's
    // directory holds a hidden temporary file: its output is being written.
    bool Writing(pid_t pid) const {
        for (const std::string &n : List())
            if (n[0] == '.') return true;
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
        bool found = false;
        DIR *d = opendir(fds.c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            char to[PATH_MAX];
            const ssize_t n = readlink((fds + e->d_name).c_str(), to, sizeof to - 1);
            if (n > 0 && EndsWith(std::string(to, size_t(n)), " (deleted)")) found = true;
        }
        if (d) closedir(d);
        return found;
    }
    // Waits until vok writes an output after `done` is in place.
    bool AwaitWriting(pid_t pid, const std::string &done) const {
        for (int i = 0; i < 3000; ++i, usleep(10000))
            if (Exists(done) && Writing(pid)) return true;
        return false;
    }
    // The bytes vok (`pid`) has handed to write calls so far, or -1.
    static long long Written(pid_t pid) {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        long long value;
        while (io >> key >> value)
            if (key == "wchar:") return value;
        return -1;
    }
    // Waits until vok has written nothing for half a second: it is held in
    // a write to a terminal that nobody reads.
    static bool AwaitHeld(pid_t pid) {
        long long last = -1;
        for (int i = 0, still = 0; i < 6000; ++i, usleep(10000)) {
            const long long now = Written(pid);
            still = now == last ? still + 1 : 0;
            if (still == 50) return true;
            last = now;
        }
        return false;
    }
};

// ---------------------------------------------------------------- one output per name

struct LinkCase {
    const char *name;
    void (*prepare)(CollectionTest &t);
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::vector<std::string> mids;  // the outputs written, each of kSong
};

// Every name given that leads to a different output path is converted;
// each output path is converted once a run, however many names and
// patterns reach it; an output the run wrote is never replaced by another
// work file's.
TEST_F(CollectionTest, EveryOutputPathOnceLinksAreNotOneFile) {
    SKIP_FOR_WINDOWS_PROGRAM("hard and symbolic links, and names that differ only in case");
    const std::string d = DirSep();
    const LinkCase cases[] = {
        {"a hard link in another directory, both named",
         [](CollectionTest &t) { t.HardLink("rock/waltz.wrk", "best/03-waltz.wrk"); },
         {"rock/waltz.wrk", "best/03-waltz.wrk"},
         Converted("rock/waltz.wrk", "rock/waltz.mid") +
             Converted("best/03-waltz.wrk", "best/03-waltz.mid") + kDone,
         "", 0, {"rock/waltz.mid", "best/03-waltz.mid"}},
        {"a hard link in another directory, by patterns",
         [](CollectionTest &t) { t.HardLink("rock/waltz.wrk", "best/03-waltz.wrk"); },
         {"best/*", "rock/*"},
         Converted("best/03-waltz.wrk", "best/03-waltz.mid") +
             Converted("rock/waltz.wrk", "rock/waltz.mid") + kDone,
         "", 0, {"rock/waltz.mid", "best/03-waltz.mid"}},
        {"hard links in one directory",
         [](CollectionTest &t) { t.HardLink("rock/waltz.wrk", "rock/take2.wrk"); },
         {"rock/*"},
         Converted("rock/take2.wrk", "rock/take2.mid") +
             Converted("rock/waltz.wrk", "rock/waltz.mid") + kDone,
         "", 0, {"rock/take2.mid", "rock/waltz.mid"}},
        {"a symbolic link to a work file elsewhere",
         [](CollectionTest &t) { t.SymLink("../rock/waltz.wrk", "best/w.wrk"); },
         {"rock/waltz.wrk", "best/w.wrk"},
         Converted("rock/waltz.wrk", "rock/waltz.mid") + Converted("best/w.wrk", "best/w.mid") + kDone,
         "", 0, {"rock/waltz.mid", "best/w.mid"}},
        {"a symbolic link to the directory: the same outputs, once",
         [](CollectionTest &t) { t.SymLink("rock", "alias"); },
         {"rock/*", "alias/*", "alias/waltz.wrk"},
         Converted("rock/waltz.wrk", "rock/waltz.mid") + kDone, "", 0, {"rock/waltz.mid"}},
        {"spellings of one directory",
         [](CollectionTest &) {},
         {"rock/waltz.wrk", "./rock/waltz.wrk", "rock//waltz.wrk", "rock/../rock/WALTZ"},
         Converted("rock/waltz.wrk", "rock/waltz.mid") + kDone, "", 0, {"rock/waltz.mid"}},
        {"overlapping patterns and names",
         [](CollectionTest &) {},
         {"rock/*", "rock/w*", "rock/waltz.wrk", "rock/WALTZ", "rock/*.*"},
         Converted("rock/waltz.wrk", "rock/waltz.mid") + kDone, "", 0, {"rock/waltz.mid"}},
        {"-o: two names of one song give two outputs",
         [](CollectionTest &t) { t.HardLink("rock/waltz.wrk", "best/03-waltz.wrk"); },
         {"-o", "out", "rock/waltz.wrk", "best/03-waltz.wrk"},
         Converted("rock/waltz.wrk", "out" + d + "waltz.mid") +
             Converted("best/03-waltz.wrk", "out" + d + "03-waltz.mid") + kDone,
         "", 0, {"out/waltz.mid", "out/03-waltz.mid"}},
        {"-o: one song reached through two directories, once",
         [](CollectionTest &t) { t.SymLink("rock", "alias"); },
         {"-o", "out", "rock/*", "alias/*"},
         Converted("rock/waltz.wrk", "out" + d + "waltz.mid") + kDone, "", 0, {"out/waltz.mid"}},
        {"-o: the same song name from two directories",
         [](CollectionTest &t) { WriteBytes(t.Path("best/waltz.wrk"), kOther); },
         {"-o", "out", "rock/waltz.wrk", "best/waltz.wrk"},
         Converted("rock/waltz.wrk", "out" + d + "waltz.mid") + kDone,
         "vok: best/waltz.wrk: not converted: out" + d +
             "waltz.mid was written from rock/waltz.wrk earlier in this run\n",
         2, {"out/waltz.mid"}},
        {"names as typed keep their case: two outputs",
         [](CollectionTest &t) { WriteBytes(t.Path("rock/WALTZ.WRK"), kSong); },
         {"rock/WALTZ.WRK", "rock/waltz.wrk"},
         Converted("rock/WALTZ.WRK", "rock/WALTZ.mid") +
             Converted("rock/waltz.wrk", "rock/waltz.mid") + kDone,
         "", 0, {"rock/WALTZ.mid", "rock/waltz.mid"}},
        {"a pattern's matches in two cases: one output, the second named",
         [](CollectionTest &t) { WriteBytes(t.Path("rock/WALTZ.WRK"), kSong); },
         {"rock/*"},
         Converted("rock/WALTZ.WRK", "rock/WALTZ.mid") + kDone,
         "vok: rock/waltz.wrk: not converted: rock/WALTZ.mid was written from rock/WALTZ.WRK "
         "earlier in this run\n",
         2, {"rock/WALTZ.mid"}},
        {"a name as typed replaces the .mid of its own case only",
         [](CollectionTest &t) { WriteBytes(t.Path("rock/WALTZ.MID"), Text("old")); },
         {"rock/waltz.wrk"},
         Converted("rock/waltz.wrk", "rock/waltz.mid") + kDone, "", 0, {"rock/waltz.mid"}},
        {"a pattern replaces the .mid in another case",
         [](CollectionTest &t) { WriteBytes(t.Path("rock/WALTZ.MID"), Text("old")); },
         {"rock/waltz"},
         Converted("rock/waltz.wrk", "rock/WALTZ.MID") + kDone, "", 0, {"rock/WALTZ.MID"}},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &e : List()) Remove(e);
        MakeDir("rock");
        MakeDir("best");
        MakeDir("out");
        WriteFile("rock/waltz.wrk", kSong);
        c.prepare(*this);
        const std::vector<std::string> before = Tree();
        const VokRun r = Run(c.args);
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        std::set<std::string> want(before.begin(), before.end());
        for (const std::string &m : c.mids) {
            want.insert(m);
            EXPECT_TRUE(SameBytes(ExpectedMid(120), ReadFile(m))) << m;
        }
        const std::vector<std::string> tree = Tree();
        EXPECT_EQ(std::set<std::string>(tree.begin(), tree.end()), want);
    }
}

// The outputs a run wrote are kept by their path, not by the identity of
// their files: another program that deletes one of them while the run
// lasts and gives its file (its inode) to another name does not make vok
// refuse that name. Here the other program moves the file of a.mid to
// z.mid's name; then it deletes a.mid and makes a new z.mid, which the
// file system may give the same inode.
TEST_F(CollectionTest, AnOutputDeletedAndItsInodeReusedIsNoOutputOfTheRun) {
    SKIP_FOR_WINDOWS_PROGRAM("a pseudo-terminal holds the run; hard links");
    for (bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "a.mid's file linked at z.mid" : "a.mid deleted, a new z.mid made");
        for (const std::string &e : List()) Remove(e);
        WriteFile("a.wrk", kSong);
        WriteFile("m.wrk", ManyTracks());
        WriteFile("z.wrk", kOther);
        // Outputs that exist already: vok looks at them, and at what it wrote.
        WriteFile("m.mid", Text("old"));
        WriteFile("z.mid", Text("old"));
        ino_t was = 0, now = 0;
        RunOptions opt;
        opt.stdoutOnTerminal = true;
        opt.whileRunning = [&](pid_t pid) {
            // a.mid is written, m.mid is being written: the terminal is full.
            if (!AwaitWriting(pid, "a.mid")) {
                ADD_FAILURE() << "m.mid was not seen being written";
                kill(pid, SIGKILL);
                return;
            }
            was = Inode("a.mid");
            Remove("z.mid");
            if (moved) {
                HardLink("a.mid", "z.mid");
                Remove("a.mid");
            } else {
                Remove("a.mid");
                WriteFile("z.mid", Text("another program's"));
            }
            now = Inode("z.mid");
        };
        const VokRun r = RunOnTerminal({"a", "m", "z"}, opt);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "");
        if (moved) {
            EXPECT_EQ(was, now);
        } else {
            std::printf("the new z.mid %s a.mid's inode\n", was == now ? "took" : "did not take");
        }
        EXPECT_TRUE(EndsWith(r.tty, Converted("z.wrk", "z.mid") + kDone)) << r;
        EXPECT_TRUE(SameBytes(ExpectedMid(96, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
                              ReadFile("z.mid")));
        EXPECT_EQ(List(), (std::vector<std::string>{"a.wrk", "m.mid", "m.wrk", "z.mid", "z.wrk"}));
    }
}

// ---------------------------------------------------------------- names taken as typed

// A name that exists as typed is opened without a listing of its
// directory (here no directory can be read at all); patterns and a work
// file sought in another case list it. Which names are taken as typed and
// which stand for a .wrk file, as --help and the manual page say.
TEST_F(CollectionTest, NamesAsTypedNeedNoListing) {
    SKIP_FOR_WINDOWS_PROGRAM("a seccomp filter makes the directory unreadable");
    if (!CanLack()) GTEST_SKIP() << "no seccomp filter on this machine";
    MakeDir("sub");
    MakeDir("out");
    WriteFile("sub/a.wrk", kSong);
    WriteFile("sub/b.WRK", kSong);
    WriteFile("sub/notes.txt", Text("notes"));
    WriteFile("sub/notes.wrk", kSong);
    WriteFile("sub/TUNE", kSong);
    WriteFile("sub/x.txt", Text("x"));
    WriteFile("sub/X.WRK", kSong);
    const std::string denied = std::strerror(EACCES);
    const std::string d = DirSep();
    const RunCase cases[] = {
        {{"sub/a.wrk", "sub/b.WRK"},
         Converted("sub/a.wrk", "sub/a.mid") + Converted("sub/b.WRK", "sub/b.mid") + kDone, "", 0},
        {{"-o", "out", "sub/a.wrk"}, Converted("sub/a.wrk", "out" + d + "a.mid") + kDone, "", 0},
        {{"sub/notes.txt"}, Converted("sub/notes.wrk", "sub/notes.mid") + kDone, "", 0},
        {{"sub/a"}, kNone, "vok: sub: cannot read directory: " + denied + "\n", 2},
        {{"sub/*"}, kNone, "vok: sub: cannot read directory: " + denied + "\n", 2},
        // The work file of x.txt is X.WRK: found only in the listing.
        {{"sub/x.txt"}, "", "vok: sub/x.wrk: No such file or directory\nWrk file open Error..\n", 1},
        // TUNE is there as typed, and stands for TUNE.wrk.
        {{"sub/TUNE"}, "", "vok: sub/TUNE.wrk: No such file or directory\nWrk file open Error..\n", 1},
    };
    for (const RunCase &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        SCOPED_TRACE("vok" + shown);
        Remove("sub/a.mid");
        Remove("sub/b.mid");
        Remove("sub/notes.mid");
        Remove("out/a.mid");
        RunOptions opt;
        opt.lacks = kFailsDirectoryReading;
        const VokRun r = Run(c.args, opt);
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    // With the directory readable, x.txt finds X.WRK and TUNE still ends
    // the run, as '*.' does with a README beside the songs.
    WriteFile("sub/README", Text("read me"));
    const RunCase readable[] = {
        {{"sub/x.txt"}, Converted("sub/X.WRK", "sub/X.mid") + kDone, "", 0},
        {{"sub/TUNE"}, "", "vok: sub/TUNE.wrk: No such file or directory\nWrk file open Error..\n", 1},
        {{"sub/*."}, "", "vok: sub/README.wrk: No such file or directory\nWrk file open Error..\n", 1},
    };
    for (const RunCase &c : readable) {
        SCOPED_TRACE(c.args[0]);
        const VokRun r = Run(c.args);
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// A symbolic link that loops, named exactly, is named with its reason; one
// a pattern meets is no match.
TEST_F(CollectionTest, ALinkThatLoopsIsNamedWithItsReason) {
    SKIP_FOR_WINDOWS_PROGRAM("symbolic links need a privilege on Windows");
    SymLink("loop.wrk", "loop.wrk");
    SymLink("ping.wrk", "pong.wrk");
    SymLink("pong.wrk", "ping.wrk");
    WriteFile("song.wrk", kSong);
    const std::string loop = std::strerror(ELOOP);
    const RunCase cases[] = {
        {{"loop.wrk"}, "", "vok: loop.wrk: " + loop + "\nWrk file open Error..\n", 1},
        {{"song", "ping.wrk", "song"}, Converted("song.wrk", "song.mid"),
         "vok: ping.wrk: " + loop + "\nWrk file open Error..\n", 1},
        {{"*"}, Converted("song.wrk", "song.mid") + kDone, "", 0},
        {{"loop"}, kNone, "vok: loop: no matching work file\n", 2},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Remove("song.mid");
        const VokRun r = Run(c.args);
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// ---------------------------------------------------------------- names shown

// Control characters in names are escaped in every line vok writes, as
// \xHH, and every other byte is shown as it is: a newline cannot split a
// line, an escape sequence cannot reach the terminal, a backslash stays
// one.
TEST_F(CollectionTest, NamesShownWithTheirControlCharactersEscaped) {
    SKIP_FOR_WINDOWS_PROGRAM("Windows names hold no control characters");
    const std::vector<uint8_t> cut = WrkBuilder(120).bytes;  // no end block
    WriteFile("new\nline.wrk", kSong);
    WriteFile("esc\x1b[2J.wrk", cut);
    WriteFile("back\\slash.wrk", kSong);
    WriteFile("caf\xE9.wrk", kSong);
    WriteFile("c1\xC2\x9B" "x.wrk", kSong);
    MakeDir("d\tir");
    MakeDir("out\a");
    const std::string damage =
        ": no block could be read: this does not look like a work file; an empty song was written\n";
    const RunCase cases[] = {
        {{"new\nline.wrk"}, Converted("new\\x0aline.wrk", "new\\x0aline.mid") + kDone, "", 0},
        {{"new?line"}, Converted("new\\x0aline.wrk", "new\\x0aline.mid") + kDone, "", 0},
        {{"esc*"}, StartOf("esc\\x1b[2J.wrk", "esc\\x1b[2J.mid") + "\n\n" + kDone,
         "vok: esc\\x1b[2J.wrk" + damage, 2},
        {{"back\\slash.wrk"}, Converted("back\\slash.wrk", "back\\slash.mid") + kDone, "", 0},
        {{"caf\xE9.wrk"}, Converted("caf\xE9.wrk", "caf\xE9.mid") + kDone, "", 0},
        {{"c1*"}, Converted("c1\\xc2\\x9bx.wrk", "c1\\xc2\\x9bx.mid") + kDone, "", 0},
        {{"zz\x07"}, kNone, "vok: zz\\x07: no matching work file\n", 2},
        {{"no\x1b" "dir/x"}, kNone,
         "vok: no\\x1b" "dir: cannot read directory: No such file or directory\n", 2},
        {{"-o", "out\a", "new\nline.wrk"},
         Converted("new\\x0aline.wrk", "out\\x07/new\\x0aline.mid") + kDone, "", 0},
        {{"-o", "out\x1b", "caf\xE9.wrk"}, "", "vok: output directory 'out\\x1b' does not exist\n", 1},
        {{"miss\ning.wrk.txt"}, "", "vok: miss\\x0aing.wrk.wrk: No such file or directory\n"
                                    "Wrk file open Error..\n", 1},
    };
    WriteFile("miss\ning.wrk.txt", Text("x"));
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.args.back());
        for (const std::string &n : List())
            if (EndsWith(n, ".mid")) Remove(n);
        Remove("out\a/new\nline.mid");
        const VokRun r = Run(c.args);
        EXPECT_EQ(r.out, c.out) << r;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// ---------------------------------------------------------------- lines whole

// Runs of a batch that share one log file (xargs -P with `> log 2>&1`):
// every line in the log is whole, standard output going out in whole lines
// and every message in one write, however the runs' writes interleave.
TEST_F(CollectionTest, RunsSharingOneLogInterleaveWholeLines) {
    SKIP_FOR_WINDOWS_PROGRAM("under wine, one write of a Windows program to a file shared by "
                             "several runs may take more than one system call");
    // Long lines, many of them, so that each run writes far more than one
    // write takes; two runs with damaged songs, whose messages come between.
    const int kRuns = 4, kSongs = 400;
    const std::string kLong(150, 'n');
    const std::vector<uint8_t> cut = WrkBuilder(120).bytes;
    std::set<std::string> expected = {"", "File convert completed..", Chop(kBanner)};
    auto damaged = [](int run, int song) { return run >= 2 && song % 37 == 0; };
    size_t lines = 0;
    for (int r = 0; r < kRuns; ++r) {
        const std::string d = "d" + std::to_string(r);
        MakeDir(d);
        lines += 2;
        for (int i = 0; i < kSongs; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d", i);
            const std::string base = d + "/" + kLong + name;
            WriteFile(base + ".wrk", damaged(r, i) ? cut : kSong);
            expected.insert("Reading - " + base + ".wrk ... OK !!");
            expected.insert("Writing - " + base + ".mid : ");
            expected.insert("vok: " + base +
                            ".wrk: no block could be read: this does not look like a work file; "
                            "an empty song was written");
            lines += damaged(r, i) ? 4 : 3;
        }
    }
    const int log = open(Path("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(log, 0);
    std::vector<std::thread> runs;
    std::vector<VokRun> results(kRuns);
    for (int r = 0; r < kRuns; ++r)
        runs.emplace_back([&, r] {
            RunOptions opt;
            opt.logFd = log;
            std::vector<std::string> args = {"--"};
            for (int i = 0; i < kSongs; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "%03d.wrk", i);
                args.push_back("d" + std::to_string(r) + "/" + kLong + name);
            }
            results[r] = Run(args, opt);
        });
    for (std::thread &t : runs) t.join();
    close(log);
    for (int r = 0; r < kRuns; ++r) EXPECT_EQ(results[r].status, r >= 2 ? 2 : 0) << results[r];
    const std::vector<uint8_t> bytes = ReadFile("log");
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_TRUE(EndsWith(text, "\n"));
    std::istringstream in(text);
    std::string line;
    size_t count = 0, torn = 0;
    while (std::getline(in, line)) {
        ++count;
        if (!expected.count(line) && ++torn <= 5) ADD_FAILURE() << "a torn line: " << line;
    }
    EXPECT_EQ(torn, 0u);
    // Per song its two lines and a blank one, a damaged song's message, and
    // two closing lines a run.
    EXPECT_EQ(count, lines);
}

// Standard output that is a file or a pipe gets whole lines only: a run
// ended at any moment has written nothing of a line it had not ended. On a
// terminal the "Writing" line shows at once, and its marks as each track is
// written.
TEST_F(CollectionTest, ALogNeverGetsHalfALineATerminalSeesTheMarksAsTheyCome) {
    SKIP_FOR_WINDOWS_PROGRAM("POSIX signals and a pseudo-terminal");
    WriteFile("a.wrk", kSong);
    WriteFile("big.wrk", ManyTracks());
    // On a terminal nobody reads: the run waits in a mark, the line and the
    // first marks shown.
    RunOptions watched;
    watched.stdoutOnTerminal = true;
    watched.whileRunning = [this](pid_t pid) {
        // The lines before the marks are far less than a terminal holds, so
        // what fills it is marks.
        if (!AwaitWriting(pid, "a.mid")) ADD_FAILURE() << "big.mid was not seen being written";
        else if (!AwaitHeld(pid)) ADD_FAILURE() << "vok was not held by the terminal";
        kill(pid, SIGKILL);
    };
    const VokRun t = RunOnTerminal({"a", "big"}, watched);
    EXPECT_EQ(t.signal, SIGKILL);
    EXPECT_TRUE(StartsWith(t.tty, Converted("a.wrk", "a.mid") + StartOf("big.wrk", "big.mid") + kMark))
        << t;
    // Into a pipe, a run of many long lines ended at moments all through it.
    MakeDir("many");
    std::string whole;
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", i);
        const std::string base = "many/" + std::string(150, 'n') + name;
        WriteFile(base + ".wrk", kSong);
        whole += Converted(base + ".wrk", base + ".mid");
    }
    whole += kDone;
    // The time of a whole run, which the runs below are ended within.
    const auto start = std::chrono::steady_clock::now();
    const VokRun all = Run({"many/*"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(all.out, whole) << all;
    size_t cut = 0;
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        for (const std::string &n : List("many"))
            if (EndsWith(n, ".mid")) Remove("many/" + n);
        RunOptions opt;
        opt.whileRunning = [round, took](pid_t pid) {
            usleep(useconds_t(took * 1e6 * (round + 1) / 16));
            kill(pid, SIGKILL);
        };
        const VokRun r = Run({"many/*"}, opt);
        EXPECT_TRUE(r.out.empty() || EndsWith(r.out, "\n"))
            << r.out.size() << " bytes: " << r.out.substr(r.out.size() > 80 ? r.out.size() - 80 : 0);
        EXPECT_TRUE(StartsWith(whole, r.out));
        if (!r.out.empty() && r.out.size() < whole.size()) ++cut;
    }
    std::printf("%zu of 15 runs ended part way through their lines\n", cut);
}

// ---------------------------------------------------------------- what a replacement keeps

// An output that replaces a file takes its permissions only from a regular
// file: a link (to a device, or to a file of other permissions) is
// replaced by a new file with a new file's permissions, and what it led to
// stays as it was. A file whose permissions cannot be kept is not replaced:
// the run says so and ends.
TEST_F(CollectionTest, AReplacementKeepsOnlyARegularFilesPermissions) {
    SKIP_FOR_WINDOWS_PROGRAM("permission bits and symbolic links");
    WriteFile("x.wrk", kSong);
    WriteFile("secret", Text("secret"));
    ASSERT_EQ(chmod(Path("secret").c_str(), 0600), 0);
    const std::vector<uint8_t> mid = ExpectedMid(120);
    const struct {
        const char *name;
        void (*prepare)(CollectionTest &t);
        unsigned mode;
    } cases[] = {
        {"a link to /dev/null", [](CollectionTest &t) { t.SymLink("/dev/null", "x.mid"); }, 0644},
        {"a link to a file of mode 600", [](CollectionTest &t) { t.SymLink("secret", "x.mid"); },
         0644},
        {"a dangling link", [](CollectionTest &t) { t.SymLink("nowhere", "x.mid"); }, 0644},
        {"a file of mode 600",
         [](CollectionTest &t) {
             WriteBytes(t.Path("x.mid"), Text("old"));
             chmod(t.Path("x.mid").c_str(), 0600);
         },
         0600},
        {"a file of mode 640, a hard link of another",
         [](CollectionTest &t) {
             WriteBytes(t.Path("other.mid"), Text("old"));
             chmod(t.Path("other.mid").c_str(), 0640);
             t.HardLink("other.mid", "x.mid");
         },
         0640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Remove("x.mid");
        Remove("other.mid");
        c.prepare(*this);
        const VokRun r = Run({"x"});
        EXPECT_EQ(r.status, 0) << r;
        struct stat st;
        ASSERT_EQ(lstat(Path("x.mid").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_TRUE(SameBytes(mid, ReadFile("x.mid")));
        EXPECT_TRUE(SameBytes(Text("secret"), ReadFile("secret")));
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        if (Exists("other.mid")) {
            EXPECT_TRUE(SameBytes(Text("old"), ReadFile("other.mid")));
        }
    }

    if (!CanLack()) return;
    // Where permissions cannot be set, a new output needs none set; a file
    // of other permissions is left as it was.
    Remove("x.mid");
    Remove("other.mid");
    RunOptions opt;
    opt.lacks = kFailsFchmod;
    VokRun r = Run({"x"}, opt);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(SameBytes(mid, ReadFile("x.mid")));
    WriteFile("x.mid", Text("old"));
    ASSERT_EQ(chmod(Path("x.mid").c_str(), 0600), 0);
    for (unsigned lacks : {0u, unsigned(kLacksUnnamedFiles)}) {
        SCOPED_TRACE(lacks ? "no files without a name" : "a file without a name");
        opt.lacks = kFailsFchmod | lacks;
        r = Run({"x"}, opt);
        EXPECT_EQ(r.out, StartOf("x.wrk", "x.mid") + "\n") << r;
        EXPECT_EQ(r.err, "vok: x.mid: cannot keep the permissions of the file it replaces: " +
                             std::string(std::strerror(EPERM)) + "\nMid file open Error..\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(SameBytes(Text("old"), ReadFile("x.mid")));
        EXPECT_EQ(List(), (std::vector<std::string>{"secret", "x.mid", "x.wrk"}));
    }
}

}  // namespace
