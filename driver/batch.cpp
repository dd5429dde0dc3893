// The files of one conversion, and of one listing (vok --dump). The work
// file is read from disk through a window of fixed size (wrk/wrkfile.cpp),
// so that memory does not grow with it; the output is written to a hidden
// temporary file in the output directory and renamed over its final name
// only once it is complete and patched, so that a failed conversion never
// leaves half a file or destroys an older one.
//
// Nothing that can end the process leaves the temporary file behind, as far
// as the process can see its end coming (the platform's InstallCleanup), and
// running out of memory is reported like any other failure.
//
// A run keeps what it took and what it wrote: a work file is converted at
// most once per run, and an output written earlier in the run is never
// replaced by that of another work file.
#include "driver/batch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/console.h"
#include "driver/convert.h"
#include "driver/names.h"
#include "driver/platform.h"
#include "smf/smf.h"
#include "wrk/wrk.h"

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

// ---------------------------------------------------------------- the temporary file

// What a message says of a file that another program holds open.
const char kHeldOpen[] = "held open by another program";

// The name of the temporary file for the output `entry`: a dot, the entry,
// a dot and six characters that make it unique. When that is longer than a
// name may be in `dir`, the entry is cut short, never inside a UTF-8
// character, so that the temporary file fits whenever the output does.
std::string TempEntry(const std::string &dir, const std::string &entry) {
    const size_t most = NameMax(dir);
    const size_t room = most > 8 ? most - 8 : 1;
    size_t keep = entry.size();
    if (keep > room) {
        keep = room;
        while (keep > 0 && (static_cast<unsigned char>(entry[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + entry.substr(0, keep) + ".XXXXXX";
}

// ---------------------------------------------------------------- what the run took and wrote

struct FileIdHash {
    size_t operator()(const FileId &id) const {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.index) * 31u +
                                               static_cast<unsigned long long>(id.volume));
    }
};

// The work files taken so far, and the outputs written, each with the work
// file it was written from.
std::unordered_set<FileId, FileIdHash> worksTaken;
std::unordered_map<FileId, std::string, FileIdHash> outputsWritten;

// ---------------------------------------------------------------- opening

// Ends the line of the file on standard output, with the warnings, if any,
// about the file `name` between its two line ends.
void EndFileLine(const std::string &name, const std::vector<std::string> &warnings) {
    Say("\n");
    for (const std::string &w : warnings) Message("vok: %s: %s\n", name.c_str(), w.c_str());
    Say("\n");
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
// under its final name, whose identity `id` gets; false with `error` set
// when any step fails, and the temporary file is then gone.
bool PutInPlace(MidOut &file, int fd, FileId &id, int &error) {
    if (!FlushMidOut(file)) {
        error = file.error;
        DiscardTemp(fd);
        return false;
    }
    if (!IdOfFile(fd, id)) {
        error = EIO;
        DiscardTemp(fd);
        return false;
    }
    return CommitTemp(fd, cs._midFileName, error);
}
FileOutcome OutOfMemory() {
    Message("Memory allocation error.....\n");
    return FileOutcome::Fatal;
}

// Converts the work file that StartWork began (open as `in`, which this
// closes) into a temporary file beside the output and, when the conversion
// is complete, renames it over cs._midFileName. The work file is closed
// first: a system that refuses to replace a file while it is open must not
// be kept from replacing an output that is another name of the work file.
FileOutcome WriteOutput(const std::string &midDir, const std::string &midEntry, int in) {
    KeptAttributes keep;
    int problem = OutputProblem(cs._midFileName, keep);
    std::string temp = midDir + TempEntry(midDir, midEntry);
    int error = 0;
    int fd = problem == 0 ? CreateTemp(temp, keep, error) : -1;
    if (fd < 0) {
        CloseFile(in);
        Message("vok: %s: %s\n", cs._midFileName.c_str(), ErrorText(problem ? problem : error).c_str());
        Message("Mid file open Error..\n");
        return FileOutcome::Fatal;
    }

    // Memory can run short anywhere in the conversion: it ends the run as
    // an event buffer that cannot be had does.
    ConvertResult result = ConvertResult::OutOfMemory;
    bool written = false;
    FileId id;
    try {
        MidOut file;
        OpenMidOut(file, fd);
        result = ConvertStarted(file);
        CloseFile(in);
        in = -1;
        if (result == ConvertResult::Ok || result == ConvertResult::Damaged) {
            const int handed = fd;
            fd = -1;
            written = PutInPlace(file, handed, id, error);
        }
    } catch (const std::bad_alloc &) {
        result = ConvertResult::OutOfMemory;
    }
    if (in >= 0) CloseFile(in);
    if (fd >= 0) DiscardTemp(fd);
    if (written) outputsWritten[id] = cs._wrkFileName;

    if (result == ConvertResult::OutOfMemory) return OutOfMemory();
    if (result == ConvertResult::Unreadable) {
        EndFileLine(cs._wrkFileName, {"cannot read: " + ErrorText(cs._wrkFile.error)});
        return FileOutcome::Skipped;
    }
    if (result == ConvertResult::TooLarge) {
        EndFileLine(cs._wrkFileName, {"the output would exceed 4 GiB; no file written"});
        return FileOutcome::Skipped;
    }
    if (!written && error == EBUSY) {
        EndFileLine(cs._midFileName, {std::string(kHeldOpen) + "; left as it was"});
        return FileOutcome::Skipped;
    }
    if (!written) {
        Message("vok: %s: cannot write: %s\n", cs._midFileName.c_str(), ErrorText(error).c_str());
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
    int error = ENOENT;
    int in = workEntry.empty() ? -1 : OpenForReading(dir + workEntry, error);
    if (in < 0 && error == EBUSY) {
        Message("vok: %s: %s; not converted\n", (dir + workEntry).c_str(), kHeldOpen);
        outcome = FileOutcome::Skipped;
        return -1;
    }
    if (in < 0) {
        const std::string tried = dir + (workEntry.empty() ? BaseName(entry) + ".wrk" : workEntry);
        if (workEntry.empty() && KindOf(tried) == PathKind::Directory) error = EISDIR;
        Message("vok: %s: %s\n", tried.c_str(), ErrorText(error).c_str());
        Message("Wrk file open Error..\n");
        outcome = FileOutcome::Fatal;
        return -1;
    }
    FileId id;
    if (IdOfFile(in, id) && !worksTaken.insert(id).second) {
        CloseFile(in);
        outcome = FileOutcome::Repeated;
        return -1;
    }
    cs._wrkFileName = dir + workEntry;
    if (!OpenWrkFile(work, in)) {
        int readError = errno;
        CloseFile(in);
        Message("vok: %s: cannot read: %s\n", cs._wrkFileName.c_str(),
                ErrorText(readError).c_str());
        outcome = FileOutcome::Skipped;
        return -1;
    }
    return in;
}

// The work file that wrote the output `path` earlier in this run, or null.
const std::string *WrittenFrom(const std::string &path) {
    FileId id;
    if (!IdOfPath(path, id)) return nullptr;
    auto found = outputsWritten.find(id);
    return found == outputsWritten.end() ? nullptr : &found->second;
}

}  // namespace

bool KeepMemoryReserve() {
    if (!memoryReserve) memoryReserve = std::malloc(kMemoryReserve);
    std::set_new_handler(GiveUpReserve);
    return memoryReserve != nullptr;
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
        CloseFile(in);
        Message("vok: %s: not a work file (%s)\n", cs._wrkFileName.c_str(), why.c_str());
        return FileOutcome::Skipped;
    }

    const std::string &midDir = useOutDir ? outDir : dir;
    std::string midEntry = OutputEntry(midDir, BaseName(workEntry));
    cs._midFileName = midDir + midEntry;
    if (const std::string *earlier = WrittenFrom(cs._midFileName)) {
        CloseFile(in);
        Message("vok: %s: not converted: %s was written from %s earlier in this run\n",
                cs._wrkFileName.c_str(), cs._midFileName.c_str(), earlier->c_str());
        return FileOutcome::Skipped;
    }
    Say("Reading - %s ... OK !!\n", cs._wrkFileName.c_str());
    Say("Writing - %s : ", cs._midFileName.c_str());

    return WriteOutput(midDir, midEntry, in);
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
    CloseFile(in);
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
                ErrorText(cs._wrkFile.error).c_str());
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
