// The files of one conversion, and of one listing (vok --dump). The work
// file is read from disk through a window of fixed size (wrk/wrkfile.cpp),
// so that memory does not grow with it; the output is written to a hidden
// temporary file in the output directory and
// renamed over its final name only once it is complete and patched, so that
// a failed conversion never leaves half a file or destroys an older one.
#include "driver/batch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/console.h"
#include "driver/convert.h"
#include "driver/names.h"
#include "smf/smf.h"
#include "wrk/wrk.h"

namespace {

// The temporary output being written, for the signal handler.
const char *volatile pendingTemp = nullptr;

void RemoveTempAndDie(int sig) {
    if (const char *p = pendingTemp) unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Opens a regular file for reading and gives its size; -1 for anything
// else, so that a pipe or a device can never stall the run.
int OpenRegular(const std::string &path, size_t &size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    size = fd >= 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    return fd;
}

// Creates the temporary output beside `midEntry` in `midDir`, hidden and
// named after the output, this run and a count, so that no other run's can
// be the same; its permissions are a new file's. -1 with errno set when it
// cannot be created.
int CreateTemp(const std::string &midDir, const std::string &midEntry, std::string &temp) {
    static unsigned serial = 0;
    static const std::string run = std::to_string(getpid());
    const std::string stem = midDir + "." + midEntry + "." + run + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + std::to_string(serial++);
        int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

// Whether an output by this name can be put in place: it does not exist, or
// it is a file that may be written. `mode` gets the permissions the output
// is to have: those of the file it replaces, else a new file's.
bool OutputWritable(const std::string &path, mode_t &mode) {
    struct stat st;
    mode = NewFileMode();
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
    mode = st.st_mode & 07777;
    return !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

// Ends the line of the file on standard output, with the warnings, if any,
// between its two line ends.
void EndFileLine(const std::string &wrkName, const std::vector<std::string> &warnings = {}) {
    std::fputs("\n", stdout);
    for (const std::string &w : warnings) Message("vok: %s: %s\n", wrkName.c_str(), w.c_str());
    std::fputs("\n", stdout);
}

// The warnings of a damaged conversion: the damage first, then every bank
// that was mended.
std::vector<std::string> DamageWarnings() {
    std::vector<std::string> warnings;
    if (cs._damage.found) {
        char warning[256];
        std::snprintf(warning, sizeof warning, "offset 0x%zx: %s; converted up to there",
                      cs._damage.offset, cs._damage.what.c_str());
        warnings.push_back(warning);
    }
    warnings.insert(warnings.end(), cs._mended.begin(), cs._mended.end());
    return warnings;
}

// Hands the finished output to its file and puts it in place under its
// final name; false with `error` set when any step fails.
bool PutInPlace(MidOut &file, int fd, const std::string &temp, int &error) {
    bool done = FlushMidOut(file);
    error = file.error;
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && rename(temp.c_str(), cs._midFileName.c_str()) != 0) {
        done = false;
        error = errno;
    }
    return done;
}

// Converts the work file that StartWork began into a temporary file beside
// the output and, when the conversion is complete, renames it over
// cs._midFileName.
FileOutcome WriteOutput(const std::string &midDir, const std::string &midEntry, bool isNew) {
    std::string temp;
    mode_t mode = NewFileMode();
    int fd = isNew || OutputWritable(cs._midFileName, mode) ? CreateTemp(midDir, midEntry, temp) : -1;
    if (fd < 0) {
        Message("Mid file open Error..\n");
        return FileOutcome::Fatal;
    }
    pendingTemp = temp.c_str();
    // A file it replaces keeps its permissions.
    if (mode != NewFileMode()) fchmod(fd, mode);

    MidOut file;
    OpenMidOut(file, fd);
    ConvertResult result = ConvertStarted(file);
    int error = 0;
    bool written = false;
    if (result == ConvertResult::OutOfMemory || result == ConvertResult::TooLarge ||
        result == ConvertResult::Unreadable)
        close(fd);
    else
        written = PutInPlace(file, fd, temp, error);
    if (!written) unlink(temp.c_str());
    pendingTemp = nullptr;

    if (result == ConvertResult::OutOfMemory) {
        Message("Memory allocation error.....\n");
        return FileOutcome::Fatal;
    }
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
    if (result == ConvertResult::Damaged) {
        EndFileLine(cs._wrkFileName, DamageWarnings());
        return FileOutcome::Damaged;
    }
    EndFileLine(cs._wrkFileName);
    return FileOutcome::Converted;
}

// Finds and opens the work file of the match `entry` of `dir`, names it in
// cs._wrkFileName and starts reading it into `work`. Returns the open file,
// or -1 with the message shown and `outcome` set when that fails.
int OpenWork(const std::string &dir, const std::string &entry, std::string &workEntry,
             WrkFile &work, FileOutcome &outcome) {
    workEntry = FindWorkFile(dir, entry);
    size_t size = 0;
    int in = workEntry.empty() ? -1 : OpenRegular(dir + workEntry, size);
    if (in < 0) {
        Message("Wrk file open Error..\n");
        outcome = FileOutcome::Fatal;
        return -1;
    }
    cs._wrkFileName = dir + workEntry;
    if (!OpenWrkFile(work, in, size)) {
        int readError = errno;
        close(in);
        Message("vok: %s: cannot read: %s\n", cs._wrkFileName.c_str(), std::strerror(readError));
        outcome = FileOutcome::Skipped;
        return -1;
    }
    return in;
}

}  // namespace

void InstallCleanup() {
    signal(SIGINT, RemoveTempAndDie);
    signal(SIGTERM, RemoveTempAndDie);
    signal(SIGHUP, RemoveTempAndDie);
}

FileOutcome ConvertMatch(const std::string &dir, const std::string &entry, bool useOutDir,
                         const std::string &outDir) {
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
    std::printf("Reading - %s ... OK !!\n", cs._wrkFileName.c_str());
    std::printf("Writing - %s : ", cs._midFileName.c_str());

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
        Message("vok: %s: offset 0x%zx: %s\n", cs._wrkFileName.c_str(), cs._damage.offset,
                cs._damage.what.c_str());
        return FileOutcome::Damaged;
    }
    return FileOutcome::Converted;
}
