// The operating system's table for POSIX systems.
#include "os.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// ---------------------------------------------------------------- signals

// The temporary outputs on their way, for the signal handler: one slot for
// each, with its path and whether the file may exist. Only this run makes
// the names. On the run's own thread, where the handler runs (the threads
// that convert beside it leave the signals to it: EnterWorker), a name is
// known before the file gets it, so no signal needs holding back: the
// handler removes the file if it was made, and finds nothing otherwise. A
// thread that converts marks its slot while it makes a file, and makes none
// once the run is ending; the handler waits for a file being made, then
// removes it. An output written into a file without a name has nothing for
// the handler to remove.
constexpr int kTempSlots = 256;
enum TempState { kNoTemp, kTempNamed, kTempMaking };
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler reads the slots");
std::atomic<int> tempState[kTempSlots];
char tempPaths[kTempSlots][PATH_MAX];
std::atomic<int> runEnding{0};
// Whether this thread converts beside the run's own.
thread_local bool onWorker = false;

void RemoveTempsAndDie(int sig) {
    runEnding.store(1);
    for (int i = 0; i < kTempSlots; ++i) {
        int state;
        while ((state = tempState[i].load()) == kTempMaking) {
        }
        if (state == kTempNamed) unlink(tempPaths[i]);
    }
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
    sa.sa_handler = RemoveTempsAndDie;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void Ignore(int sig) {
    if (AtDefault(sig)) signal(sig, SIG_IGN);
}

// The signals that end the run (kEndingSignals and the real-time ones) but
// those that a thread's own fault raises.
sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals)
        if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL && sig != SIGTRAP &&
            sig != SIGSYS)
            sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}


// ---------------------------------------------------------------- the run's record

#if defined(__linux__) && defined(O_TMPFILE)
// How a file without a name is linked to its name (see below).
enum class LinkWay { Unknown, Descriptor, Proc, None };
#endif

// What the system's side of a run keeps from file to file. Outputs are made
// on several threads at once: what they share is kept under `lock`, or is
// atomic.
struct PosixState {
    std::mutex lock;
#if defined(__linux__) && defined(O_TMPFILE)
    std::atomic<LinkWay> linkWay{LinkWay::Unknown};  // found out at the run's first output
    // The directories where a file without a name cannot be made.
    std::unordered_set<std::string> withoutUnnamed;
    // The outputs on their way that have no name.
    std::unordered_set<FileHandle> unnamed;
#endif
    std::atomic<unsigned> tempCount{0};  // temporary names made so far
    // The longest name of each directory met, asked once.
    std::unordered_map<std::string, long> nameMax;
    // The slots of the temporary files (tempState) taken, and by which file.
    bool slotTaken[kTempSlots] = {};
    std::unordered_map<FileHandle, int> slotOf;
};

// A free slot for a temporary file, or -1.
int TakeSlot(PosixState &st) {
    std::lock_guard<std::mutex> hold(st.lock);
    for (int i = 0; i < kTempSlots; ++i)
        if (!st.slotTaken[i]) {
            st.slotTaken[i] = true;
            return i;
        }
    return -1;
}

void GiveSlot(PosixState &st, int slot) {
    tempState[slot].store(kNoTemp);
    std::lock_guard<std::mutex> hold(st.lock);
    st.slotTaken[slot] = false;
}

void NoteSlot(PosixState &st, FileHandle file, int slot) {
    std::lock_guard<std::mutex> hold(st.lock);
    st.slotOf[file] = slot;
}

// The slot of the temporary file `file`, let go of by the file; -1 for none.
int SlotOf(PosixState &st, FileHandle file) {
    std::lock_guard<std::mutex> hold(st.lock);
    auto at = st.slotOf.find(file);
    if (at == st.slotOf.end()) return -1;
    const int slot = at->second;
    st.slotOf.erase(at);
    return slot;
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

// The longest entry of `dir`'s temporary names may keep of the output's:
// the directory's longest name, less the dots and the six characters.
size_t TempRoom(PosixState &st, const std::string &dir) {
    // Asked once per directory of the run.
    std::lock_guard<std::mutex> hold(st.lock);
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

// Makes the file of the slot `slot` at `path` with `make` (0, or the error
// code), in the slot's order (tempState).
template <class Make>
int MakeInSlot(int slot, const std::string &path, Make make) {
    if (onWorker) {
        tempState[slot].store(kTempMaking);
        // The run is ending: its handler removes what there is, and this
        // thread makes nothing more.
        if (runEnding.load()) {
            tempState[slot].store(kNoTemp);
            for (;;) pause();
        }
        std::memcpy(tempPaths[slot], path.c_str(), path.size() + 1);
        const int error = make(tempPaths[slot]);
        tempState[slot].store(error == 0 ? kTempNamed : kNoTemp);
        return error;
    }
    tempState[slot].store(kNoTemp);
    std::memcpy(tempPaths[slot], path.c_str(), path.size() + 1);
    tempState[slot].store(kTempNamed);
    const int error = make(tempPaths[slot]);
    if (error != 0) tempState[slot].store(kNoTemp);
    return error;
}

// Gives the temporary output of the slot `slot` a name that only this run
// makes: `make` makes the file at the path it is given and returns 0 or the
// error code; a name that exists already is passed over. 0, or the error
// code.
template <class Make>
int NameTemp(PosixState &st, int slot, const std::string &dir, const std::string &entry, Make make) {
    static const unsigned long processId = static_cast<unsigned long>(getpid());
    const size_t room = TempRoom(st, dir);
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        const std::string path = dir + TempEntryName(entry, room, processId, st.tempCount++);
        if (path.size() >= sizeof tempPaths[slot]) return ENAMETOOLONG;
        const int error = MakeInSlot(slot, path, make);
        if (error == 0) return 0;
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

FileHandle CreateTemp(PosixState &st, const std::string &dir, const std::string &entry) {
    const int slot = TakeSlot(st);
    if (slot < 0) {
        errno = EMFILE;
        return kNoFile;
    }
    FileHandle fd = kNoFile;
    const int error = NameTemp(st, slot, dir, entry, [&fd](const char *path) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 ? 0 : errno;
    });
    if (error != 0) {
        GiveSlot(st, slot);
        errno = error;
        return kNoFile;
    }
    NoteSlot(st, fd, slot);
    return fd;
}

// A signal right after the rename finds no temporary file to remove.
int RenameTemp(PosixState &st, int slot, const std::string &final) {
    bool done = rename(tempPaths[slot], final.c_str()) == 0;
    int error = errno;
    if (done) GiveSlot(st, slot);
    return done ? 0 : error;
}

void RemoveTemp(PosixState &st, int slot) {
    if (tempState[slot].load() == kTempNamed) unlink(tempPaths[slot]);
    GiveSlot(st, slot);
}

// Closes the temporary output and renames it to `final`; removes it when
// either fails.
int PlaceTemp(PosixState &st, FileHandle file, const std::string &final) {
    const int slot = SlotOf(st, file);
    int error = close(file) == 0 ? 0 : errno;
    if (slot < 0) return error ? error : EBADF;
    if (error == 0) error = RenameTemp(st, slot, final);
    if (error != 0) RemoveTemp(st, slot);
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
    const LinkWay known = st.linkWay.load();
    // Outputs made without a name before the run found that it cannot link
    // them are copied (CopyToTemp).
    if (known == LinkWay::None) return ENOENT;
    for (LinkWay way : {LinkWay::Descriptor, LinkWay::Proc}) {
        if (known != LinkWay::Unknown && way != known) continue;
        error = link(way);
        if (known != LinkWay::Unknown || error == EEXIST) return error;
        if (error == 0) st.linkWay.store(way);
        if (!WayClosed(error)) return error;
    }
    st.linkWay.store(LinkWay::None);
    return error;
}

// Gives the file without a name `file` the temporary name of the output
// `entry` of `dir`: 0, or the error code.
int LinkToTemp(PosixState &st, int file, const std::string &dir, const std::string &entry) {
    const int slot = TakeSlot(st);
    if (slot < 0) return EMFILE;
    const int error = LinkBy(st, [&](LinkWay way) {
        return NameTemp(st, slot, dir, entry,
                        [&](const char *path) { return LinkUnnamed(file, path, way); });
    });
    if (error == 0)
        NoteSlot(st, file, slot);
    else
        GiveSlot(st, slot);
    return error;
}

// The file the output `entry` of `dir` is written into: one without a name
// where that can be made and linked; otherwise the temporary file.
FileHandle CreateUnnamed(PosixState &st, const std::string &dir, const std::string &entry) {
    bool without = st.linkWay.load() == LinkWay::None;
    if (!without) {
        std::lock_guard<std::mutex> hold(st.lock);
        without = st.withoutUnnamed.count(dir) != 0;
    }
    if (without) return CreateTemp(st, dir, entry);
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The file system has no such files, or the system does not know
        // them: a directory cannot be opened for writing.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            std::lock_guard<std::mutex> hold(st.lock);
            st.withoutUnnamed.insert(dir);
        }
        return CreateTemp(st, dir, entry);
    }
    std::lock_guard<std::mutex> hold(st.lock);
    st.unnamed.insert(fd);
    return fd;
}

// Whether `file` is an output without a name; with `forget`, it is no
// longer one (it is being placed or discarded).
bool IsUnnamed(PosixState &st, FileHandle file, bool forget) {
    std::lock_guard<std::mutex> hold(st.lock);
    auto at = st.unnamed.find(file);
    if (at == st.unnamed.end()) return false;
    if (forget) st.unnamed.erase(at);
    return true;
}

// Where a file without a name cannot be linked at all: its bytes copied
// into the hidden temporary file, with its permissions, which is then
// renamed to `final`. The file without a name is closed.
int CopyToTemp(PosixState &st, int file, const std::string &dir, const std::string &entry,
               const std::string &final) {
    struct stat info;
    const int copy = fstat(file, &info) == 0 ? CreateTemp(st, dir, entry) : kNoFile;
    int error = copy == kNoFile ? errno : 0;
    if (error == 0 && (info.st_mode & 07777) != NewMode() && fchmod(copy, info.st_mode & 07777) != 0)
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
        const int slot = SlotOf(st, copy);
        close(copy);
        if (slot >= 0) RemoveTemp(st, slot);
        return error;
    }
    return PlaceTemp(st, copy, final);
}

// Gives the complete output without a name its name `final` and closes it:
// a new one is linked to it, a replacement (or a new one whose name was
// taken meanwhile) is linked to a temporary name and renamed. Nothing is
// left when a step fails: the file without a name vanishes as it closes.
int PlaceUnnamed(PosixState &st, FileHandle file, const std::string &final, bool isNew) {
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
        if (error == 0) error = PlaceTemp(st, file, final);
        else if (st.linkWay.load() == LinkWay::None) error = CopyToTemp(st, file, dir, entry, final);
        else close(file);
        if (old >= 0) close(old);
        return error;
    } else if (error != 0 && st.linkWay.load() == LinkWay::None) {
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
    if (IsUnnamed(st, file, true)) return PlaceUnnamed(st, file, final, isNew);
#else
    (void)isNew;
#endif
    return PlaceTemp(st, file, final);
}

void DiscardOutput(PosixState &st, FileHandle file) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (IsUnnamed(st, file, true)) {
        close(file);
        return;
    }
#endif
    const int slot = SlotOf(st, file);
    close(file);
    if (slot >= 0) RemoveTemp(st, slot);
}

// The processors of the process's affinity mask.
unsigned ProcessorCount() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// As many outputs at once as each may hold two files open (the work file
// and the output) within the limit of open files, with some left for the
// rest of the run, and each may have a slot for the cleanup.
size_t OutputsAtOnce() {
    struct rlimit limit;
    size_t most = kTempSlots - 2;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const size_t files = limit.rlim_cur > 64 ? static_cast<size_t>(limit.rlim_cur - 64) / 2 : 1;
        if (files < most) most = files;
    }
    return most > 0 ? most : 1;
}

void EnterWorker() {
    onWorker = true;
    const sigset_t ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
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
    os.isLink = [](void *, const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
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
    os.processorCount = [](void *) { return ProcessorCount(); };
    os.outputsAtOnce = [](void *) { return OutputsAtOnce(); };
    os.enterWorker = [](void *) { EnterWorker(); };
    // What a new file gets from the umask is asked now, before any thread
    // creates one: asking sets the umask for a moment.
    NewMode();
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
