// How a run ends when its surroundings fail it: signals, a file-size limit,
// memory running short, a standard output that cannot be written, and names
// too long for a temporary file. Whatever ends the run, no temporary file is
// left behind and an older output survives byte for byte; whatever fails is
// named on standard error.
#include <csignal>
#include <cstring>
#include <dirent.h>

#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

const std::string kMark = "\xE2\x97\x8B";

// A song of many empty tracks: its progress marks fill a terminal that
// nobody reads, so that vok waits in the write of a mark, its temporary
// file open, until the test has done what it wants.
const std::vector<uint8_t> &ManyTracks() {
    static const std::vector<uint8_t> bytes = [] {
        WrkBuilder w(120);
        for (int i = 0; i < 30000; ++i) w.Events(0, {});
        return w.End().bytes;
    }();
    return bytes;
}

const std::vector<uint8_t> kSmall = WrkBuilder(120).Tempo({{0, 12000}}).End().bytes;

std::string StartOf(const std::string &wrk, const std::string &mid) {
    return "Reading - " + wrk + " ... OK !!\nWriting - " + mid + " : ";
}

std::string Converted(const std::string &wrk, const std::string &mid) {
    return StartOf(wrk, mid) + "\n\n";
}

// What EndingTest::AwaitOutputFile returns for a file without a name.
const std::string kUnnamed = "(a file without a name)";

class EndingTest : public VokTest {
protected:
    // The hidden temporary files of the test's directory.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> t;
        for (const std::string &n : List())
            if (n[0] == '.') t.push_back(n);
        return t;
    }

    // Whether vok (`pid`) holds open a file without a name in the
    // directory `rel`, as /proc shows a process's open files.
    bool WritesUnnamed(pid_t pid, const std::string &rel = "") const {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
        char real[PATH_MAX];
        const std::string where = rel.empty() ? dir : Path(rel);
        const std::string unnamed =
            (realpath(where.c_str(), real) ? std::string(real) : where) + "/#";
        bool found = false;
        DIR *d = opendir(fds.c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            char to[PATH_MAX];
            const ssize_t n = readlink((fds + e->d_name).c_str(), to, sizeof to - 1);
            const std::string target(to, n > 0 ? size_t(n) : 0);
            if (StartsWith(target, unnamed) && EndsWith(target, " (deleted)")) found = true;
        }
        if (d) closedir(d);
        return found;
    }

    // Waits until vok has created the file it writes its output into, and
    // returns the name of that file: its hidden temporary file, or
    // kUnnamed for a file without a name ("" after 30 seconds without one).
    std::string AwaitOutputFile(pid_t pid) const {
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> t = Temporaries();
            if (!t.empty()) return t.front();
            if (WritesUnnamed(pid)) return kUnnamed;
            usleep(10000);
        }
        return std::string();
    }

    // Runs vok on `args` with its standard output on a terminal that is
    // not read until the file of its output exists; then `act` runs.
    VokRun RunHeld(const std::vector<std::string> &args, std::function<void(pid_t)> act,
                   RunOptions opt = {}) {
        opt.stdoutOnTerminal = true;
        opt.whileRunning = [this, act](pid_t pid) {
            if (AwaitOutputFile(pid).empty()) {
                ADD_FAILURE() << "no file of the output appeared";
                kill(pid, SIGKILL);
                return;
            }
            act(pid);
        };
        return RunOnTerminal(args, opt);
    }

    // The entries of `rel` while vok writes the output of its second work
    // file, once some of the output's bytes are written: vok's first output
    // must be in place, and the second written either into a file without a
    // name (as /proc shows vok's open files) or into a hidden temporary
    // file. Empty when neither shows within 30 seconds.
    std::vector<std::string> AwaitSecondOutput(pid_t pid, const std::string &rel,
                                               const std::string &first) const {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
        char real[PATH_MAX];
        const std::string unnamed =
            (realpath(Path(rel).c_str(), real) ? std::string(real) : Path(rel)) + "/#";
        for (int i = 0; i < 3000; ++i, usleep(10000)) {
            const std::vector<std::string> names = List(rel);
            if (!Exists(rel + "/" + first)) continue;
            std::vector<std::string> written;
            for (const std::string &n : names)
                if (n[0] == '.') written.push_back(Path(rel + "/" + n));
            DIR *d = opendir(fds.c_str());
            while (dirent *e = d ? readdir(d) : nullptr) {
                char to[PATH_MAX];
                const ssize_t n = readlink((fds + e->d_name).c_str(), to, sizeof to - 1);
                const std::string target(to, n > 0 ? size_t(n) : 0);
                if (StartsWith(target, unnamed) && EndsWith(target, " (deleted)"))
                    written.push_back(fds + e->d_name);
            }
            if (d) closedir(d);
            struct stat st;
            if (written.size() == 1 && stat(written[0].c_str(), &st) == 0 && st.st_size > 0)
                return names;
        }
        return {};
    }
};

// ManyTracks with a few notes in each track: what vok writes before it
// waits for the terminal is longer than the writer's buffer.
const std::vector<uint8_t> &LongOutput() {
    static const std::vector<uint8_t> bytes = [] {
        WrkBuilder w(120);
        std::vector<WrkEv> notes;
        for (uint32_t i = 0; i < 4; ++i) notes.push_back({i * 30, 0x90, uint8_t(50 + i), 90, 20});
        for (int i = 0; i < 30000; ++i) w.Events(0, notes);
        return w.End().bytes;
    }();
    return bytes;
}

// Whether files without a name can be made in `path`.
bool UnnamedFilesIn(const std::string &path) {
    const int fd = open(path.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Every signal that ends a process by default, sent while the output is
// being written over an old one: nothing of the new output is left (where
// the system has files without a name, there is none to remove; where it
// has not, the hidden temporary file is removed), the old output stays,
// and vok ends by that very signal, as its caller expects.
TEST_F(EndingTest, SignalsRemoveTheTemporaryFile) {
    SKIP_FOR_WINDOWS_PROGRAM("POSIX signals; the Windows stage interrupts vok.exe with Ctrl+C");
    WriteFile("big.wrk", ManyTracks());
    const std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,
                                      SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                      SIGIO,     SIGPWR,  SIGSYS,  SIGABRT, SIGSTKFLT,
                                      SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
    // With several files at a time, a file's lines are shown once it is
    // converted, just before its output is named: none yet, or those.
    for (const std::string jobs : {"-j1", "-j4"})
    for (unsigned lacks : {0u, unsigned(kLacksUnnamedFiles)}) {
        if (lacks && !CanLack()) continue;
        for (int sig : signals) {
            SCOPED_TRACE(jobs + (lacks ? ", no files without a name" : "") + ", signal " +
                         std::to_string(sig) + " " + strsignal(sig));
            WriteFile("big.mid", Text("old output"));
            RunOptions opt;
            opt.lacks = lacks;
            std::string file;
            const VokRun r = RunHeld({jobs, "big"}, [&](pid_t pid) {
                file = AwaitOutputFile(pid);
                kill(pid, sig);
            }, opt);
            EXPECT_EQ(r.signal, sig) << r;
            EXPECT_EQ(file == kUnnamed, lacks == 0) << file;
            EXPECT_TRUE(StartsWith(r.tty, StartOf("big.wrk", "big.mid")) ||
                        (jobs != "-j1" && r.tty.empty()))
                << r;
            EXPECT_EQ(List(), (std::vector<std::string>{"big.mid", "big.wrk"}));
            EXPECT_TRUE(SameBytes(Text("old output"), ReadFile("big.mid")));
        }
    }
}

// A signal that was ignored when vok started stays ignored: nohup's SIGHUP,
// and SIGINT and SIGQUIT of a job a shell starts in the background. The run
// goes on to its end.
TEST_F(EndingTest, SignalsIgnoredAtStartStayIgnored) {
    SKIP_FOR_WINDOWS_PROGRAM("POSIX signals");
    WriteFile("big.wrk", ManyTracks());
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        Remove("big.mid");
        RunOptions opt;
        opt.ignoredSignals = {sig};
        const VokRun r = RunHeld({"big"}, [sig](pid_t pid) { kill(pid, sig); }, opt);
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.status, 0);
        std::string marks;
        for (int i = 0; i < 30000; ++i) marks += kMark;
        EXPECT_EQ(r.tty, StartOf("big.wrk", "big.mid") + marks + "\n\n" + kDone);
        EXPECT_EQ(List(), (std::vector<std::string>{"big.mid", "big.wrk"}));
        const std::vector<uint8_t> mid = ReadFile("big.mid");
        EXPECT_EQ(mid.size(), 88u + 30000u * 12u);
        EXPECT_EQ(CheckSmf(mid), "");
    }
}

// A file-size limit makes the writes fail with "File too large", whether
// the caller left its signal at the default (which would end vok) or
// ignored it: the message names the output, the temporary file is gone,
// and the run ends with status 1.
TEST_F(EndingTest, FileSizeLimitIsAFailedWrite) {
    SKIP_FOR_WINDOWS_PROGRAM("Windows has no file size limit (RLIMIT_FSIZE)");
    WriteFile("big.wrk", ManyTracks());
    WriteFile("big.mid", Text("old output"));
    for (bool ignored : {false, true}) {
        for (rlim_t limit : {rlim_t(0), rlim_t(10000), rlim_t(200000)}) {
            SCOPED_TRACE(std::string(ignored ? "SIGXFSZ ignored, " : "SIGXFSZ at its default, ") +
                         "limit " + std::to_string(limit));
            RunOptions opt;
            opt.fileSizeLimit = limit;
            if (ignored) opt.ignoredSignals = {SIGXFSZ};
            const VokRun r = Run({"big", "big"}, opt);
            EXPECT_EQ(r.signal, 0) << r;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, StartOf("big.wrk", "big.mid") + "\n");
            EXPECT_EQ(r.err, "vok: big.mid: cannot write: " + std::string(std::strerror(EFBIG)) + "\n");
            EXPECT_EQ(List(), (std::vector<std::string>{"big.mid", "big.wrk"}));
            EXPECT_TRUE(SameBytes(Text("old output"), ReadFile("big.mid")));
        }
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOK_SANITIZED 1
#endif
#endif

// Memory running short at any point of a run (an address-space limit, as
// `ulimit -v` sets, raised step by step from the least in which the
// program is loaded at all): each run either does its work whole or says
// "Memory allocation error....." and ends with status 1, never by a
// signal (an abort among them, status 134), and leaves no temporary file
// and the old output as it was. The same for a listing, whose conversion
// runs short as well as its own work. The first steps are 4 KiB, where
// vok itself starts up, then 128 KiB.
TEST_F(EndingTest, MemoryRunningShortIsReported) {
    SKIP_FOR_WINDOWS_PROGRAM("an address-space limit (RLIMIT_AS) leaves wine no room to start");
#ifdef VOK_SANITIZED
    GTEST_SKIP() << "the sanitizers need far more address space than any limit here";
#else
    std::vector<WrkEv> events;
    for (uint32_t i = 0; i < 20000; ++i) events.push_back({i * 4, 0x90, uint8_t(30 + i % 60), 90, 3});
    WrkBuilder w(480);
    w.Sysex(1, 0, "", {0xF0, 0x43, 0x90, 0x10, 0xF7});  // mended when called
    for (int16_t t = 0; t < 4; ++t) w.Track(t, "T", "", uint8_t(t)).Events(t, events);
    w.Events(4, {{0, 0xF0, 1, 0, 0}});
    WriteFile("song.wrk", w.End().bytes);
    ASSERT_EQ(Run({"song"}).status, 2);
    const std::vector<uint8_t> whole = ReadFile("song.mid");
    const VokRun listing = Run({"--dump", "song"});
    ASSERT_EQ(listing.status, 2);
    WriteFile("song.mid", Text("old output"));

    // The least address space in which the program is loaded, to 4 KiB:
    // below it the dynamic loader cannot map the libraries and says so.
    auto loaded = [](const VokRun &r) {
        return r.err.find("error while loading shared libraries") == std::string::npos &&
               r.status != 127;
    };
    rlim_t low = 1 << 20, high = 256 << 20;
    while (high - low > (4 << 10)) {
        RunOptions opt;
        opt.memoryLimit = (low + high) / 2 / 4096 * 4096;
        (loaded(Run({"--version"}, opt)) ? high : low) = opt.memoryLimit;
    }
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;  // when it has memory enough
    } runs[] = {
        {"a conversion", {"song"}, 2},
        {"a listing", {"--dump", "song"}, 2},
        {"the version", {"--version"}, 0},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.what);
        size_t failed = 0;
        bool done = false;
        rlim_t limit = high;
        for (; !done && limit < high + (64 << 20); limit += limit < high + (512 << 10) ? 4 << 10 : 128 << 10) {
            SCOPED_TRACE("address space " + std::to_string(limit));
            RunOptions opt;
            opt.memoryLimit = limit;
            const VokRun r = Run(run.args, opt);
            ASSERT_EQ(r.signal, 0) << r;
            ASSERT_TRUE(loaded(r)) << r;
            EXPECT_EQ(Temporaries(), std::vector<std::string>{});
            if (r.status == run.status) {
                done = true;
                if (run.args[0] == "song") {
                    EXPECT_TRUE(SameBytes(whole, ReadFile("song.mid")));
                }
                if (run.args[0] == "--dump") {
                    EXPECT_EQ(r.out, listing.out);
                }
                WriteFile("song.mid", Text("old output"));
            } else {
                ++failed;
                EXPECT_EQ(r.status, 1) << r;
                EXPECT_TRUE(EndsWith(r.err, "Memory allocation error.....\n")) << r;
                EXPECT_TRUE(SameBytes(Text("old output"), ReadFile("song.mid")));
            }
        }
        EXPECT_TRUE(done);
        EXPECT_GT(failed, 0u);
        std::printf("memory: %s: vok is loaded in %zu KiB; %zu runs ran short, one fit in %zu KiB\n",
                    run.what, static_cast<size_t>(high >> 10), failed,
                    static_cast<size_t>((limit >> 10) - (limit < high + (512 << 10) ? 4 : 128)));
    }
#endif
}

// A standard output that cannot be written is an error like any other: it
// is named once on standard error and the exit status is 1, while every
// output file is written as it would be.
TEST_F(EndingTest, StandardOutputThatCannotBeWritten) {
    WriteFile("a.wrk", kSmall);
    WriteFile("b.wrk", kSmall);
    const std::vector<uint8_t> mid = ExpectedMid(120, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    const std::string full = std::strerror(ENOSPC), pipe = std::strerror(EPIPE),
                      closed = std::strerror(EBADF);
    const struct {
        std::vector<std::string> args;
        Stdout to;
        std::string err;
        bool converts;
    } cases[] = {
        {{"a", "b"}, Stdout::Full, "vok: standard output: " + full + "\n", true},
        {{"a", "b"}, Stdout::BrokenPipe, "vok: standard output: " + pipe + "\n", true},
        {{"a", "b"}, Stdout::Closed, "vok: standard output: " + closed + "\n", true},
        {{"nothing"}, Stdout::Full,
         "vok: nothing: no matching work file\nvok: standard output: " + full + "\n", false},
        {{"--help"}, Stdout::Full, "vok: standard output: " + full + "\n", false},
        {{"--help"}, Stdout::BrokenPipe, "vok: standard output: " + pipe + "\n", false},
        {{"--version"}, Stdout::Closed, "vok: standard output: " + closed + "\n", false},
        {{"--dump", "a", "b"}, Stdout::BrokenPipe, "vok: cannot write the listing: " + pipe + "\n",
         false},
        {{"--dump", "--json", "a"}, Stdout::Full, "vok: cannot write the listing: " + full + "\n",
         false},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        SCOPED_TRACE("vok" + shown);
        Remove("a.mid");
        Remove("b.mid");
        RunOptions opt;
        opt.stdoutTo = c.to;
        const VokRun r = Run(c.args, opt);
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        if (c.converts) {
            EXPECT_TRUE(SameBytes(mid, ReadFile("a.mid")));
            EXPECT_TRUE(SameBytes(mid, ReadFile("b.mid")));
        }
        EXPECT_EQ(List().size(), c.converts ? 4u : 2u);
    }
}

// An output is written into a file without a name in its directory, which
// vok links to the output's name once it is complete (a new output), or to
// a temporary name renamed over the old file right after (a replacement).
// The run below writes a small song's output first and then a long one's,
// and acts while that is being written, its first bytes on disk: the
// directory then holds no entry for it, and a SIGKILL leaves none, the old
// output as it was. A name that appears meanwhile is replaced as a rename
// replaces it; where the output cannot be put in place, the message names
// it and the reason and nothing is left. Where the system has no files
// without a name, the hidden temporary file is used, and a SIGKILL leaves
// that.
TEST_F(EndingTest, OutputsHaveNoNameUntilComplete) {
    SKIP_FOR_WINDOWS_PROGRAM("files without a name are a Linux system's");
    if (!UnnamedFilesIn(dir)) GTEST_SKIP() << dir << ": no files without a name (O_TMPFILE) here";
    const std::string noOther = OpenToOthers();
    const std::string kTemp = ".long.mid.XXXXXX";
    const struct Case {
        std::string name;
        bool unprivileged;
        unsigned lacks;
        void (*act)(pid_t pid, const std::string &where);
        int signal, status;
        std::string err;
        std::vector<std::string> after;  // below w, kTemp for the temporary file
        bool replaces = false;           // long.mid is there before, "old output"
    } cases[] = {
        {"killed by SIGKILL", false, 0, [](pid_t pid, const std::string &) { kill(pid, SIGKILL); },
         SIGKILL, -1, "", {"a.mid", "a.wrk", "long.wrk"}},
        {"a replacement killed by SIGKILL", false, 0,
         [](pid_t pid, const std::string &) { kill(pid, SIGKILL); },
         SIGKILL, -1, "", {"a.mid", "a.wrk", "long.mid", "long.wrk"}, true},
        {"a replacement", false, 0, [](pid_t, const std::string &) {}, 0, 0, "",
         {"a.mid", "a.wrk", "long.mid", "long.wrk"}, true},
        {"a replacement whose old file goes meanwhile", false, 0,
         [](pid_t, const std::string &w) { unlink((w + "/long.mid").c_str()); }, 0, 0, "",
         {"a.mid", "a.wrk", "long.mid", "long.wrk"}, true},
        {"a replacement, linked through /proc, killed by SIGKILL", true, kLacksLinkByDescriptor,
         [](pid_t pid, const std::string &) { kill(pid, SIGKILL); },
         SIGKILL, -1, "", {"a.mid", "a.wrk", "long.mid", "long.wrk"}, true},
        {"a file made at its name", false, 0,
         [](pid_t, const std::string &w) { WriteBytes(w + "/long.mid", Text("other")); },
         0, 0, "", {"a.mid", "a.wrk", "long.mid", "long.wrk"}},
        {"a directory made at its name", false, 0,
         [](pid_t, const std::string &w) { mkdir((w + "/long.mid").c_str(), 0755); },
         0, 1, "vok: long.mid: cannot write: Is a directory\n",
         {"a.mid", "a.wrk", "long.mid/", "long.wrk"}},
        {"its directory closed to the run", true, 0,
         [](pid_t, const std::string &w) { chmod(w.c_str(), 0555); },
         0, 1, "vok: long.mid: cannot write: Permission denied\n", {"a.mid", "a.wrk", "long.wrk"}},
        {"linked through /proc, a file made at its name", true, kLacksLinkByDescriptor,
         [](pid_t, const std::string &w) { WriteBytes(w + "/long.mid", Text("other")); },
         0, 0, "", {"a.mid", "a.wrk", "long.mid", "long.wrk"}},
        {"linked through /proc, killed by SIGKILL", true, kLacksLinkByDescriptor,
         [](pid_t pid, const std::string &) { kill(pid, SIGKILL); },
         SIGKILL, -1, "", {"a.mid", "a.wrk", "long.wrk"}},
        {"no files without a name, killed by SIGKILL", false, kLacksUnnamedFiles,
         [](pid_t pid, const std::string &) { kill(pid, SIGKILL); },
         SIGKILL, -1, "", {kTemp, "a.mid", "a.wrk", "long.wrk"}},
    };
    WriteFile("long.wrk", LongOutput());
    ASSERT_EQ(Run({"long"}).status, 0);
    const std::vector<uint8_t> whole = ReadFile("long.mid");
    ASSERT_GT(whole.size(), 16u * 65536);
    // The names below w, the temporary file by its pattern.
    auto named = [&](std::vector<std::string> names) {
        for (std::string &n : names) {
            if (StartsWith(n, "w/")) n.erase(0, 2);
            if (StartsWith(n, ".long.mid.") && n.size() == kTemp.size()) n = kTemp;
        }
        return names;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.unprivileged && !noOther.empty()) || (c.lacks && !CanLack())) continue;
        Remove("w");
        MakeDir("w");
        ASSERT_EQ(chmod(Path("w").c_str(), 0777), 0);
        WriteFile("w/a.wrk", kSmall);
        WriteFile("w/long.wrk", LongOutput());
        if (c.replaces) {
            WriteFile("w/long.mid", Text("old output"));
            ASSERT_EQ(chmod(Path("w/long.mid").c_str(), 0666), 0);
        }
        RunOptions opt;
        opt.cwd = "w";
        opt.unprivileged = c.unprivileged;
        opt.lacks = c.lacks;
        opt.stdoutOnTerminal = true;
        std::vector<std::string> during;
        opt.whileRunning = [&](pid_t pid) {
            during = AwaitSecondOutput(pid, "w", "a.mid");
            if (during.empty()) {
                ADD_FAILURE() << "the second output was not seen being written";
                kill(pid, SIGKILL);
                return;
            }
            c.act(pid, Path("w"));
        };
        const VokRun r = RunOnTerminal({"a", "long"}, opt);
        EXPECT_EQ(r.signal, c.signal) << r;
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.err, c.err) << r;
        std::vector<std::string> written = {"a.mid", "a.wrk", "long.wrk"};
        if (c.replaces) written.insert(written.begin() + 2, "long.mid");
        if (c.lacks & kLacksUnnamedFiles) written.insert(written.begin(), kTemp);
        EXPECT_EQ(named(during), written);
        EXPECT_EQ(named(Tree("w")), c.after);
        if (c.status == 0) {
            EXPECT_TRUE(SameBytes(whole, ReadFile("w/long.mid")));
            struct stat st;
            ASSERT_EQ(stat(Path("w/long.mid").c_str(), &st), 0);
            // A replacement takes the permissions the old file had when it began.
            EXPECT_EQ(st.st_mode & 07777, c.replaces ? 0666u : 0644u);
        } else if (c.replaces) {
            EXPECT_TRUE(SameBytes(Text("old output"), ReadFile("w/long.mid")));
        }
    }
    if (!noOther.empty()) GTEST_SKIP() << "ran as this user alone: " << noOther;
}

// Names up to the longest a file system allows convert, the longest being
// 255 bytes (82 CJK characters and ".wrk" among them): the temporary name
// is cut short to fit, never inside a character.
TEST_F(EndingTest, LongNamesConvert) {
    std::string cjk;
    for (int i = 0; i < 82; ++i) cjk += "\xE6\xBC\xA2";  // U+6F22
    std::vector<std::string> bases = {cjk, cjk + "ab", cjk + "abc", cjk + "\xE6\xBC\xA2",
                                      std::string(243, 'x'), std::string(251, 'y')};
    for (size_t n = 244; n <= 250; ++n) bases.push_back(std::string(n, 'a' + char(n % 26)));
    for (const std::string &base : bases) {
        SCOPED_TRACE(std::to_string(base.size() + 4) + " bytes");
        WriteFile(base + ".wrk", kSmall);
        WriteFile(base + ".mid", Text("old output"));
        const VokRun r = Run({base + ".wrk"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, Converted(base + ".wrk", base + ".mid") + kDone);
        EXPECT_EQ(CheckSmf(ReadFile(base + ".mid")), "");
        EXPECT_EQ(List(), (std::vector<std::string>{base + ".mid", base + ".wrk"}));
        Remove(base + ".wrk");
        Remove(base + ".mid");
    }

    // The temporary file of 83 CJK characters, seen while it is written on
    // a system without files without a name: the 247 bytes left for the
    // name end inside the 83rd character, which is left out whole.
    if (!CanLack()) return;
    const std::string base = cjk + "\xE6\xBC\xA2";
    WriteFile(base + ".wrk", ManyTracks());
    std::string temp;
    RunOptions opt;
    opt.lacks = kLacksUnnamedFiles;
    const VokRun r = RunHeld({"*"}, [&](pid_t pid) { temp = AwaitOutputFile(pid); }, opt);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(temp.size(), 1 + 246 + 7u) << temp;  // "." + the characters that fit + ".XXXXXX"
    EXPECT_EQ(temp.substr(0, 248), "." + cjk + ".");
    EXPECT_EQ(List(), (std::vector<std::string>{base + ".mid", base + ".wrk"}));
}

}  // namespace
