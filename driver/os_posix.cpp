// The operating system's table for POSIX systems.
#include "os.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// ---------------------------------------------------------------- signals

// The temporary output being written, for the signal handler: its path, and
// whether it may exist. Only this run makes the name, and it is known
// before the file gets it, so no signal needs holding back: the handler
// removes the file if it was made, and finds nothing otherwise. An output
// written into a file without a name has nothing for the handler to remove.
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


// ---------------------------------------------------------------- the run's record

#if defined(__linux__) && defined(O_TMPFILE)
// How a file without a name is linked to its name (see below).
enum class LinkWay { Unknown, Descriptor, Proc, None };
#endif

// What the system's side of a run keeps from file to file.
struct PosixState {
#if defined(__linux__) && defined(O_TMPFILE)
    LinkWay linkWay = LinkWay::Unknown;  // found out at the run's first output
    // The directories where a file without a name cannot be made.
    std::unordered_set<std::string> withoutUnnamed;
    // The output being written when it has no name, else kNoFile.
    FileHandle unnamed = kNoFile;
#endif
    unsigned tempCount = 0;  // temporary names made so far
    // The longest name of each directory met, asked once.
    std::unordered_map<std::string, long> nameMax;
};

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

// The longest entry of `dir`'s temporary names may keep of the output's:
// the directory's longest name, less the dots and the six characters.
size_t TempRoom(PosixState &st, const std::string &dir) {
    // Asked once per directory of the run.
    auto known = st.nameMax.find(dir);
    if (known == st.nameMax.end())
        known = st.nameMax.emplace(dir, pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX)).first;
    long most = known->second;
    if (most <= 0) most = NAME_MAX;
    return static_cast<size_t>(most) > 8 ? static_cast<size_t>(most) - 8 : 1;
}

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

bool EntryExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool DirectoryIdAt(const std::string &dir, FileId &id) {
    // What its "." leads to names the directory, and reaching it shows that
    // the directory can be searched.
    struct stat st;
    if (stat((dir.empty() ? std::string("./.") : dir + ".").c_str(), &st) != 0) return false;
    id = IdOf(st);
    return true;
}

int ListDirectory(const std::string &dir,
                  void (*each)(void *context, const char *name, size_t length, bool regular),
                  void *context) {
    // Its entries can be reached only when it can be searched, as reaching
    // its "." shows.
    struct stat st;
    int searchError = 0;
    if (stat((dir.empty() ? std::string("./.") : dir + ".").c_str(), &st) != 0) searchError = errno;
    const std::string path = dir.empty() ? "." : dir;
    DIR *d = opendir(path.c_str());
    if (!d) return errno;
    int error = 0;
    errno = 0;
    while (dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        each(context, name, std::strlen(name), e->d_type == DT_REG);
        errno = 0;
    }
    if (errno != 0) error = errno;
    closedir(d);
    return error != 0 ? error : searchError;
}

std::string StoredEntryName(const std::string &path) { return path.substr(DirPartLength(path)); }

std::string FoldCase(const std::string &name) {
    std::string folded = name;
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

FileHandle OpenForReading(const std::string &path, std::string &why, OpenedFile &opened) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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


int OutputProblem(const std::string &path, unsigned &mode, bool &exists) {
    struct stat st;
    mode = NewMode();
    exists = false;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    exists = true;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // A link (or a pipe, a device) is replaced, not written through: the
    // output is a new file, with a new file's permissions.
    if (!S_ISREG(st.st_mode)) return 0;
    mode = st.st_mode & 07777;
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// Gives the temporary output a name that only this run makes: `make` makes
// the file at the path it is given and returns 0 or the error code; a name
// that exists already is passed over. 0, or the error code.
template <class Make>
int NameTemp(PosixState &st, const std::string &dir, const std::string &entry, Make make) {
    static const unsigned long processId = static_cast<unsigned long>(getpid());
    const size_t room = TempRoom(st, dir);
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        const std::string path = dir + TempEntryName(entry, room, processId, st.tempCount++);
        if (path.size() >= sizeof tempPath) return ENAMETOOLONG;
        tempExists = 0;
        std::memcpy(tempPath, path.c_str(), path.size() + 1);
        tempExists = 1;
        const int error = make(tempPath);
        if (error == 0) return 0;
        tempExists = 0;
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

FileHandle CreateTemp(PosixState &st, const std::string &dir, const std::string &entry) {
    FileHandle fd = kNoFile;
    const int error = NameTemp(st, dir, entry, [&fd](const char *path) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 ? 0 : errno;
    });
    errno = error;
    return error == 0 ? fd : kNoFile;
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

// Closes the temporary output and renames it to `final`; removes it when
// either fails.
int PlaceTemp(FileHandle file, const std::string &final) {
    int error = close(file) == 0 ? 0 : errno;
    if (error == 0) error = RenameTemp(final);
    if (error != 0) RemoveTemp();
    return error;
}

#if defined(__linux__) && defined(O_TMPFILE)

// An output is written into a file that has no name (O_TMPFILE) in the
// output's directory: no one sees it while it is written, and it vanishes
// by itself however the process ends, SIGKILL and a crash of the system
// included. Once it is complete a new output is linked to its final name;
// linkat never replaces a file, so an output that replaces one, or a name
// that some other program made meanwhile, is linked to a temporary name
// and renamed over the old file right after: a SIGKILL leaves at most what
// lies between those two calls.
//
// A file without a name is linked by its descriptor (AT_EMPTY_PATH, which
// older systems allow only to a process that may search every directory)
// or through its entry in /proc. Which of the two works is found out once
// per run, when its first output is complete; where neither does, that
// output is copied into the hidden temporary file, and every output after
// it is written there.

// Links the file without a name `file` to `to`: 0, or the error code.
int LinkUnnamed(int file, const char *to, LinkWay way) {
    if (way == LinkWay::Descriptor)
        return linkat(file, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0 ? 0 : errno;
    char from[32];
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", file);
    return linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Whether linking a file without a name failed because that way is closed
// to the run: the file is not found (no /proc, or no right to link by the
// descriptor), or the link is refused outright.
bool WayClosed(int error) { return error == ENOENT || error == EPERM || error == EACCES; }

// Links the file without a name `file` by `link`, which makes the name and
// returns 0 or the error code: the way the run links or, while that is not
// known, by the descriptor, else through /proc, the one that works becoming
// the run's (and none, when both are closed). A name that exists already
// says nothing of the way. 0, or the error code.
template <class Link>
int LinkBy(PosixState &st, Link link) {
    int error = 0;
    for (LinkWay way : {LinkWay::Descriptor, LinkWay::Proc}) {
        if (st.linkWay != LinkWay::Unknown && way != st.linkWay) continue;
        error = link(way);
        if (st.linkWay != LinkWay::Unknown || error == EEXIST) return error;
        if (error == 0) st.linkWay = way;
        if (!WayClosed(error)) return error;
    }
    st.linkWay = LinkWay::None;
    return error;
}

// Gives the file without a name `file` the temporary name of the output
// `entry` of `dir`: 0, or the error code.
int LinkToTemp(PosixState &st, int file, const std::string &dir, const std::string &entry) {
    return LinkBy(st, [&](LinkWay way) {
        return NameTemp(st, dir, entry,
                        [&](const char *path) { return LinkUnnamed(file, path, way); });
    });
}

// The file the output `entry` of `dir` is written into: one without a name
// where that can be made and linked; otherwise the temporary file.
FileHandle CreateUnnamed(PosixState &st, const std::string &dir, const std::string &entry) {
    if (st.linkWay == LinkWay::None || st.withoutUnnamed.count(dir)) return CreateTemp(st, dir, entry);
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The file system has no such files, or the system does not know
        // them: a directory cannot be opened for writing.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) st.withoutUnnamed.insert(dir);
        return CreateTemp(st, dir, entry);
    }
    st.unnamed = fd;
    return fd;
}

// Where a file without a name cannot be linked at all: its bytes copied
// into the hidden temporary file, with its permissions, which is then
// renamed to `final`. The file without a name is closed.
int CopyToTemp(PosixState &ps, int file, const std::string &dir, const std::string &entry,
               const std::string &final) {
    struct stat st;
    const int copy = fstat(file, &st) == 0 ? CreateTemp(ps, dir, entry) : kNoFile;
    int error = copy == kNoFile ? errno : 0;
    if (error == 0 && (st.st_mode & 07777) != NewMode() && fchmod(copy, st.st_mode & 07777) != 0)
        error = errno;
    std::vector<uint8_t> buffer(64 * 1024);
    for (uint64_t at = 0; error == 0;) {
        int readError = 0;
        const size_t got = ReadAt(reinterpret_cast<void *>(static_cast<intptr_t>(file)), at,
                                  buffer.data(), buffer.size(), &readError);
        if (readError != 0) error = readError;
        if (got == 0 || error != 0) break;
        FileHandle to = copy;
        error = WriteAt(&to, at, buffer.data(), got);
        at += got;
    }
    close(file);
    if (copy == kNoFile) return error;
    if (error != 0) {
        close(copy);
        RemoveTemp();
        return error;
    }
    return PlaceTemp(copy, final);
}

// Gives the complete output without a name its name `final` and closes it:
// a new one is linked to it, a replacement (or a new one whose name was
// taken meanwhile) is linked to a temporary name and renamed. Nothing is
// left when a step fails: the file without a name vanishes as it closes.
int PlaceUnnamed(PosixState &st, FileHandle file, const std::string &final, bool isNew) {
    st.unnamed = kNoFile;
    int error = EEXIST;
    if (isNew)
        error = LinkBy(st, [&](LinkWay way) { return LinkUnnamed(file, final.c_str(), way); });
    if (error == EEXIST) {
        const size_t dirLength = DirPartLength(final);
        const std::string dir = final.substr(0, dirLength), entry = final.substr(dirLength);
        // The old file is held while the temporary name is renamed over it,
        // so that the rename only changes the entry: the old file's blocks
        // are freed when it is let go, after the rename, and not between
        // the two calls, which is all that a SIGKILL can leave behind.
        const int old = open(final.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // A file system that writes a file renamed over another out at the
        // rename (ext4's auto_da_alloc) is asked to start that before.
        sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
        error = LinkToTemp(st, file, dir, entry);
        if (error == 0) error = PlaceTemp(file, final);
        else if (st.linkWay == LinkWay::None) error = CopyToTemp(st, file, dir, entry, final);
        else close(file);
        if (old >= 0) close(old);
        return error;
    } else if (error != 0 && st.linkWay == LinkWay::None) {
        const size_t dirLength = DirPartLength(final);
        return CopyToTemp(st, file, final.substr(0, dirLength), final.substr(dirLength), final);
    }
    const int closed = close(file) == 0 ? 0 : errno;
    if (error != 0) return error;
    // Where the file system reports a failed write only as the file
    // closes, the name just given is taken back.
    if (closed != 0) unlink(final.c_str());
    return closed;
}

#endif

FileHandle CreateOutput(PosixState &st, const std::string &dir, const std::string &entry) {
#if defined(__linux__) && defined(O_TMPFILE)
    return CreateUnnamed(st, dir, entry);
#else
    return CreateTemp(st, dir, entry);
#endif
}

int PlaceOutput(PosixState &st, FileHandle file, const std::string &final, bool isNew) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (file == st.unnamed) return PlaceUnnamed(st, file, final, isNew);
#else
    (void)st;
    (void)isNew;
#endif
    return PlaceTemp(file, final);
}

void DiscardOutput(PosixState &st, FileHandle file) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (file == st.unnamed) st.unnamed = kNoFile;
#else
    (void)st;
#endif
    close(file);
    RemoveTemp();
}

int SetFileMode(FileHandle file, unsigned mode) {
    return fchmod(file, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

OutputSink FileSink(FileHandle *file) { return OutputSink{file, WriteAt}; }

int CloseFile(FileHandle file) { return close(file) == 0 ? 0 : errno; }

std::string ErrorText(int error) { return std::strerror(error); }

PosixState &State(void *context) { return *static_cast<PosixState *>(context); }

int WriteStream(FILE *stream, const void *p, size_t n) {
    errno = 0;
    if (std::fwrite(p, 1, n, stream) == n) return 0;
    const int error = errno ? errno : EIO;
    std::clearerr(stream);
    return error;
}

}  // namespace

SystemOsHolder SystemOs() {
    std::shared_ptr<PosixState> state = std::make_shared<PosixState>();
    Os os{};
    os.context = state.get();
    os.separators = "/";
    os.dirSeparator = '/';
    os.driveLetters = false;
    os.namesIgnoreCase = false;
    os.noEntryError = ENOENT;
    os.isDirectoryError = EISDIR;
    os.loopError = ELOOP;
    os.heldOpenError = EBUSY;
    os.heldFilesRetried = false;
    os.foldCase = [](void *, const std::string &name) { return FoldCase(name); };
    os.kindOf = [](void *, const std::string &path, int *error) { return KindOf(path, error); };
    os.entryExists = [](void *, const std::string &path) { return EntryExists(path); };
    os.storedEntryName = [](void *, const std::string &path) { return StoredEntryName(path); };
    os.listDirectory = [](void *, const std::string &dir,
                          void (*each)(void *, const char *, size_t, bool), void *eachContext) {
        return ListDirectory(dir, each, eachContext);
    };
    os.directoryIdAt = [](void *, const std::string &dir, FileId &id) { return DirectoryIdAt(dir, id); };
    os.fileIdAt = [](void *, const std::string &path, FileId &id) { return FileIdAt(path, id); };
    os.openForReading = [](void *, const std::string &path, std::string &why, OpenedFile &opened,
                           int &error) {
        const FileHandle fd = OpenForReading(path, why, opened);
        error = fd == kNoFile ? errno : 0;
        return fd;
    };
    os.workInput = [](void *, FileHandle file, uint64_t size) { return WorkFileInput(file, size); };
    os.outputProblem = [](void *, const std::string &path, unsigned &mode, bool &exists) {
        return OutputProblem(path, mode, exists);
    };
    os.newFileMode = [](void *) { return static_cast<unsigned>(NewMode()); };
    os.createOutput = [](void *c, const std::string &dir, const std::string &entry, int &error) {
        const FileHandle fd = CreateOutput(State(c), dir, entry);
        error = fd == kNoFile ? errno : 0;
        return fd;
    };
    os.placeOutput = [](void *c, FileHandle file, const std::string &final, bool isNew) {
        return PlaceOutput(State(c), file, final, isNew);
    };
    os.discardOutput = [](void *c, FileHandle file) { DiscardOutput(State(c), file); };
    os.setFileMode = [](void *, FileHandle file, unsigned mode) { return SetFileMode(file, mode); };
    os.fileSink = [](void *, FileHandle *file) { return FileSink(file); };
    os.closeFile = [](void *, FileHandle file) { return CloseFile(file); };
    os.errorText = ErrorText;
    os.stdoutIsTerminal = [](void *) { return isatty(STDOUT_FILENO) != 0; };
    os.writeStdout = [](void *, const void *p, size_t n) { return WriteStream(stdout, p, n); };
    os.writeStderr = [](void *, const void *p, size_t n) { return WriteStream(stderr, p, n); };
    os.flushStdout = [](void *) {
        errno = 0;
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
        return errno ? errno : EIO;
    };
    os.noteOpenLine = [](void *, bool) {};
    os.clockMs = [](void *) {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    os.sleepMs = [](void *, unsigned ms) { usleep(ms * 1000); };
    return SystemOsHolder{os, state};
}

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

void InstallCleanup() {
    for (int sig : kEndingSignals) Catch(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Catch(sig);
    // A reader that went away and a file-size limit make the writes fail
    // instead, which is reported.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
}
