// The files of one conversion, and of one listing (vok --dump). The work
// file is read from disk through a window of fixed size (wrk/wrkfile.cpp),
// so that memory does not grow with it; the output is written to a hidden
// temporary file in the output directory and renamed over its final name
// only once it is complete and patched, so that a failed conversion never
// leaves half a file or destroys an older one.
//
// Nothing that can end the process leaves the temporary file behind, as far
// as the process can see its end coming: every signal whose default is to
// end the process removes it first (a signal that was ignored at start
// stays ignored), a broken pipe and a file-size limit are ignored so that
// the writes fail and are reported, and running out of memory is reported
// like any other failure. Only SIGKILL and a crash of the system leave it.
//
// A run keeps what it took and what it wrote: a work file is converted at
// most once per run, and an output written earlier in the run is never
// replaced by that of another work file.
#include "driver/batch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/console.h"
#include "driver/convert.h"
#include "driver/names.h"
#include "smf/smf.h"
#include "wrk/wrk.h"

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


// ---------------------------------------------------------------- memory

// When memory runs out, even the exception that says so needs a little of
// it: this much is held back and given up at the first failure.
constexpr size_t kMemoryReserve = 64 * 1024;
void *memoryReserve = nullptr;

void GiveUpReserve() {
    std::free(memoryReserve);
    memoryReserve = nullptr;
    throw std::bad_alloc();
}

// ---------------------------------------------------------------- the temporary file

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

// Creates the temporary file for the output `entry` of `dir`, with a new
// file's permissions; -1 with errno set when that fails. The name is known
// to the signal handler before the file exists, and only this run can make
// it, so no signal needs holding back: the handler removes the file if it
// was made, and finds nothing otherwise.
int CreateTemp(const std::string &dir, const std::string &entry) {
    static unsigned count = 0;
    const std::string path = dir + TempEntry(dir, entry);
    if (path.size() >= sizeof tempPath) {
        errno = ENAMETOOLONG;
        return -1;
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
        if (error != EEXIST) return -1;
    }
    return -1;
}

// Renames the temporary file to `final`; false with errno set when that
// fails. A signal right after the rename finds no temporary file to remove.
bool RenameTemp(const std::string &final) {
    bool done = rename(tempPath, final.c_str()) == 0;
    if (done) tempExists = 0;
    return done;
}

void RemoveTemp() {
    if (tempExists) unlink(tempPath);
    tempExists = 0;
}

// ---------------------------------------------------------------- what the run took and wrote

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId &o) const { return dev == o.dev && ino == o.ino; }
};

struct FileIdHash {
    size_t operator()(const FileId &id) const {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.ino) * 31u +
                                               static_cast<unsigned long long>(id.dev));
    }
};

FileId IdOf(const struct stat &st) { return FileId{st.st_dev, st.st_ino}; }

// The work files taken so far, and the outputs written, each with the work
// file it was written from. An output's identity is looked up only when a
// later output's name is one the directory already holds: until then the
// outputs wait in outputsNamed, by path.
std::unordered_set<FileId, FileIdHash> worksTaken;
std::unordered_map<FileId, std::string, FileIdHash> outputsWritten;
std::vector<std::pair<std::string, std::string>> outputsNamed;

// ---------------------------------------------------------------- opening

// Opens a regular file for reading, `st` getting what fstat says of it; -1
// for anything else, so that a pipe or a device can never stall the run,
// with `why` set to the reason.
int OpenRegular(const std::string &path, std::string &why, struct stat &st) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
                      S_ISSOCK(st.st_mode)
                  ? "not a regular file"
                  : std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// What a newly created file gets from the umask.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

// Why an output by this name cannot be put in place, as an errno, or 0 when
// it can: it does not exist, or it is a file that may be written. `mode`
// gets the permissions the output is to have: those of the file it
// replaces, else a new file's.
int OutputProblem(const std::string &path, mode_t &mode) {
    struct stat st;
    mode = NewFileMode();
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// Ends the line of the file on standard output, with the warnings, if any,
// between its two line ends.
void EndFileLine(const std::string &wrkName, const std::vector<std::string> &warnings) {
    Say("\n");
    for (const std::string &w : warnings) Message("vok: %s: %s\n", wrkName.c_str(), w.c_str());
    Say("\n");
    EndOfFileLines();
}

// A warning for each place where the passes stopped at damage, in file
// order, then one for every sysex bank that was mended.
std::vector<std::string> DamageWarnings() {
    std::vector<std::string> warnings;
    for (const DamagePlace &d : DamagePlaces()) {
        char at[32];
        std::snprintf(at, sizeof at, "offset 0x%zx: ", d.offset);
        warnings.push_back(at + d.what + "; " + StopWords(d.passes));
    }
    warnings.insert(warnings.end(), cs._mended.begin(), cs._mended.end());
    return warnings;
}

// Hands the finished output to its file, closes it and puts it in place
// under its final name; false with `error` set when any step fails.
bool PutInPlace(MidOut &file, int fd, int &error) {
    bool done = FlushMidOut(file);
    error = file.error;
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && !RenameTemp(cs._midFileName)) {
        done = false;
        error = errno;
    }
    return done;
}

FileOutcome OutOfMemory() {
    Message("Memory allocation error.....\n");
    return FileOutcome::Fatal;
}

// Converts the work file that StartWork began into a temporary file beside
// the output and, when the conversion is complete, renames it over
// cs._midFileName.
FileOutcome WriteOutput(const std::string &midDir, const std::string &midEntry, bool isNew) {
    // A name the directory does not hold is a new file: nothing to look at.
    mode_t mode = NewFileMode();
    int problem = isNew ? 0 : OutputProblem(cs._midFileName, mode);
    int fd = problem == 0 ? CreateTemp(midDir, midEntry) : -1;
    if (fd < 0) {
        Message("vok: %s: %s\n", cs._midFileName.c_str(), std::strerror(problem ? problem : errno));
        Message("Mid file open Error..\n");
        return FileOutcome::Fatal;
    }
    // A file it replaces keeps its permissions.
    if (mode != NewFileMode()) fchmod(fd, mode);

    // Memory can run short anywhere in the conversion: it ends the run as
    // an event buffer that cannot be had does.
    ConvertResult result = ConvertResult::OutOfMemory;
    int error = 0;
    bool written = false;
    try {
        MidOut file;
        OpenMidOut(file, fd);
        result = ConvertStarted(file);
        if (result == ConvertResult::Ok || result == ConvertResult::Damaged) {
            const int handed = fd;
            fd = -1;
            written = PutInPlace(file, handed, error);
        }
    } catch (const std::bad_alloc &) {
        result = ConvertResult::OutOfMemory;
    }
    if (fd >= 0) close(fd);
    if (!written) RemoveTemp();
    if (written) outputsNamed.emplace_back(cs._midFileName, cs._wrkFileName);

    if (result == ConvertResult::OutOfMemory) return OutOfMemory();
    if (result == ConvertResult::Unreadable) {
        EndFileLine(cs._wrkFileName, {std::string("cannot read: ") + std::strerror(cs._wrkFile.error)});
        return FileOutcome::Skipped;
    }
    if (result == ConvertResult::TooLarge) {
        EndFileLine(cs._wrkFileName, {"the output would exceed 4 GiB; no file written"});
        return FileOutcome::Skipped;
    }
    if (!written) {
        Message("vok: %s: cannot write: %s\n", cs._midFileName.c_str(), std::strerror(error));
        return FileOutcome::Fatal;
    }
    NoteCreated(midDir, midEntry);
    EndFileLine(cs._wrkFileName, DamageWarnings());
    return result == ConvertResult::Damaged ? FileOutcome::Damaged : FileOutcome::Converted;
}

// Finds and opens the work file of the match `entry` of `dir`, names it in
// cs._wrkFileName and starts reading it into `work`. Returns the open file,
// or -1 with `outcome` set (and the message shown) when that fails or the
// run has taken this work file before.
int OpenWork(const std::string &dir, const std::string &entry, std::string &workEntry,
             WrkFile &work, FileOutcome &outcome) {
    workEntry = FindWorkFile(dir, entry);
    std::string why = std::strerror(ENOENT);
    struct stat st;
    int in = workEntry.empty() ? -1 : OpenRegular(dir + workEntry, why, st);
    if (in < 0) {
        const std::string tried = dir + (workEntry.empty() ? BaseName(entry) + ".wrk" : workEntry);
        if (workEntry.empty() && stat(tried.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            why = std::strerror(EISDIR);
        Message("vok: %s: %s\n", tried.c_str(), why.c_str());
        Message("Wrk file open Error..\n");
        outcome = FileOutcome::Fatal;
        return -1;
    }
    if (!worksTaken.insert(IdOf(st)).second) {
        close(in);
        outcome = FileOutcome::Repeated;
        return -1;
    }
    cs._wrkFileName = dir + workEntry;
    if (!OpenWrkFile(work, in, static_cast<size_t>(st.st_size > 0 ? st.st_size : 0))) {
        int readError = errno;
        close(in);
        Message("vok: %s: cannot read: %s\n", cs._wrkFileName.c_str(), std::strerror(readError));
        outcome = FileOutcome::Skipped;
        return -1;
    }
    return in;
}

// The work file that wrote the output `path` earlier in this run, or null.
// A new name (isNew) cannot be one: every output written is in the
// listing of its directory.
const std::string *WrittenFrom(const std::string &path, bool isNew) {
    struct stat st;
    if (isNew || stat(path.c_str(), &st) != 0) return nullptr;
    for (const auto &named : outputsNamed) {
        struct stat was;
        if (stat(named.first.c_str(), &was) == 0) outputsWritten[IdOf(was)] = named.second;
    }
    outputsNamed.clear();
    auto found = outputsWritten.find(IdOf(st));
    return found == outputsWritten.end() ? nullptr : &found->second;
}

}  // namespace

bool KeepMemoryReserve() {
    if (!memoryReserve) memoryReserve = std::malloc(kMemoryReserve);
    std::set_new_handler(GiveUpReserve);
    return memoryReserve != nullptr;
}

void InstallCleanup() {
    for (int sig : kEndingSignals) Catch(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Catch(sig);
    // A reader that went away and a file-size limit make the writes fail
    // instead, which is reported.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
}

FileOutcome ConvertMatch(const std::string &dir, const std::string &entry, bool useOutDir,
                         const std::string &outDir) {
    if (!KeepMemoryReserve()) return OutOfMemory();
    std::string workEntry;
    WrkFile work;
    FileOutcome outcome;
    int in = OpenWork(dir, entry, workEntry, work, outcome);
    if (in < 0) return outcome;
    std::string why;
    if (!StartWork(work, why)) {
        close(in);
        Message("vok: %s: not a work file (%s)\n", cs._wrkFileName.c_str(), why.c_str());
        return FileOutcome::Skipped;
    }

    const std::string &midDir = useOutDir ? outDir : dir;
    bool isNew = false;
    std::string midEntry = OutputEntry(midDir, BaseName(workEntry), isNew);
    cs._midFileName = midDir + midEntry;
    if (const std::string *earlier = WrittenFrom(cs._midFileName, isNew)) {
        close(in);
        Message("vok: %s: not converted: %s was written from %s earlier in this run\n",
                cs._wrkFileName.c_str(), cs._midFileName.c_str(), earlier->c_str());
        return FileOutcome::Skipped;
    }
    Say("Reading - %s ... OK !!\n", cs._wrkFileName.c_str());
    Say("Writing - %s : ", cs._midFileName.c_str());

    outcome = WriteOutput(midDir, midEntry, isNew);
    close(in);
    return outcome;
}

FileOutcome DumpMatch(const std::string &dir, const std::string &entry, bool json, int &listed) {
    std::string workEntry;
    WrkFile work;
    FileOutcome outcome;
    int in = OpenWork(dir, entry, workEntry, work, outcome);
    if (in < 0) return outcome;
    // A blank line between two text listings; it goes out with the listing.
    DumpOut out{stdout, listed > 0 && !json ? "\n" : ""};
    std::string why;
    DumpResult result = DumpWrkFile(work, cs._wrkFileName, json, out, why);
    close(in);
    if (out.error != 0) {
        // Said once at the end of the run, as for any failed write there.
        StdoutFailed(out.error);
        return FileOutcome::Fatal;
    }
    if (result == DumpResult::NotWork) {
        Message("vok: %s: not a work file (%s)\n", cs._wrkFileName.c_str(), why.c_str());
        return FileOutcome::Skipped;
    }
    ++listed;
    if (cs._wrkFile.error != 0) {
        Message("vok: %s: cannot read: %s\n", cs._wrkFileName.c_str(),
                std::strerror(cs._wrkFile.error));
        return FileOutcome::Skipped;
    }
    if (result == DumpResult::Damaged) {
        for (const DamagePlace &d : DamagePlaces()) {
            std::string words = d.passes == kEveryPass ? "" : "; " + StopWords(d.passes);
            Message("vok: %s: offset 0x%zx: %s%s\n", cs._wrkFileName.c_str(), d.offset,
                    d.what.c_str(), words.c_str());
        }
        return FileOutcome::Damaged;
    }
    return FileOutcome::Converted;
}
