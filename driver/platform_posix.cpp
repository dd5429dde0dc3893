// The program's calls into a POSIX system.
//
// Nothing that can end the process leaves the temporary output behind, as far
// as the process can see its end coming: every signal whose default is to
// end the process removes it first (a signal that was ignored at start
// stays ignored), and a broken pipe and a file-size limit are ignored so that
// the writes fail and are reported. Only SIGKILL and a crash of the system
// leave it.
#include "driver/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------- signals

// The temporary output being written, for the signal handler: its path, and
// whether it exists. Both change only while every signal is held back.
char tempPath[PATH_MAX];
volatile sig_atomic_t tempExists = 0;

void RemoveTempAndDie(int sig) {
    if (tempExists) unlink(tempPath);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered, by default, as soon as the handler returns
}

// The signals that end a process by default and can be caught.
const int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF,
    SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Whether `sig` still has the action it gets by default: not ignored (as
// nohup leaves SIGHUP) and not taken by a handler that a tool running the
// program put there.
bool AtDefault(int sig) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == SIG_DFL;
}

void Catch(int sig) {
    if (!AtDefault(sig)) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveTempAndDie;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void Ignore(int sig) {
    if (AtDefault(sig)) signal(sig, SIG_IGN);
}

// Every signal is held back from `old` on, until Release.
void Hold(sigset_t &old) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
}

void Release(const sigset_t &old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

void RemoveTemp() {
    sigset_t old;
    Hold(old);
    if (tempExists) unlink(tempPath);
    tempExists = 0;
    Release(old);
}

// ---------------------------------------------------------------- files

// What a newly created file gets from the umask.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

FileId IdOf(const struct stat &st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool PrepareStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is fd itself.
        int opened = open("/dev/null", O_RDONLY);
        if (opened != fd) return false;
    }
    return true;
}

const char kDirSeparator = '/';

bool IsDirSeparator(char c) { return c == '/'; }

size_t DirPartLength(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

PathKind KindOf(const std::string &path, int *error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (error) *error = errno;
        return PathKind::Missing;
    }
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

int ListDirectory(const std::string &dir, std::vector<std::string> &names) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return errno;
    int error = 0;
    errno = 0;
    while (dirent *e = readdir(d)) names.push_back(e->d_name);
    if (errno != 0) error = errno;
    closedir(d);
    // Its entries can be reached only when it can be searched, as reaching
    // its "." shows.
    struct stat st;
    if (error == 0 && stat((dir.empty() ? std::string("./.") : dir + ".").c_str(), &st) != 0)
        error = errno;
    return error;
}

size_t NameMax(const std::string &dir) {
    long most = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<size_t>(most) : NAME_MAX;
}

std::string StoredEntryName(const std::string &path) {
    return path.substr(DirPartLength(path));
}

int OpenForReading(const std::string &path, int &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
        close(fd);
        return -1;
    }
    return fd;
}

bool FileSize(int file, uint64_t &size, int &error) {
    struct stat st;
    if (fstat(file, &st) != 0) {
        error = errno;
        return false;
    }
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

int64_t ReadAt(int file, void *dst, size_t n, uint64_t offset, int &error) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(file, p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = errno;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

bool WriteAt(int file, const void *src, size_t n, uint64_t offset, int &error) {
    const uint8_t *p = static_cast<const uint8_t *>(src);
    while (n > 0) {
        ssize_t w = pwrite(file, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = w == 0 ? EIO : errno;  // no progress: never spin on it
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

void CloseFile(int file) { close(file); }

bool IdOfFile(int file, FileId &id) {
    struct stat st;
    if (fstat(file, &st) != 0) return false;
    id = IdOf(st);
    return true;
}

bool IdOfPath(const std::string &path, FileId &id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id = IdOf(st);
    return true;
}

int OutputProblem(const std::string &path, KeptAttributes &keep) {
    struct stat st;
    keep.mode = NewFileMode();
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    keep.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

int CreateTemp(std::string &templatePath, const KeptAttributes &keep, int &error) {
    if (templatePath.size() >= sizeof tempPath) {
        error = ENAMETOOLONG;
        return -1;
    }
    sigset_t old;
    Hold(old);
    std::memcpy(tempPath, templatePath.c_str(), templatePath.size() + 1);
    int fd = mkostemp(tempPath, O_CLOEXEC);
    error = errno;
    tempExists = fd >= 0;
    Release(old);
    if (fd < 0) return -1;
    templatePath = tempPath;
    fchmod(fd, static_cast<mode_t>(keep.mode));
    return fd;
}

bool CommitTemp(int file, const std::string &finalPath, int &error) {
    bool done = close(file) == 0;
    if (!done) error = errno;
    if (done) {
        sigset_t old;
        Hold(old);
        done = rename(tempPath, finalPath.c_str()) == 0;
        error = errno;
        if (done) tempExists = 0;
        Release(old);
    }
    if (!done) RemoveTemp();
    return done;
}

void DiscardTemp(int file) {
    if (file >= 0) close(file);
    RemoveTemp();
}

void InstallCleanup() {
    for (int sig : kEndingSignals) Catch(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Catch(sig);
    // A reader that went away and a file-size limit make the writes fail
    // instead, which is reported.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
}

int StreamWriteError() { return errno ? errno : EIO; }

std::string ErrorText(int error) {
    if (error == kNotRegularFile) return "not a regular file";
    return std::strerror(error);
}

namespace {
int console = -1;  // standard output, when it is a terminal
}  // namespace

void OpenConsole() { console = isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1; }

// One WHITE CIRCLE per track chunk on the console (standard output, when a
// person watches it on a terminal), never in the output file. Standard
// output goes first so that the marks follow the "Writing" line.
void ShowProgressMark() {
    if (console < 0) return;
    std::fflush(stdout);
    static const char mark[] = "\xE2\x97\x8B";
    ssize_t ignored = write(console, mark, sizeof mark - 1);
    (void)ignored;
}
