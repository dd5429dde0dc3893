// The platform functions for POSIX systems.
#include "driver/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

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


// ---------------------------------------------------------------- files

int FdOf(void *context) { return static_cast<int>(reinterpret_cast<intptr_t>(context)); }

size_t ReadAt(void *context, uint64_t offset, uint8_t *dst, size_t n, int *error) {
    const int fd = FdOf(context);
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, dst + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) *error = errno;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

int WriteAt(void *context, uint64_t offset, const uint8_t *p, size_t n) {
    const int fd = *static_cast<FileHandle *>(context);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) return EIO;  // no progress: never spin on it
        if (w < 0) return errno ? errno : EIO;
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return 0;
}

// What a newly created file gets from the umask.
mode_t NewMode() {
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

// The name of the temporary file for the output `entry`: a dot, the entry,
// a dot and six characters that make it unique. When that is longer than a
// name may be in `dir`, the entry is cut short, never inside a UTF-8
// character, so that the temporary file fits whenever the output does.
std::string TempEntry(const std::string &dir, const std::string &entry) {
    // Asked once per directory of the run.
    static std::unordered_map<std::string, long> nameMax;
    auto known = nameMax.find(dir);
    if (known == nameMax.end())
        known = nameMax.emplace(dir, pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX)).first;
    long most = known->second;
    if (most <= 0) most = NAME_MAX;
    const size_t room = static_cast<size_t>(most) > 8 ? static_cast<size_t>(most) - 8 : 1;
    size_t keep = entry.size();
    if (keep > room) {
        keep = room;
        while (keep > 0 && (static_cast<unsigned char>(entry[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + entry.substr(0, keep) + ".XXXXXX";
}

// Six characters for a temporary name that no other run can make: four
// from the run's process id, two from a count of the run's temporary files.
// A name left by an earlier run of the same id is passed over.
void UniqueSix(char *at, unsigned count) {
    static const char digits[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const unsigned long run = static_cast<unsigned long>(getpid());
    unsigned long v = run;
    for (int i = 3; i >= 0; --i, v /= 62) at[i] = digits[v % 62];
    at[4] = digits[count / 62 % 62];
    at[5] = digits[count % 62];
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

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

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
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

std::vector<DirEntry> ListDirectory(const std::string &dir, int &error, FileId &id) {
    std::vector<DirEntry> entries;
    error = 0;
    id = FileId{0, 0};
    // Its entries can be reached only when it can be searched, as reaching
    // its "." shows; what that finds names the directory.
    struct stat st;
    int searchError = 0;
    if (stat((dir.empty() ? std::string("./.") : dir + ".").c_str(), &st) == 0)
        id = IdOf(st);
    else
        searchError = errno;
    const std::string path = dir.empty() ? "." : dir;
    if (DIR *d = opendir(path.c_str())) {
        errno = 0;
        while (dirent *e = readdir(d)) entries.push_back(DirEntry{e->d_name, e->d_type == DT_REG});
        if (errno != 0) error = errno;
        closedir(d);
        if (error == 0) error = searchError;
    } else {
        error = errno;
    }
    return entries;
}

std::string StoredEntryName(const std::string &path) { return path.substr(DirPartLength(path)); }

FileHandle OpenForReading(const std::string &path, std::string &why, OpenedFile &opened) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return kNoFile;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
                      S_ISSOCK(st.st_mode)
                  ? "not a regular file"
                  : std::strerror(errno);
        close(fd);
        return kNoFile;
    }
    opened = OpenedFile{static_cast<uint64_t>(st.st_size > 0 ? st.st_size : 0), IdOf(st)};
    return fd;
}

WorkInput WorkFileInput(FileHandle file, uint64_t size) {
    return WorkInput{nullptr, size, reinterpret_cast<void *>(static_cast<intptr_t>(file)), ReadAt};
}

bool FileIdAt(const std::string &path, FileId &id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id = IdOf(st);
    return true;
}

unsigned NewFileMode() { return NewMode(); }

int OutputProblem(const std::string &path, unsigned &mode) {
    struct stat st;
    mode = NewMode();
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// The name is known to the signal handler before the file exists, and only
// this run can make it, so no signal needs holding back: the handler
// removes the file if it was made, and finds nothing otherwise.
FileHandle CreateTemp(const std::string &dir, const std::string &entry) {
    static unsigned count = 0;
    const std::string path = dir + TempEntry(dir, entry);
    if (path.size() >= sizeof tempPath) {
        errno = ENAMETOOLONG;
        return kNoFile;
    }
    for (int attempt = 0; attempt < 62 * 62; ++attempt) {
        tempExists = 0;
        std::memcpy(tempPath, path.c_str(), path.size() + 1);
        UniqueSix(tempPath + path.size() - 6, count++);
        tempExists = 1;
        int fd = open(tempPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        int error = errno;
        tempExists = 0;
        errno = error;
        if (error != EEXIST) return kNoFile;
    }
    return kNoFile;
}

// A signal right after the rename finds no temporary file to remove.
int RenameTemp(const std::string &final) {
    bool done = rename(tempPath, final.c_str()) == 0;
    int error = errno;
    if (done) tempExists = 0;
    return done ? 0 : error;
}

void RemoveTemp() {
    if (tempExists) unlink(tempPath);
    tempExists = 0;
}

void SetFileMode(FileHandle file, unsigned mode) { fchmod(file, static_cast<mode_t>(mode)); }

OutputSink FileSink(FileHandle *file) { return OutputSink{file, WriteAt}; }

int CloseFile(FileHandle file) { return close(file) == 0 ? 0 : errno; }

int LastError() { return errno; }

std::string ErrorText(int error) { return std::strerror(error); }

int NoEntryError() { return ENOENT; }

int IsDirectoryError() { return EISDIR; }
int HeldOpenError() { return EBUSY; }
int StreamWriteError() { return errno ? errno : EIO; }

void InstallCleanup() {
    for (int sig : kEndingSignals) Catch(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Catch(sig);
    // A reader that went away and a file-size limit make the writes fail
    // instead, which is reported.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
}
