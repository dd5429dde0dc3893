// The files of one conversion, and of one listing (vok --dump). The work
// file is read through a window of fixed size, so that memory does not grow
// with it; the output is written to a file in the output directory that no
// one sees, a hidden temporary file or, for a new output where the system
// offers it, a file without a name, and given its final name only once it
// is complete and its chunk lengths are filled in, so that a failed
// conversion never leaves half a file or destroys an older one.
//
// Nothing that can end the process leaves the temporary file behind, as far
// as the process can see its end coming: every signal whose default is to
// end the process removes it first (driver/platform.h), and running out of
// memory is reported like any other failure. Only SIGKILL and a crash of
// the system leave it (and, where the system removes a file marked so when
// its last handle closes, not even those while it is open). A file without
// a name is never left: it goes with the process, however that ends.
//
// A run keeps what it took and what it wrote: a work file is converted at
// most once per run, and an output written earlier in the run is never
// replaced by that of another work file.
#include "driver/batch.h"

#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vok.h"
#include "driver/console.h"
#include "driver/names.h"
#include "driver/platform.h"

namespace {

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

// ---------------------------------------------------------------- what the run took and wrote

// The work files taken so far, and the outputs written, each with the work
// file it was written from. An output's identity is looked up only when a
// later output's name is one its directory already holds: until then the
// outputs wait in outputsNamed, by path.
std::unordered_set<FileId, FileIdHash> worksTaken;
std::unordered_map<FileId, std::string, FileIdHash> outputsWritten;
std::vector<std::pair<std::string, std::string>> outputsNamed;

// ---------------------------------------------------------------- messages

// What a message says of a file that another program holds open.
const char kHeldOpen[] = "held open by another program";

// Ends the line of the file on standard output, with the warnings, if any,
// about the file `name` between its two line ends.
void EndFileLine(const std::string &name, const std::vector<std::string> &warnings) {
    Say("\n");
    for (const std::string &w : warnings) Message("vok: %s: %s\n", name.c_str(), w.c_str());
    Say("\n");
    EndOfFileLines();
}

// The messages that a conversion gives on its way.
void ShowWarnings(const ConvertResult &result) {
    for (const std::string &w : result.warnings) Message("%s", w.c_str());
}

FileOutcome OutOfMemory() {
    Message("Memory allocation error.....\n");
    return FileOutcome::Fatal;
}

// ---------------------------------------------------------------- the output

// The work file of the match `entry` of `dir`, opened and started.
struct OpenedWork {
    std::string name;   // as opened: dir + entry
    std::string entry;  // its entry in dir
    FileHandle fd = kNoFile;
    OpenedFile opened{0, FileId{0, 0}};
    StartedWork started;
};

// Converts the started work file into a file beside the output that no one
// sees and, when the conversion is complete, gives it the name midName. The work
// file is closed first: a system that refuses to replace a file while it is
// open must not be kept from replacing an output that is another name of
// the work file.
FileOutcome WriteOutput(ConversionState &cs, OpenedWork &work, const std::string &midDir,
                        const std::string &midEntry, const std::string &midName, bool isNew) {
    // A name the directory does not hold is a new file: nothing to look at.
    unsigned mode = NewFileMode();
    int problem = isNew ? 0 : OutputProblem(midName, mode);
    FileHandle fd = problem == 0 ? CreateOutput(midDir, midEntry, isNew) : kNoFile;
    if (fd == kNoFile) {
        Message("vok: %s: %s\n", midName.c_str(), ErrorText(problem ? problem : LastError()).c_str());
        Message("Mid file open Error..\n");
        return FileOutcome::Fatal;
    }
    // A file it replaces keeps its permissions.
    if (mode != NewFileMode()) SetFileMode(fd, mode);

    const ConvertResult result =
        ConvertStarted(cs, work.started, FileSink(&fd), ConsoleProgress(), kFileOutputLimit);
    CloseFile(work.fd);
    work.fd = kNoFile;
    int error = result.writeError;
    bool written = false;
    if (result.outcome == Outcome::Converted || result.outcome == Outcome::Damaged) {
        error = PlaceOutput(fd, midName);
        written = error == 0;
    } else {
        DiscardOutput(fd);
    }
    if (written) outputsNamed.emplace_back(midName, work.name);

    ShowWarnings(result);
    switch (result.outcome) {
    case Outcome::OutOfMemory:
        return OutOfMemory();
    case Outcome::Unreadable:
        EndFileLine(work.name, {"cannot read: " + ErrorText(result.readError)});
        return FileOutcome::Skipped;
    case Outcome::TooLarge:
        EndFileLine(work.name, {kTooLargeWords});
        return FileOutcome::Skipped;
    default:
        break;
    }
    if (!written && error == HeldOpenError()) {
        EndFileLine(midName, {std::string(kHeldOpen) + "; left as it was"});
        return FileOutcome::Skipped;
    }
    if (!written) {
        Message("vok: %s: cannot write: %s\n", midName.c_str(), ErrorText(error).c_str());
        return FileOutcome::Fatal;
    }
    NoteCreated(midDir, midEntry);
    EndFileLine(work.name, ConversionWarnings(result));
    return result.outcome == Outcome::Damaged ? FileOutcome::Damaged : FileOutcome::Converted;
}

// ---------------------------------------------------------------- the work file

// Finds, opens and starts the work file of the match `entry` of `dir`.
// False, with `outcome` set (and the message shown), when that fails, when
// it is no work file, or when the run has taken this work file before.
bool OpenWork(ConversionState &cs, const std::string &dir, const std::string &entry,
              OpenedWork &work, FileOutcome &outcome) {
    work.entry = FindWorkFile(dir, entry);
    std::string why = ErrorText(NoEntryError());
    work.fd = work.entry.empty() ? kNoFile : OpenForReading(dir + work.entry, why, work.opened);
    if (work.fd == kNoFile && !work.entry.empty() && LastError() == HeldOpenError()) {
        Message("vok: %s: %s; not converted\n", (dir + work.entry).c_str(), kHeldOpen);
        outcome = FileOutcome::Skipped;
        return false;
    }
    if (work.fd == kNoFile) {
        const std::string tried = dir + (work.entry.empty() ? BaseName(entry) + ".wrk" : work.entry);
        if (work.entry.empty() && KindOf(tried) == PathKind::Directory)
            why = ErrorText(IsDirectoryError());
        Message("vok: %s: %s\n", tried.c_str(), why.c_str());
        Message("Wrk file open Error..\n");
        outcome = FileOutcome::Fatal;
        return false;
    }
    if (!worksTaken.insert(work.opened.id).second) {
        CloseFile(work.fd);
        outcome = FileOutcome::Repeated;
        return false;
    }
    work.name = dir + work.entry;
    ConvertResult result;
    StartWork(cs, WorkFileInput(work.fd, work.opened.size), work.started, result);
    if (result.outcome == Outcome::Unreadable) {
        CloseFile(work.fd);
        Message("vok: %s: cannot read: %s\n", work.name.c_str(),
                ErrorText(result.readError).c_str());
        outcome = FileOutcome::Skipped;
        return false;
    }
    if (result.outcome == Outcome::NotWork) {
        CloseFile(work.fd);
        Message("vok: %s: not a work file (%s)\n", work.name.c_str(), result.notWork.c_str());
        outcome = FileOutcome::Skipped;
        return false;
    }
    return true;
}

// The work file that wrote the output `path` earlier in this run, or null.
// A new name (isNew) cannot be one: every output written is in the
// listing of its directory.
const std::string *WrittenFrom(const std::string &path, bool isNew) {
    FileId id;
    if (isNew || !FileIdAt(path, id)) return nullptr;
    for (const auto &named : outputsNamed) {
        FileId was;
        if (FileIdAt(named.first, was)) outputsWritten[was] = named.second;
    }
    outputsNamed.clear();
    auto found = outputsWritten.find(id);
    return found == outputsWritten.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------- the listing

// Standard output for a listing: after a write that failed (which is
// remembered, StdoutError), nothing more is written.
struct ListingOut {
    bool failed = false;
};

void PutListing(void *context, const char *text, size_t n) {
    ListingOut &out = *static_cast<ListingOut *>(context);
    if (!out.failed && !SayBytes(text, n)) out.failed = true;
}

}  // namespace

bool KeepMemoryReserve() {
    if (!memoryReserve) memoryReserve = std::malloc(kMemoryReserve);
    std::set_new_handler(GiveUpReserve);
    return memoryReserve != nullptr;
}

FileOutcome ConvertMatch(ConversionState &cs, const std::string &dir, const std::string &entry,
                         bool useOutDir, const std::string &outDir) {
    if (!KeepMemoryReserve()) return OutOfMemory();
    OpenedWork work;
    FileOutcome outcome;
    if (!OpenWork(cs, dir, entry, work, outcome)) return outcome;

    const std::string &midDir = useOutDir ? outDir : dir;
    bool isNew = false;
    std::string midEntry = OutputEntry(midDir, BaseName(work.entry), isNew);
    std::string midName = midDir + midEntry;
    if (const std::string *earlier = WrittenFrom(midName, isNew)) {
        CloseFile(work.fd);
        Message("vok: %s: not converted: %s was written from %s earlier in this run\n",
                work.name.c_str(), midName.c_str(), earlier->c_str());
        return FileOutcome::Skipped;
    }
    SayLine("Reading - ", work.name, " ... OK !!\n");
    SayLine("Writing - ", midName, " : ");

    outcome = WriteOutput(cs, work, midDir, midEntry, midName, isNew);
    if (work.fd != kNoFile) CloseFile(work.fd);
    return outcome;
}

FileOutcome DumpMatch(ConversionState &cs, const std::string &dir, const std::string &entry,
                      bool json, int &listed) {
    OpenedWork work;
    FileOutcome outcome;
    if (!OpenWork(cs, dir, entry, work, outcome)) return outcome;
    ListingOut out;
    // A blank line between two text listings.
    if (listed > 0 && !json) PutListing(&out, "\n", 1);
    const ConvertResult result =
        ListStarted(cs, work.started, work.name, json, TextSink{&out, PutListing});
    CloseFile(work.fd);
    // A failed write is said once at the end of the run, as for any failed
    // write there.
    if (out.failed) return FileOutcome::Fatal;
    ++listed;
    if (result.outcome == Outcome::Unreadable) {
        Message("vok: %s: cannot read: %s\n", work.name.c_str(),
                ErrorText(result.readError).c_str());
        return FileOutcome::Skipped;
    }
    if (result.outcome == Outcome::Damaged) {
        for (const std::string &w : ListingWarnings(result))
            Message("vok: %s: %s\n", work.name.c_str(), w.c_str());
        return FileOutcome::Damaged;
    }
    return FileOutcome::Converted;
}
