// The files of one conversion, and of one listing (vok --dump). The work
// file is read from disk through a window of fixed size (wrk/wrkfile.cpp),
// so that memory does not grow with it; the output is written to a hidden
// temporary file in the output directory and
// renamed over its final name only once it is complete and patched, so that
// a failed conversion never leaves half a file or destroys an older one.
#include "driver/batch.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "driver/console.h"
#include "driver/convert.h"
#include "driver/names.h"
#include "driver/platform.h"
#include "smf/smf.h"
#include "wrk/wrk.h"

namespace {

// What a message says of a file that another program holds open.
const char kHeldOpen[] = "held open by another program";

// Ends the line of the file on standard output, with the warnings, if any,
// about the file `name` between its two line ends.
void EndFileLine(const std::string &name, const std::vector<std::string> &warnings = {}) {
    std::fputs("\n", stdout);
    for (const std::string &w : warnings) Message("vok: %s: %s\n", name.c_str(), w.c_str());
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
// final name; false with `error` set when any step fails, and the
// temporary file is then gone.
bool PutInPlace(MidOut &file, int fd, const std::string &temp, int &error) {
    if (!FlushMidOut(file)) {
        error = file.error;
        DiscardTemp(fd, temp);
        return false;
    }
    return CommitTemp(fd, temp, cs._midFileName, error);
}

// Converts the work file that StartWork began (open as `in`, which this
// closes) into a temporary file beside the output and, when the conversion
// is complete, renames it over cs._midFileName. The work file is closed
// first: a system that refuses to replace a file while it is open must not
// be kept from replacing an output that is another name of the work file.
FileOutcome WriteOutput(const std::string &midDir, const std::string &midEntry, int in) {
    std::string temp;
    KeptAttributes keep;
    int error = 0;
    int fd = MayReplace(cs._midFileName, keep) ? CreateTemp(midDir, midEntry, keep, temp, error)
                                               : -1;
    if (fd < 0) {
        CloseFile(in);
        Message("Mid file open Error..\n");
        return FileOutcome::Fatal;
    }

    MidOut file;
    OpenMidOut(file, fd);
    ConvertResult result = ConvertStarted(file);
    CloseFile(in);
    bool written = false;
    if (result == ConvertResult::OutOfMemory || result == ConvertResult::TooLarge ||
        result == ConvertResult::Unreadable)
        DiscardTemp(fd, temp);
    else
        written = PutInPlace(file, fd, temp, error);

    if (result == ConvertResult::OutOfMemory) {
        Message("Memory allocation error.....\n");
        return FileOutcome::Fatal;
    }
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
    int openError = 0;
    int in = workEntry.empty() ? -1 : OpenForReading(dir + workEntry, openError);
    if (in < 0 && openError == EBUSY) {
        Message("vok: %s: %s; not converted\n", (dir + workEntry).c_str(), kHeldOpen);
        outcome = FileOutcome::Skipped;
        return -1;
    }
    if (in < 0) {
        Message("Wrk file open Error..\n");
        outcome = FileOutcome::Fatal;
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

}  // namespace

FileOutcome ConvertMatch(const std::string &dir, const std::string &entry, bool useOutDir,
                         const std::string &outDir) {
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
    std::printf("Reading - %s ... OK !!\n", cs._wrkFileName.c_str());
    std::printf("Writing - %s : ", cs._midFileName.c_str());

    outcome = WriteOutput(midDir, midEntry, in);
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
    CloseFile(in);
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
        Message("vok: %s: offset 0x%zx: %s\n", cs._wrkFileName.c_str(), cs._damage.offset,
                cs._damage.what.c_str());
        return FileOutcome::Damaged;
    }
    return FileOutcome::Converted;
}
