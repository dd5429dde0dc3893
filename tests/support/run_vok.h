// Running the built vok on real files, for end-to-end tests.
//
//   class DriverTest : public VokTest {};
//   TEST_F(DriverTest, Converts) {
//       WriteFile("song.wrk", WrkBuilder(480).End().bytes);
//       VokRun r = Run({"song"});
//       EXPECT_EQ(r.status, 0);
//       EXPECT_TRUE(SameBytes(expected, ReadFile("song.mid")));
//   }
//
// Every test gets a fresh directory (removed afterwards) that is also the
// working directory of the runs unless RunOptions::cwd says otherwise, and
// the umask 022 while it runs, whatever the user's is. vok
// runs with standard input from /dev/null and, detached by setsid, without a
// controlling terminal; its standard output and standard error come back
// separately. RunOnTerminal gives it a pseudo-terminal as its controlling
// terminal instead and returns what appeared there as well; with
// RunOptions::stdoutOnTerminal its standard output is that terminal too, as
// when a person watches. RunOptions also sets limits, signals ignored from
// the start, a standard output that cannot be written, and something to do
// while vok runs, and what the system is to lack (RunOptions::lacks).
// ExpectedMid (expected_mid.h) builds the bytes vok writes for a given
// conductor track and track chunks; sandbox.h makes the system lack what
// RunOptions::lacks names.
//
// The program run is the built vok, or the one that the environment variable
// VOK_PROGRAM names, started through the command in VOK_EMULATOR when that is
// set: VOK_PROGRAM=$PWD/build-windows/vok.exe VOK_EMULATOR=$PWD/cmake/run-wine
// runs every test against the Windows build. A case that cannot hold for a
// Windows program (permission bits, another user, a pseudo-terminal, POSIX
// signals) says so with SKIP_FOR_WINDOWS_PROGRAM.
#pragma once

#include <gtest/gtest.h>

#include "bytes.h"
#include "expected_mid.h"
#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>


#ifndef VOK_BINARY
#error "VOK_BINARY must name the built vok"
#endif

// Where vok's standard output goes when it is not collected.
enum class Stdout {
    Pipe,        // a pipe the test reads: VokRun::out
    BrokenPipe,  // a pipe whose reader has gone, as after `| head -1`
    Full,        // /dev/full: every write fails for want of space
    Closed,      // no standard output at all, as after `>&-`
};

// How long a run may take before it is killed, unless the test says: a
// minute, and five under an emulator. wine's console takes a millisecond or
// more for each progress mark that vok shows on a terminal, so that the
// 30,000 marks of a song with as many tracks take most of a minute under
// wine on a busy machine.
inline int DefaultTimeoutSeconds() {
    const char *emulator = std::getenv("VOK_EMULATOR");
    return emulator && *emulator ? 300 : 60;
}

struct RunOptions {
    std::string cwd;                       // "" = the test's directory
    rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE; SIGXFSZ as vok finds it
    int timeoutSeconds = DefaultTimeoutSeconds();  // the run is killed after this
    // Runs vok as an ordinary user: when the tests run as root, vok runs as
    // user and group 65534, so that file permissions hold for it too. The
    // test must have called VokTest::OpenToOthers first.
    bool unprivileged = false;
    std::string binary = "";               // the program to run; "" = the built vok
    rlim_t memoryLimit = RLIM_INFINITY;    // RLIMIT_AS, in bytes
    std::vector<int> ignoredSignals;       // ignored when vok starts, as nohup does
    Stdout stdoutTo = Stdout::Pipe;
    bool stderrToStdout = false;           // both in VokRun::out, in order, as 2>&1
    // RunOnTerminal only: standard output is the terminal as well, and
    // everything written there comes back in VokRun::tty.
    bool stdoutOnTerminal = false;
    // Called with vok's process id once it runs, before anything it writes
    // is read: a terminal nobody reads fills up and holds vok in its next
    // write there.
    std::function<void(pid_t)> whileRunning;
    // What the system lacks: Lack values or-ed together, which a seccomp
    // filter gives by making those calls fail (where CanLack says so).
    unsigned lacks = 0;
    // When 0 or more: standard output and standard error both go to this
    // descriptor of the test, as `> log 2>&1` does (one open file shared by
    // every run given it); VokRun::out and err then stay empty.
    int logFd = -1;
};

struct VokRun {
    int status = -1;   // exit status, or -1 when ended by a signal
    int signal = 0;    // the signal that ended it, or 0
    std::string out;   // standard output
    std::string err;   // standard error
    std::string tty;   // what reached the terminal (RunOnTerminal only)
};

// Prints a run in failure messages: EXPECT_EQ(r.status, 0) << r;
inline std::ostream &operator<<(std::ostream &os, const VokRun &r) {
    os << "\n[status " << r.status;
    if (r.signal) os << ", signal " << r.signal;
    os << "]\n[stdout]\n" << r.out << "\n[stderr]\n" << r.err;
    if (!r.tty.empty()) os << "\n[terminal]\n" << r.tty;
    return os;
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::vector<uint8_t> b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path << ": " << std::strerror(errno);
    if (!b.empty()) {
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size()) << path;
    }
    ASSERT_EQ(std::fclose(f), 0) << path;
}

inline bool PathExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The closing lines of a run that reaches its end: after at least one file
// was converted, and after none was.
inline const std::string kBanner = "vok 1.0 - WRK to Standard MIDI File converter\n";
inline const std::string kDone = "File convert completed..\n" + kBanner;
inline const std::string kNone = "\nFile not exist or wrong name..\n" + kBanner;

inline bool StartsWith(const std::string &s, const std::string &head) {
    return s.rfind(head, 0) == 0;
}
inline bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the program under test is a Windows program (VOK_PROGRAM ends in
// ".exe").
inline bool RunsWindowsProgram() {
    const char *p = std::getenv("VOK_PROGRAM");
    return p && EndsWith(p, ".exe");
}

// The separator that vok puts after a directory typed without one.
inline std::string DirSep() { return RunsWindowsProgram() ? "\\" : "/"; }

// Whether the i-th case of a long sweep runs: every one, or every n-th when
// VOK_SWEEP_STRIDE=n (as under an emulator, where each run costs more).
inline bool SweepRuns(size_t i) {
    const char *s = std::getenv("VOK_SWEEP_STRIDE");
    const long n = s ? std::atol(s) : 1;
    return n <= 1 || i % static_cast<size_t>(n) == 0;
}

#define SKIP_FOR_WINDOWS_PROGRAM(why)                                   \
    do {                                                                \
        if (RunsWindowsProgram()) GTEST_SKIP() << "vok.exe: " << (why); \
    } while (0)

namespace run_vok_detail {

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    return std::remove(path);
}

inline double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Puts on standard output what opt.stdoutTo asks for instead of the pipe.
// In the child after fork: async-signal-safe.
inline bool RedirectStdout(Stdout to) {
    if (to == Stdout::Closed) return close(1) == 0;
    if (to == Stdout::Full) {
        int full = open("/dev/full", O_WRONLY);
        return full >= 0 && dup2(full, 1) == 1 && close(full) == 0;
    }
    int p[2];
    return pipe(p) == 0 && close(p[0]) == 0 && dup2(p[1], 1) == 1 && close(p[1]) == 0;
}

// Runs in the child after fork: everything here is async-signal-safe.
// outFd -1 leaves standard output as it is.
[[noreturn]] inline void ExecChild(const std::vector<char *> &argv, const char *cwd,
                                   const RunOptions &opt, const std::vector<sock_filter> &filter,
                                   int outFd, int errFd, bool nullStdin) {
    if (nullStdin) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0) _exit(126);
        if (in != 0) close(in);
    }
    if (opt.logFd >= 0) outFd = errFd = opt.logFd;
    if ((outFd >= 0 && dup2(outFd, 1) < 0) || dup2(opt.stderrToStdout ? 1 : errFd, 2) < 0)
        _exit(126);
    if (outFd > 2) close(outFd);
    if (errFd > 2 && errFd != outFd) close(errFd);
    if (opt.stdoutTo != Stdout::Pipe && !RedirectStdout(opt.stdoutTo)) _exit(126);
    for (int sig : opt.ignoredSignals) signal(sig, SIG_IGN);
    // A run that a test ends by a signal leaves no core file behind.
    struct rlimit noCore;
    noCore.rlim_cur = 0;
    noCore.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &noCore);
    if (opt.unprivileged && !sandbox_detail::BecomeNobody()) _exit(126);
    if (chdir(cwd) != 0) _exit(126);
    if (opt.fileSizeLimit != RLIM_INFINITY) {
        struct rlimit rl;
        rl.rlim_cur = opt.fileSizeLimit;
        rl.rlim_max = opt.fileSizeLimit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    if (opt.memoryLimit != RLIM_INFINITY) {
        struct rlimit rl;
        rl.rlim_cur = opt.memoryLimit;
        rl.rlim_max = opt.memoryLimit;
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
    }
    if (!sandbox_detail::Lack(filter)) _exit(126);
    execvp(argv[0], argv.data());
    // Says why the program could not be started, with the number of the
    // error, in calls that are safe here.
    const int error = errno;
    char text[] = "run_vok: cannot start the program: error 000\n";
    const size_t n = sizeof text - 1;
    text[n - 4] = static_cast<char>('0' + error / 100 % 10);
    text[n - 3] = static_cast<char>('0' + error / 10 % 10);
    text[n - 2] = static_cast<char>('0' + error % 10);
    if (write(2, text, n) < 0) _exit(127);
    _exit(127);
}

// Reads the pipes (and the terminal's master side, if any) until all of
// them are closed, then reaps the child.
inline VokRun Collect(pid_t pid, int outFd, int errFd, int ttyFd, int timeoutSeconds) {
    VokRun r;
    std::string *sinks[3] = {&r.out, &r.err, &r.tty};
    int fds[3] = {outFd, errFd, ttyFd};
    const double deadline = Now() + timeoutSeconds;
    bool killed = false;
    for (;;) {
        struct pollfd p[3];
        int idx[3];
        int n = 0;
        for (int i = 0; i < 3; ++i)
            if (fds[i] >= 0) {
                p[n].fd = fds[i];
                p[n].events = POLLIN;
                p[n].revents = 0;
                idx[n++] = i;
            }
        if (n == 0) break;
        if (!killed && Now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        int rc = poll(p, nfds_t(n), 200);
        if (rc < 0 && errno != EINTR) break;
        for (int k = 0; k < n && rc > 0; ++k) {
            if (!p[k].revents) continue;
            char buf[4096];
            ssize_t got = read(p[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[idx[k]]->append(buf, size_t(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of a pipe; EIO on the master once the terminal is gone.
                close(p[k].fd);
                fds[idx[k]] = -1;
            }
        }
    }
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(ws)) {
        r.status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        r.signal = WTERMSIG(ws);
    }
    if (killed) r.err += "\n[killed after " + std::to_string(timeoutSeconds) + " seconds]";
    return r;
}

}  // namespace run_vok_detail

// Whether RunOptions::lacks can be had on this machine.
inline bool CanLack() { return sandbox_detail::kAuditArch != 0; }

// Removes a file or a whole directory tree.
inline void RemovePath(const std::string &dir) {
    // Make every directory readable and writable again first, so that a test
    // that took permissions away cannot leave its tree behind.
    nftw(dir.c_str(),
         [](const char *p, const struct stat *st, int type, struct FTW *) {
             if (type == FTW_D || type == FTW_DNR) chmod(p, st->st_mode | S_IRWXU);
             return 0;
         },
         16, FTW_PHYS);
    nftw(dir.c_str(), run_vok_detail::RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

namespace run_vok_detail {

// The argument vector and the two output pipes of one run.
struct Launch {
    std::vector<std::string> all;
    std::vector<char *> argv;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    std::vector<sock_filter> filter;  // what the system lacks
};

inline bool Prepare(Launch &l, const std::vector<std::string> &args, const RunOptions &opt) {
    const char *program = std::getenv("VOK_PROGRAM");
    const char *emulator = std::getenv("VOK_EMULATOR");
    l.all.clear();
    if (!opt.binary.empty()) {
        l.all.push_back(opt.binary);
    } else {
        if (emulator && *emulator) l.all.push_back(emulator);
        l.all.push_back(program && *program ? program : VOK_BINARY);
    }
    l.all.insert(l.all.end(), args.begin(), args.end());
    for (std::string &a : l.all) l.argv.push_back(&a[0]);
    l.argv.push_back(nullptr);
    l.filter = sandbox_detail::LackingFilter(opt.lacks);
    if (pipe2(l.outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(l.errPipe, O_CLOEXEC) == 0) return true;
    close(l.outPipe[0]);
    close(l.outPipe[1]);
    return false;
}

// In the parent after the fork: collects the run, or cleans up when the
// fork failed.
inline VokRun Finish(Launch &l, pid_t pid, int ttyFd, const RunOptions &opt) {
    close(l.outPipe[1]);
    close(l.errPipe[1]);
    if (pid < 0) {
        close(l.outPipe[0]);
        close(l.errPipe[0]);
        return VokRun{};
    }
    if (opt.whileRunning) opt.whileRunning(pid);
    return Collect(pid, l.outPipe[0], l.errPipe[0], ttyFd, opt.timeoutSeconds);
}

}  // namespace run_vok_detail

// Runs vok with `args` (without the program name), detached by setsid so
// that it has no controlling terminal, standard input from /dev/null.
inline VokRun RunVokIn(const std::string &cwd, const std::vector<std::string> &args,
                       const RunOptions &opt = {}) {
    run_vok_detail::Launch l;
    if (!run_vok_detail::Prepare(l, args, opt)) return VokRun{};
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        run_vok_detail::ExecChild(l.argv, cwd.c_str(), opt, l.filter, l.outPipe[1],
                                  l.errPipe[1], true);
    }
    return run_vok_detail::Finish(l, pid, -1, opt);
}

// Runs vok with a pseudo-terminal as its controlling terminal and standard
// input, while standard output (unless opt.stdoutOnTerminal) and standard
// error still go to pipes; `tty` of the result holds what vok wrote to the
// terminal, byte for byte (the terminal does not turn line ends into
// carriage return and line feed).
inline VokRun RunVokOnTerminalIn(const std::string &cwd, const std::vector<std::string> &args,
                                 const RunOptions &opt = {}) {
    run_vok_detail::Launch l;
    if (!run_vok_detail::Prepare(l, args, opt)) return VokRun{};
    int master = -1;
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid == 0) {
        // forkpty made the terminal our controlling terminal and fds 0-2;
        // keep it on standard input so that it stays open while vok runs.
        run_vok_detail::ExecChild(l.argv, cwd.c_str(), opt, l.filter,
                                  opt.stdoutOnTerminal ? -1 : l.outPipe[1], l.errPipe[1], false);
    }
    return run_vok_detail::Finish(l, pid, master, opt);
}

// One run and everything it must print: for VokTest::ExpectRuns.
struct RunCase {
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

// The fixture: a fresh directory per test, removed afterwards.
class VokTest : public ::testing::Test {
protected:
    std::string dir;  // absolute path of the test's directory, no trailing '/'

    void SetUp() override {
        oldUmask = umask(022);
        dir = MakeTempDir("vok_test");
        ASSERT_FALSE(dir.empty()) << std::strerror(errno);
    }
    void TearDown() override {
        if (!dir.empty()) RemovePath(dir);
        if (!nobodysDir.empty()) RemovePath(nobodysDir);
        umask(oldUmask);
    }

    // `rel` is relative to the test's directory.
    std::string Path(const std::string &rel) const { return dir + "/" + rel; }
    void WriteFile(const std::string &rel, const std::vector<uint8_t> &b) const {
        WriteBytes(Path(rel), b);
    }
    std::vector<uint8_t> ReadFile(const std::string &rel) const { return ReadBytes(Path(rel)); }
    bool Exists(const std::string &rel) const { return PathExists(Path(rel)); }
    void Remove(const std::string &rel) const { RemovePath(Path(rel)); }
    // Prepares unprivileged runs: lets other users into the test's directory
    // and, when the tests run as root, puts a copy of vok where user 65534
    // can run it, since the build may lie in a directory closed to others.
    // Returns "" when that user can run the copy in the test's directory,
    // else why not:
    //
    //   const std::string why = OpenToOthers();
    //   if (!why.empty()) GTEST_SKIP() << why;
    std::string OpenToOthers() {
        if (chmod(dir.c_str(), 0755) != 0) return dir + ": " + std::strerror(errno);
        if (geteuid() != 0) return "";
        nobodysDir = MakeTempDir("vok_bin");
        if (nobodysDir.empty() || chmod(nobodysDir.c_str(), 0755) != 0)
            return "cannot make a directory for a copy of vok: " + std::string(std::strerror(errno));
        nobodysVok = nobodysDir + "/vok";
        const std::vector<uint8_t> program = ReadBytes(VOK_BINARY);
        FILE *f = std::fopen(nobodysVok.c_str(), "wb");
        const bool copied = f && !program.empty() &&
                            std::fwrite(program.data(), 1, program.size(), f) == program.size();
        if ((f && std::fclose(f) != 0) || !copied || chmod(nobodysVok.c_str(), 0755) != 0)
            return "cannot copy " + std::string(VOK_BINARY) + " to " + nobodysVok;
        return NobodyCanRun();
    }
    void MakeDir(const std::string &rel) const {
        ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel << ": " << std::strerror(errno);
    }
    // The names in the test's directory (or a subdirectory), sorted,
    // dot-files included.
    std::vector<std::string> List(const std::string &rel = "") const {
        std::vector<std::string> names;
        DIR *d = opendir(rel.empty() ? dir.c_str() : Path(rel).c_str());
        if (!d) return names;
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every entry below the test's directory as a relative path, sorted;
    // directories end in '/', symbolic links are not followed.
    std::vector<std::string> Tree(const std::string &rel = "") const {
        std::vector<std::string> all;
        for (const std::string &n : List(rel)) {
            const std::string p = rel.empty() ? n : rel + "/" + n;
            struct stat st;
            if (lstat(Path(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                all.push_back(p + "/");
                for (const std::string &q : Tree(p)) all.push_back(q);
            } else {
                all.push_back(p);
            }
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    // Runs vok in the test's directory, or in opt.cwd (relative to it unless
    // it starts with '/').
    VokRun Run(const std::vector<std::string> &args, RunOptions opt = {}) const {
        if (opt.unprivileged && opt.binary.empty()) opt.binary = nobodysVok;
        return RunVokIn(Cwd(opt), args, opt);
    }
    VokRun RunOnTerminal(const std::vector<std::string> &args, RunOptions opt = {}) const {
        if (opt.unprivileged && opt.binary.empty()) opt.binary = nobodysVok;
        return RunVokOnTerminalIn(Cwd(opt), args, opt);
    }

    // Runs each case in turn and checks what it printed and its status, and
    // that the test's directory holds the same names afterwards.
    template <class Cases>
    void ExpectRuns(const Cases &cases) const {
        const std::vector<std::string> before = Tree();
        for (const RunCase &c : cases) {
            std::string shown;
            for (const std::string &a : c.args) shown += " " + a;
            SCOPED_TRACE("vok" + shown);
            VokRun r = Run(c.args);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(Tree(), before);
        }
    }

private:
    mode_t oldUmask = 022;
    std::string nobodysDir;  // holds nobodysVok, made by OpenToOthers
    std::string nobodysVok;  // the copy of vok for unprivileged runs, or ""

    // A new directory under $TMPDIR (or /tmp) whose name starts with
    // `prefix`; "" with errno set when it cannot be made.
    static std::string MakeTempDir(const char *prefix) {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
        return mkdtemp(&tmpl[0]) ? tmpl : std::string();
    }

    // Whether user 65534 can run the copy of vok and enter the test's
    // directory: "" when it can, else why not.
    std::string NobodyCanRun() const {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!sandbox_detail::BecomeNobody()) _exit(1);
            if (access(nobodysVok.c_str(), X_OK) != 0) _exit(2);
            if (chdir(dir.c_str()) != 0 || access(".", R_OK) != 0) _exit(3);
            _exit(0);
        }
        int ws = 0;
        while (pid > 0 && waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        const int code = pid > 0 && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        const std::string user = "user " + std::to_string(sandbox_detail::kNobody);
        switch (code) {
        case 0:
            return "";
        case 1:
            return "cannot run anything as " + user + " here";
        case 2:
            return user + " cannot reach " + nobodysVok + " (is $TMPDIR closed to others?)";
        case 3:
            return user + " cannot enter " + dir + " (is $TMPDIR closed to others?)";
        default:
            return "cannot start a process as " + user;
        }
    }

    std::string Cwd(const RunOptions &opt) const {
        if (opt.cwd.empty()) return dir;
        return opt.cwd[0] == '/' ? opt.cwd : Path(opt.cwd);
    }
};
