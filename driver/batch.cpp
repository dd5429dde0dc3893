// The files of one conversion, and of one listing (vok --dump). The work
// file is read through a window of fixed size, so that memory does not grow
// with it; the output is written to a hidden temporary file in the output
// directory and renamed over its final name only once it is complete and
// its chunk lengths are filled in, so that a failed conversion never leaves
// half a file or destroys an older one.
#include "driver/batch.h"

#include <cstdio>
#include <vector>

#include "core/vok.h"
#include "driver/console.h"
#include "driver/names.h"
#include "driver/platform.h"

namespace {

// Ends the line of the file on standard output, with the warnings, if any,
// between its two line ends.
void EndFileLine(const std::string &wrkName, const std::vector<std::string> &warnings = {}) {
    std::fputs("\n", stdout);
    for (const std::string &w : warnings) Message("vok: %s: %s\n", wrkName.c_str(), w.c_str());
    std::fputs("\n", stdout);
}

// The warnings of a damaged conversion: the damage first, then every bank
// that was mended.
std::vector<std::string> DamageWarnings(const ConvertResult &result) {
    std::vector<std::string> warnings;
    if (result.damage.found) {
        char warning[256];
        std::snprintf(warning, sizeof warning, "offset 0x%zx: %s; converted up to there",
                      result.damage.offset, result.damage.what.c_str());
        warnings.push_back(warning);
    }
    warnings.insert(warnings.end(), result.mended.begin(), result.mended.end());
    return warnings;
}

void ShowWarnings(const ConvertResult &result) {
    for (const std::string &w : result.warnings) Message("%s", w.c_str());
}

// Whether the output of this result is to be kept.
bool Complete(Outcome outcome) {
    return outcome == Outcome::Converted || outcome == Outcome::Damaged;
}

// Closes the finished output and puts it in place under its final name;
// false with `error` set when either fails.
bool PutInPlace(FileHandle fd, const std::string &temp, const std::string &midName, int &error) {
    error = CloseFile(fd);
    if (error == 0) error = RenameFile(temp, midName);
    return error == 0;
}

// The work file of the match `entry` of `dir`, started into `started`.
struct OpenedWork {
    std::string name;   // as opened: dir + entry
    std::string entry;  // its entry in dir
    FileHandle fd = kNoFile;
    StartedWork started;
};

// Finds, opens and starts the work file of the match `entry` of `dir`.
// False, with the message shown and `outcome` set, when that fails.
bool OpenWork(ConversionState &cs, const std::string &dir, const std::string &entry,
              OpenedWork &work, FileOutcome &outcome) {
    work.entry = FindWorkFile(dir, entry);
    work.fd = work.entry.empty() ? kNoFile : OpenForReading(dir + work.entry);
    if (work.fd == kNoFile) {
        Message("Wrk file open Error..\n");
        outcome = FileOutcome::Fatal;
        return false;
    }
    work.name = dir + work.entry;
    WorkInput input;
    ConvertResult result;
    int error = 0;
    if (!WorkFileInput(work.fd, input, error)) {
        result.outcome = Outcome::Unreadable;
        result.readError = error;
    } else {
        StartWork(cs, input, work.started, result);
    }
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

// Converts the started work file into a temporary file beside the output
// and, when the conversion is complete, renames it over midName.
FileOutcome WriteOutput(ConversionState &cs, OpenedWork &work, const std::string &midDir,
                        const std::string &midEntry, const std::string &midName) {
    std::string temp = midDir + "." + midEntry + ".XXXXXX";
    unsigned mode;
    FileHandle fd = OutputWritable(midName, mode) ? CreateTemp(temp, mode) : kNoFile;
    if (fd == kNoFile) {
        Message("Mid file open Error..\n");
        return FileOutcome::Fatal;
    }
    RemoveOnSignal(temp.c_str());

    const ConvertResult result =
        ConvertStarted(cs, work.started, FileSink(&fd), ConsoleProgress(), kFileOutputLimit);
    int error = result.writeError;
    bool written = false;
    if (!Complete(result.outcome))
        CloseFile(fd);
    else
        written = PutInPlace(fd, temp, midName, error);
    if (!written) RemoveFile(temp);
    RemoveOnSignal(nullptr);

    ShowWarnings(result);
    switch (result.outcome) {
    case Outcome::OutOfMemory:
        Message("Memory allocation error.....\n");
        return FileOutcome::Fatal;
    case Outcome::Unreadable:
        EndFileLine(work.name, {"cannot read: " + ErrorText(result.readError)});
        return FileOutcome::Skipped;
    case Outcome::TooLarge:
        EndFileLine(work.name, {"the output would exceed 4 GiB; no file written"});
        return FileOutcome::Skipped;
    default:
        break;
    }
    if (!written) {
        Message("vok: %s: cannot write: %s\n", midName.c_str(), ErrorText(error).c_str());
        return FileOutcome::Fatal;
    }
    NoteCreated(midDir, midEntry);
    if (result.outcome == Outcome::Damaged) {
        EndFileLine(work.name, DamageWarnings(result));
        return FileOutcome::Damaged;
    }
    EndFileLine(work.name);
    return FileOutcome::Converted;
}

void PutStdout(void *, const char *text, size_t n) { std::fwrite(text, 1, n, stdout); }

}  // namespace

FileOutcome ConvertMatch(ConversionState &cs, const std::string &dir, const std::string &entry,
                         bool useOutDir, const std::string &outDir) {
    OpenedWork work;
    FileOutcome outcome;
    if (!OpenWork(cs, dir, entry, work, outcome)) return outcome;

    const std::string &midDir = useOutDir ? outDir : dir;
    std::string midEntry = OutputEntry(midDir, BaseName(work.entry));
    std::string midName = midDir + midEntry;
    std::printf("Reading - %s ... OK !!\n", work.name.c_str());
    std::printf("Writing - %s : ", midName.c_str());

    outcome = WriteOutput(cs, work, midDir, midEntry, midName);
    CloseFile(work.fd);
    return outcome;
}

FileOutcome DumpMatch(ConversionState &cs, const std::string &dir, const std::string &entry,
                      bool json, int &listed) {
    OpenedWork work;
    FileOutcome outcome;
    if (!OpenWork(cs, dir, entry, work, outcome)) return outcome;
    // A blank line between two text listings.
    if (listed > 0 && !json) std::fputs("\n", stdout);
    const ConvertResult result =
        ListStarted(cs, work.started, work.name, json, TextSink{nullptr, PutStdout});
    CloseFile(work.fd);
    ++listed;
    if (result.outcome == Outcome::Unreadable) {
        Message("vok: %s: cannot read: %s\n", work.name.c_str(),
                ErrorText(result.readError).c_str());
        return FileOutcome::Skipped;
    }
    if (result.outcome == Outcome::Damaged) {
        Message("vok: %s: offset 0x%zx: %s\n", work.name.c_str(), result.damage.offset,
                result.damage.what.c_str());
        return FileOutcome::Damaged;
    }
    return FileOutcome::Converted;
}
