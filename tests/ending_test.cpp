// How a run ends when its surroundings fail it: signals, a file-size limit,
// memory running short, a standard output that cannot be written, and names
// too long for a temporary file. Whatever ends the run, no temporary file is
// left behind and an older output survives byte for byte; whatever fails is
// named on standard error.
#include <csignal>
#include <cstring>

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

class EndingTest : public VokTest {
protected:
    // The hidden temporary files of the test's directory.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> t;
        for (const std::string &n : List())
            if (n[0] == '.') t.push_back(n);
        return t;
    }

    // Waits until vok has created its temporary file, and returns its name
    // ("" after 30 seconds without one).
    std::string AwaitTemporary() const {
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> t = Temporaries();
            if (!t.empty()) return t.front();
            usleep(10000);
        }
        return std::string();
    }

    // Runs vok on `args` with its standard output on a terminal that is
    // not read until its temporary file exists; then `act` runs.
    VokRun RunHeld(const std::vector<std::string> &args, std::function<void(pid_t)> act,
                   RunOptions opt = {}) {
        opt.stdoutOnTerminal = true;
        opt.whileRunning = [this, act](pid_t pid) {
            if (AwaitTemporary().empty()) {
                ADD_FAILURE() << "no temporary file appeared";
                kill(pid, SIGKILL);
                return;
            }
            act(pid);
        };
        return RunOnTerminal(args, opt);
    }
};

// Every signal that ends a process by default, sent while the output is
// being written: the temporary file is removed, the old output stays, and
// vok ends by that very signal, as its caller expects.
TEST_F(EndingTest, SignalsRemoveTheTemporaryFile) {
    WriteFile("big.wrk", ManyTracks());
    const std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,
                                      SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                      SIGIO,     SIGPWR,  SIGSYS,  SIGABRT, SIGSTKFLT,
                                      SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
    for (int sig : signals) {
        SCOPED_TRACE(std::string("signal ") + std::to_string(sig) + " " + strsignal(sig));
        WriteFile("big.mid", Text("old output"));
        const VokRun r = RunHeld({"big"}, [sig](pid_t pid) { kill(pid, sig); });
        EXPECT_EQ(r.signal, sig) << r;
        EXPECT_TRUE(StartsWith(r.tty, StartOf("big.wrk", "big.mid"))) << r;
        EXPECT_EQ(List(), (std::vector<std::string>{"big.mid", "big.wrk"}));
        EXPECT_TRUE(SameBytes(Text("old output"), ReadFile("big.mid")));
    }
}

// A signal that was ignored when vok started stays ignored: nohup's SIGHUP,
// and SIGINT and SIGQUIT of a job a shell starts in the background. The run
// goes on to its end.
TEST_F(EndingTest, SignalsIgnoredAtStartStayIgnored) {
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

#if defined(__SANITIZE_ADDRESS__)
#define VOK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOK_SANITIZED 1
#endif
#endif

// Memory running short at any point of a conversion (an address-space limit
// raised step by step from the least that vok starts with): each run either
// converts the song whole or says "Memory allocation error....." and ends
// with status 1, never by a signal, and leaves no temporary file and the
// old output as it was.
TEST_F(EndingTest, MemoryRunningShortIsReported) {
#ifdef VOK_SANITIZED
    GTEST_SKIP() << "the sanitizers need far more address space than any limit here";
#else
    std::vector<WrkEv> events;
    for (uint32_t i = 0; i < 65535; ++i) events.push_back({i * 4, 0x90, uint8_t(30 + i % 60), 90, 3});
    WrkBuilder w(480);
    for (int16_t t = 0; t < 4; ++t) w.Track(t, "T", "", uint8_t(t)).Events(t, events);
    WriteFile("song.wrk", w.End().bytes);
    ASSERT_EQ(Run({"song"}).status, 0);
    const std::vector<uint8_t> whole = ReadFile("song.mid");
    WriteFile("song.mid", Text("old output"));

    // The least address space in which vok starts at all, to 64 KiB.
    rlim_t low = 1 << 20, high = 256 << 20;
    while (high - low > (64 << 10)) {
        RunOptions opt;
        opt.memoryLimit = (low + high) / 2;
        (Run({"--version"}, opt).status == 0 ? high : low) = opt.memoryLimit;
    }
    size_t failed = 0;
    bool converted = false;
    for (rlim_t limit = high; !converted && limit < high + (64 << 20); limit += 128 << 10) {
        SCOPED_TRACE("address space " + std::to_string(limit));
        RunOptions opt;
        opt.memoryLimit = limit;
        const VokRun r = Run({"song"}, opt);
        ASSERT_EQ(r.signal, 0) << r;
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
        if (r.status == 0) {
            converted = true;
            EXPECT_TRUE(SameBytes(whole, ReadFile("song.mid")));
        } else {
            ++failed;
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_TRUE(EndsWith(r.err, "Memory allocation error.....\n")) << r;
            EXPECT_TRUE(SameBytes(Text("old output"), ReadFile("song.mid")));
        }
    }
    EXPECT_TRUE(converted);
    EXPECT_GT(failed, 0u);
    std::printf("memory: vok starts in %zu KiB; %zu conversions ran short before one fit\n",
                static_cast<size_t>(high >> 10), failed);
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

    // The temporary file of 83 CJK characters, seen while it is written:
    // the 247 bytes left for the name end inside the 83rd character, which
    // is left out whole.
    const std::string base = cjk + "\xE6\xBC\xA2";
    WriteFile(base + ".wrk", ManyTracks());
    std::string temp;
    const VokRun r = RunHeld({"*"}, [&](pid_t) { temp = AwaitTemporary(); });
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(temp.size(), 1 + 246 + 7u) << temp;  // "." + the characters that fit + ".XXXXXX"
    EXPECT_EQ(temp.substr(0, 248), "." + cjk + ".");
    EXPECT_EQ(List(), (std::vector<std::string>{base + ".mid", base + ".wrk"}));
}

}  // namespace
