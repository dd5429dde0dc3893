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
// end the process removes it first (driver/os.h), and running out of
// memory is reported like any other failure. Only SIGKILL and a crash of
// the system leave it (and, where the system removes a file marked so when
// its last handle closes, not even those while it is open). A file without
// a name is never left: it goes with the process, however that ends.
//
// A run keeps what it reached and what it wrote, by output path
// (driver/names.h): each output path is converted at most once per run,
// whatever names and patterns reach it, and an output written earlier in
// the run is never replaced by that of another work file. A work file
// reached under names that lead to different outputs is converted for each.
#include "batch.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "console.h"
#include "names.h"
#include "os.h"
#include "run.h"
#include "vok/core.h"

namespace {

// ---------------------------------------------------------------- memory

// When memory runs out, even the exception that says so needs a little of
// it: this much is held back and given up at the first failure. Without
// it, no handler is set, and the run does not go on.
constexpr size_t kMemoryReserve = 64 * 1024;
void *memoryReserve = nullptr;

void GiveUpReserve() {
    std::free(memoryReserve);
    memoryReserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// ---------------------------------------------------------------- messages

// What a message says of a file that another program holds open.
const char kHeldOpen[] = "held open by another program";

// Ends the line of the file on standard output, with the warnings, if any,
// about the file `name` between its two line ends.
void EndFileLine(Run &run, const std::string &name, const std::vector<std::string> &warnings) {
    Say(run.console, "\n");
    if (!warnings.empty()) {
        const std::string shown = ShownName(name);
        for (const std::string &w : warnings) Message(run.console, "vok: %s: %s\n", shown.c_str(), w.c_str());
    }
    Say(run.console, "\n");
    EndOfFileLines(run.console);
}

// The lines of a result about `about`.
std::vector<std::string> LinesAbout(const std::vector<ResultLine> &lines, LineAbout about) {
    std::vector<std::string> texts;
    for (const ResultLine &l : lines)
        if (l.about == about) texts.push_back(l.text);
    return texts;
}

// The messages that a conversion gives on its way.
void ShowAsides(Run &run, const std::vector<ResultLine> &lines) {
    for (const std::string &w : LinesAbout(lines, LineAbout::Aside)) Message(run.console, "%s\n", w.c_str());
}

FileOutcome OutOfMemory(Run &run) {
    Message(run.console, "Memory allocation error.....\n");
    return FileOutcome::Fatal;
}

// "vok: NAME: TEXT", the name as every line shows it.
void NameMessage(Run &run, const std::string &name, const std::string &text) {
    Message(run.console, "vok: %s: %s\n", ShownName(name).c_str(), text.c_str());
}

// ---------------------------------------------------------------- the output

// The work file of the match `entry` of `dir`, opened and started.
struct OpenedWork {
    std::string name;   // as opened: dir + entry
    std::string entry;  // its entry in dir
    FileHandle fd = kNoFile;
    OpenedFile opened{0, FileId{0, 0}};
};

// Converts the started work file into a file beside the output that no one
// sees and, when the conversion is complete, gives it the name midName. The work
// file is closed first: a system that refuses to replace a file while it is
// open must not be kept from replacing an output that is another name of
// the work file.
FileOutcome WriteOutput(Run &run, Converter &cs, OpenedWork &work, const OutputPlace &place,
                        const std::string &midDir, const std::string &midName) {
    // A name the directory does not hold is a new file: nothing to look at.
    unsigned mode = run.os.newFileMode(run.os.context);
    bool exists = !place.knownNew;
    int problem = place.knownNew ? 0 : run.os.outputProblem(run.os.context, midName, mode, exists);
    int createError = 0;
    FileHandle fd =
        problem == 0 ? run.os.createOutput(run.os.context, midDir, place.entry, createError) : kNoFile;
    if (fd == kNoFile) {
        Message(run.console, "vok: %s: %s\nMid file open Error..\n", ShownName(midName).c_str(),
                run.os.errorText(problem ? problem : createError).c_str());
        return FileOutcome::Fatal;
    }
    // A file it replaces keeps its permissions, or nothing is written.
    if (mode != run.os.newFileMode(run.os.context)) problem = run.os.setFileMode(run.os.context, fd, mode);
    if (problem != 0) {
        run.os.discardOutput(run.os.context, fd);
        Message(run.console, "vok: %s: cannot keep the permissions of the file it replaces: %s\n"
                "Mid file open Error..\n",
                ShownName(midName).c_str(), run.os.errorText(problem).c_str());
        return FileOutcome::Fatal;
    }

    const ConvertResult result =
        ConvertStarted(cs, run.os.fileSink(run.os.context, &fd), ConsoleProgress(run.console), kFileOutputLimit);
    run.os.closeFile(run.os.context, work.fd);
    work.fd = kNoFile;
    int error = result.writeError;
    bool written = false;
    if (result.outcome == Outcome::Converted || result.outcome == Outcome::Damaged) {
        error = run.os.placeOutput(run.os.context, fd, midName, !exists);
        written = error == 0;
    } else {
        run.os.discardOutput(run.os.context, fd);
    }
    if (written) NoteTaken(run.names, place, work.opened.id, work.name, true);

    const std::vector<ResultLine> lines = ResultLines(result, run.os.errorText);
    ShowAsides(run, lines);
    switch (result.outcome) {
    case Outcome::OutOfMemory:
        return OutOfMemory(run);
    case Outcome::Unreadable:
    case Outcome::TooLarge:
        EndFileLine(run, work.name, LinesAbout(lines, LineAbout::Work));
        return FileOutcome::Skipped;
    default:
        break;
    }
    if (!written && error == run.os.heldOpenError) {
        EndFileLine(run, midName, {std::string(kHeldOpen) + "; left as it was"});
        return FileOutcome::Skipped;
    }
    if (!written) {
        NameMessage(run, midName, "cannot write: " + run.os.errorText(error));
        return FileOutcome::Fatal;
    }
    EndFileLine(run, work.name, LinesAbout(lines, LineAbout::Work));
    return result.outcome == Outcome::Damaged ? FileOutcome::Damaged : FileOutcome::Converted;
}

// ---------------------------------------------------------------- the work file

// Finds and opens the work file of the match `entry` of `dir`. False, with
// `outcome` set (and the message shown), when that fails.
bool OpenWork(Run &run, const std::string &dir, const std::string &entry, OpenedWork &work,
              FileOutcome &outcome) {
    work.entry = FindWorkFile(run.names, dir, entry);
    std::string why = run.os.errorText(run.os.noEntryError);
    int error = 0;
    work.fd = work.entry.empty()
                  ? kNoFile
                  : OpenWorkFile(run.os, dir + work.entry, why, work.opened, error);
    if (work.fd == kNoFile && !work.entry.empty() && error == run.os.heldOpenError) {
        NameMessage(run, dir + work.entry, std::string(kHeldOpen) + "; not converted");
        outcome = FileOutcome::Skipped;
        return false;
    }
    if (work.fd == kNoFile) {
        const std::string tried = dir + (work.entry.empty() ? BaseName(entry) + ".wrk" : work.entry);
        if (work.entry.empty() && run.os.kindOf(run.os.context, tried, nullptr) == PathKind::Directory)
            why = run.os.errorText(run.os.isDirectoryError);
        Message(run.console, "vok: %s: %s\nWrk file open Error..\n", ShownName(tried).c_str(), why.c_str());
        outcome = FileOutcome::Fatal;
        return false;
    }
    work.name = dir + work.entry;
    return true;
}

// Reads the header of the opened work file. False, with `outcome` set (and
// the message shown), when it cannot be read or is no work file.
bool StartOpened(Run &run, Converter &cs, OpenedWork &work, FileOutcome &outcome) {
    ConvertResult result;
    if (StartWork(cs, run.os.workInput(run.os.context, work.fd, work.opened.size), result)) return true;
    run.os.closeFile(run.os.context, work.fd);
    work.fd = kNoFile;
    for (const std::string &line : LinesAbout(ResultLines(result, run.os.errorText), LineAbout::Work))
        NameMessage(run, work.name, line);
    outcome = FileOutcome::Skipped;
    return false;
}

// ---------------------------------------------------------------- the listing

// Standard output for a listing: after a write that failed (which is
// remembered, StdoutError), nothing more is written.
struct ListingOut {
    Console &console;
    bool failed = false;
};

void PutListing(void *context, const char *text, size_t n) {
    ListingOut &out = *static_cast<ListingOut *>(context);
    if (!out.failed && !SayBytes(out.console, text, n)) out.failed = true;
}

}  // namespace

bool KeepMemoryReserve() {
    if (!memoryReserve) memoryReserve = std::malloc(kMemoryReserve);
    std::set_new_handler(memoryReserve ? GiveUpReserve : nullptr);
    return memoryReserve != nullptr;
}

FileOutcome ConvertMatch(Run &run, Converter &cs, const std::string &dir, const std::string &entry,
                         bool exact, bool useOutDir, const std::string &outDir) {
    if (!KeepMemoryReserve()) return OutOfMemory(run);
    OpenedWork work;
    FileOutcome outcome;
    if (!OpenWork(run, dir, entry, work, outcome)) return outcome;

    // Each output path once: the same work file reaching it again is passed
    // over; another one leaves the output of the first as it is.
    const std::string &midDir = useOutDir ? outDir : dir;
    const OutputPlace place = OutputFor(run.names, midDir, BaseName(work.entry), exact);
    const std::string midName = midDir + place.entry;
    Taken taken;
    if (TakenAt(run.names, place, taken)) {
        if (taken.work == work.opened.id) {
            run.os.closeFile(run.os.context, work.fd);
            return FileOutcome::Repeated;
        }
        if (taken.written) {
            run.os.closeFile(run.os.context, work.fd);
            NameMessage(run, work.name, "not converted: " + ShownName(midName) + " was written from " +
                                       ShownName(taken.workName) + " earlier in this run");
            return FileOutcome::Skipped;
        }
    }
    NoteTaken(run.names, place, work.opened.id, work.name, false);
    if (!StartOpened(run, cs, work, outcome)) return outcome;
    SayLine(run.console, "Reading - ", work.name, " ... OK !!\n");
    SayLine(run.console, "Writing - ", midName, " : ");

    outcome = WriteOutput(run, cs, work, place, midDir, midName);
    if (work.fd != kNoFile) run.os.closeFile(run.os.context, work.fd);
    return outcome;
}

FileOutcome DumpMatch(Run &run, Converter &cs, const std::string &dir, const std::string &entry,
                      bool exact, bool json, int &listed) {
    OpenedWork work;
    FileOutcome outcome;
    if (!OpenWork(run, dir, entry, work, outcome)) return outcome;
    // What a conversion would take once is listed once.
    const OutputPlace place = OutputFor(run.names, dir, BaseName(work.entry), exact);
    Taken taken;
    const bool reached = TakenAt(run.names, place, taken);
    if (reached && taken.work == work.opened.id) {
        run.os.closeFile(run.os.context, work.fd);
        return FileOutcome::Repeated;
    }
    if (!reached) NoteTaken(run.names, place, work.opened.id, work.name, false);
    if (!StartOpened(run, cs, work, outcome)) return outcome;
    ListingOut out{run.console};
    // A blank line between two text listings.
    if (listed > 0 && !json) PutListing(&out, "\n", 1);
    const ConvertResult result =
        ListStarted(cs, work.name, json, TextSink{&out, PutListing});
    run.os.closeFile(run.os.context, work.fd);
    if (result.outcome == Outcome::OutOfMemory) return OutOfMemory(run);
    // A failed write is said once at the end of the run, as for any failed
    // write there.
    if (out.failed) return FileOutcome::Fatal;
    ++listed;
    if (result.outcome == Outcome::Converted) return FileOutcome::Converted;
    const std::string shown = ShownName(work.name);
    for (const std::string &w : LinesAbout(ResultLines(result, run.os.errorText), LineAbout::Work))
        Message(run.console, "vok: %s: %s\n", shown.c_str(), w.c_str());
    return result.outcome == Outcome::Damaged ? FileOutcome::Damaged : FileOutcome::Skipped;
}
