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

#include <atomic>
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
// The new-handler may run on any thread that converts.
constexpr size_t kMemoryReserve = 64 * 1024;
std::atomic<void *> memoryReserve{nullptr};

void GiveUpReserve() {
    std::free(memoryReserve.exchange(nullptr));
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// ---------------------------------------------------------------- messages

// What a message says of a file that another program holds open.
const char kHeldOpen[] = "held open by another program";

// Ends the line of the file on standard output, with the warnings, if any,
// about the file `name` between its two line ends.
void EndFileLine(Console &c, const std::string &name, const std::vector<std::string> &warnings) {
    Say(c, "\n");
    if (!warnings.empty()) {
        const std::string shown = ShownName(name);
        for (const std::string &w : warnings) Message(c, "vok: %s: %s\n", shown.c_str(), w.c_str());
    }
    Say(c, "\n");
    EndOfFileLines(c);
}

// The lines of a result about `about`.
std::vector<std::string> LinesAbout(const std::vector<ResultLine> &lines, LineAbout about) {
    std::vector<std::string> texts;
    for (const ResultLine &l : lines)
        if (l.about == about) texts.push_back(l.text);
    return texts;
}

// The messages that a conversion gives on its way.
void ShowAsides(Console &c, const std::vector<ResultLine> &lines) {
    for (const std::string &w : LinesAbout(lines, LineAbout::Aside)) Message(c, "%s\n", w.c_str());
}

FileOutcome OutOfMemory(Console &c) {
    Message(c, "Memory allocation error.....\n");
    return FileOutcome::Fatal;
}

// "vok: NAME: TEXT", the name as every line shows it.
void NameMessage(Console &c, const std::string &name, const std::string &text) {
    Message(c, "vok: %s: %s\n", ShownName(name).c_str(), text.c_str());
}

// ---------------------------------------------------------------- the output

// Opens the file beside the output that no one sees, with the permissions
// of the file it replaces. False, with the message shown, when that fails.
bool OpenOutput(const Os &os, Console &c, MatchWork &m) {
    // A name the directory does not hold is a new file: nothing to look at.
    unsigned mode = os.newFileMode(os.context);
    m.exists = !m.place.knownNew;
    int problem = m.place.knownNew ? 0 : os.outputProblem(os.context, m.midName, mode, m.exists);
    int createError = 0;
    m.output = problem == 0 ? os.createOutput(os.context, m.midDir, m.place.entry, createError) : kNoFile;
    if (m.output == kNoFile) {
        Message(c, "vok: %s: %s\nMid file open Error..\n", ShownName(m.midName).c_str(),
                os.errorText(problem ? problem : createError).c_str());
        return false;
    }
    // A file it replaces keeps its permissions, or nothing is written.
    if (mode != os.newFileMode(os.context)) problem = os.setFileMode(os.context, m.output, mode);
    if (problem != 0) {
        os.discardOutput(os.context, m.output);
        m.output = kNoFile;
        Message(c, "vok: %s: cannot keep the permissions of the file it replaces: %s\n"
                "Mid file open Error..\n",
                ShownName(m.midName).c_str(), os.errorText(problem).c_str());
        return false;
    }
    return true;
}

// Gives the converted output its name midName, or discards it, and says
// what became of the file. The work file was closed first: a system that
// refuses to replace a file while it is open must not be kept from
// replacing an output that is another name of the work file.
FileOutcome PlaceConverted(Run &run, MatchWork &m) {
    const ConvertResult &result = m.result;
    int error = result.writeError;
    bool written = false;
    if (result.outcome == Outcome::Converted || result.outcome == Outcome::Damaged) {
        error = run.os.placeOutput(run.os.context, m.output, m.midName, !m.exists);
        written = error == 0;
    } else {
        run.os.discardOutput(run.os.context, m.output);
    }
    m.output = kNoFile;
    if (written) NoteTaken(run.names, m.place, m.work.opened.id, m.work.name, true);

    Console &c = run.console;
    const std::vector<ResultLine> lines = ResultLines(result, run.os.errorText);
    ShowAsides(c, lines);
    switch (result.outcome) {
    case Outcome::OutOfMemory:
        return OutOfMemory(c);
    case Outcome::Unreadable:
    case Outcome::TooLarge:
        EndFileLine(c, m.work.name, LinesAbout(lines, LineAbout::Work));
        return FileOutcome::Skipped;
    default:
        break;
    }
    if (!written && error == run.os.heldOpenError) {
        EndFileLine(c, m.midName, {std::string(kHeldOpen) + "; left as it was"});
        return FileOutcome::Skipped;
    }
    if (!written) {
        NameMessage(c, m.midName, "cannot write: " + run.os.errorText(error));
        return FileOutcome::Fatal;
    }
    EndFileLine(c, m.work.name, LinesAbout(lines, LineAbout::Work));
    return result.outcome == Outcome::Damaged ? FileOutcome::Damaged : FileOutcome::Converted;
}

// ---------------------------------------------------------------- the work file

// What an attempt to open the work file `work.entry` of the match `entry` of
// `dir` (none when the entry is empty) came to, `why` and `error` saying
// why it failed: true when it is open, else false with `outcome` set and
// the message shown.
bool OpenedOrSaid(const Os &os, Console &c, const std::string &dir, const std::string &entry,
                  OpenedWork &work, FileOutcome &outcome, std::string why, int error) {
    if (work.fd == kNoFile && !work.entry.empty() && error == os.heldOpenError) {
        NameMessage(c, dir + work.entry, std::string(kHeldOpen) + "; not converted");
        outcome = FileOutcome::Skipped;
        return false;
    }
    if (work.fd == kNoFile) {
        const std::string tried = dir + (work.entry.empty() ? BaseName(entry) + ".wrk" : work.entry);
        if (work.entry.empty() && os.kindOf(os.context, tried, nullptr) == PathKind::Directory)
            why = os.errorText(os.isDirectoryError);
        Message(c, "vok: %s: %s\nWrk file open Error..\n", ShownName(tried).c_str(), why.c_str());
        outcome = FileOutcome::Fatal;
        return false;
    }
    work.name = dir + work.entry;
    return true;
}

// Finds and opens the work file of the match `entry` of `dir`. False, with
// `outcome` set (and the message shown), when that fails. A file that
// cannot be opened is looked for once more after the files before it are
// finished (`wait`), when any were on their way: it may be another name of
// one of their outputs.
bool OpenWork(Run &run, Console &c, const std::string &dir, const std::string &entry,
              OpenedWork &work, FileOutcome &outcome, const Waiting &wait) {
    work.entry = FindWorkFile(run.names, dir, entry);
    std::string why = run.os.errorText(run.os.noEntryError);
    int error = 0;
    work.fd = work.entry.empty()
                  ? kNoFile
                  : OpenWorkFile(run.os, dir + work.entry, why, work.opened, error);
    if (work.fd == kNoFile && wait.finishEarlier(wait.context)) {
        why = run.os.errorText(run.os.noEntryError);
        error = 0;
        work.entry = FindWorkFile(run.names, dir, entry);
        if (!work.entry.empty()) work.fd = OpenWorkFile(run.os, dir + work.entry, why, work.opened, error);
    }
    return OpenedOrSaid(run.os, c, dir, entry, work, outcome, why, error);
}

// Reads the header of the opened work file. False, with `outcome` set (and
// the message shown), when it cannot be read or is no work file.
bool StartOpened(const Os &os, Console &c, Converter &cs, OpenedWork &work, FileOutcome &outcome) {
    ConvertResult result;
    if (StartWork(cs, os.workInput(os.context, work.fd, work.opened.size), result)) return true;
    os.closeFile(os.context, work.fd);
    work.fd = kNoFile;
    for (const std::string &line : LinesAbout(ResultLines(result, os.errorText), LineAbout::Work))
        NameMessage(c, work.name, line);
    outcome = FileOutcome::Skipped;
    return false;
}

bool NoWait(void *) { return false; }

// The identity a run notes for a work file that is not open yet.
const FileId kNotOpenYet{0, 0};

// For a match that no earlier match has reached the output place of, the
// common case: the work file is found, its output place taken for it, and
// opening it is left to the conversion, beside others (ConvertDecided).
// False, with nothing done, otherwise.
bool Deferred(Run &run, MatchWork &m, const std::string &dir, const std::string &entry, bool exact,
              bool useOutDir, const std::string &outDir, const MatchSeen &seen) {
    m.work.entry = FindWorkFile(run.names, dir, entry);
    if (m.work.entry.empty()) return false;
    m.midDir = useOutDir ? outDir : dir;
    m.place = OutputFor(run.names, m.midDir, BaseName(m.work.entry), exact);
    Taken taken;
    if (TakenAt(run.names, m.place, taken)) return false;
    m.work.name = dir + m.work.entry;
    m.midName = m.midDir + m.place.entry;
    m.maybeLink = !(seen.regular && m.work.entry == entry);
    m.openLater = true;
    NoteTaken(run.names, m.place, kNotOpenYet, m.work.name, false);
    m.toConvert = m.convert = true;
    return true;
}

// Opens the work file of a match whose opening was left to its conversion.
// False when it is to be opened and converted again in its turn: it cannot
// be opened, or it may be a link to an output of a file before it, which
// may not be in place yet.
bool OpenDeferred(const Os &os, MatchWork &m) {
    m.openLater = false;
    if (m.maybeLink && os.isLink(os.context, m.work.name)) return false;
    std::string why;
    int error = 0;
    m.work.fd = OpenWorkFile(os, m.work.name, why, m.work.opened, error);
    return m.work.fd != kNoFile;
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

bool CountOutcome(FileOutcome outcome, int &done, bool &clean) {
    switch (outcome) {
    case FileOutcome::Converted:
        ++done;
        break;
    case FileOutcome::Damaged:
        ++done;
        clean = false;
        break;
    case FileOutcome::Skipped:
        clean = false;
        break;
    case FileOutcome::Repeated:
        break;
    case FileOutcome::Fatal:
        return false;
    }
    return true;
}

bool KeepMemoryReserve() {
    if (!memoryReserve.load()) {
        void *taken = std::malloc(kMemoryReserve);
        void *none = nullptr;
        if (taken && !memoryReserve.compare_exchange_strong(none, taken)) std::free(taken);
    }
    const bool kept = memoryReserve.load() != nullptr;
    std::set_new_handler(kept ? GiveUpReserve : nullptr);
    return kept;
}

bool DecideMatch(Run &run, Console &c, MatchWork &m, const std::string &dir,
                 const std::string &entry, bool exact, bool useOutDir, const std::string &outDir,
                 const Waiting &wait, const MatchSeen *seen) {
    m.convert = false;
    if (!KeepMemoryReserve()) {
        m.outcome = OutOfMemory(c);
        return false;
    }
    m.dir = dir;
    m.entry = entry;
    if (seen && Deferred(run, m, dir, entry, exact, useOutDir, outDir, *seen)) return true;
    if (!OpenWork(run, c, dir, entry, m.work, m.outcome, wait)) return false;

    // Each output path once: the same work file reaching it again is passed
    // over; another one leaves the output of the first as it is. Whether
    // the first wrote it is known once it is finished.
    m.midDir = useOutDir ? outDir : dir;
    m.place = OutputFor(run.names, m.midDir, BaseName(m.work.entry), exact);
    m.midName = m.midDir + m.place.entry;
    Taken taken;
    bool reached = TakenAt(run.names, m.place, taken);
    if (reached && !(taken.work == m.work.opened.id) && !taken.written &&
        wait.finishEarlier(wait.context))
        reached = TakenAt(run.names, m.place, taken);
    if (reached) {
        if (taken.work == m.work.opened.id) {
            run.os.closeFile(run.os.context, m.work.fd);
            m.work.fd = kNoFile;
            m.outcome = FileOutcome::Repeated;
            return false;
        }
        if (taken.written) {
            run.os.closeFile(run.os.context, m.work.fd);
            m.work.fd = kNoFile;
            NameMessage(c, m.work.name, "not converted: " + ShownName(m.midName) + " was written from " +
                                            ShownName(taken.workName) + " earlier in this run");
            m.outcome = FileOutcome::Skipped;
            return false;
        }
    }
    NoteTaken(run.names, m.place, m.work.opened.id, m.work.name, false);
    m.toConvert = m.convert = true;
    return true;
}

void ConvertDecided(const Os &os, Converter &cs, Console &c, MatchWork &m) {
    if (m.openLater && !OpenDeferred(os, m)) {
        m.inTurn = true;
        return;
    }
    if (!StartOpened(os, c, cs, m.work, m.outcome)) {
        m.convert = false;
        return;
    }
    SayLine(c, "Reading - ", m.work.name, " ... OK !!\n");
    SayLine(c, "Writing - ", m.midName, " : ");
    if (!OpenOutput(os, c, m)) {
        m.convert = false;
        m.outcome = FileOutcome::Fatal;
        return;
    }
    m.result = ConvertStarted(cs, os.fileSink(os.context, &m.output), ConsoleProgress(c), kFileOutputLimit);
    // Closed before its output is placed: a system that refuses to replace
    // a file while it is open must not be kept from replacing an output
    // that is another name of the work file.
    os.closeFile(os.context, m.work.fd);
    m.work.fd = kNoFile;
}

FileOutcome FinishMatch(Run &run, Converter &cs, MatchWork &m) {
    if (m.inTurn) {
        // Opened and converted now, in its turn, after every file before it.
        m.inTurn = false;
        m.convert = false;
        std::string why = run.os.errorText(run.os.noEntryError);
        int error = 0;
        m.work.fd = OpenWorkFile(run.os, m.work.name, why, m.work.opened, error);
        if (!OpenedOrSaid(run.os, run.console, m.dir, m.entry, m.work, m.outcome, why, error))
            return m.outcome;
        NoteTaken(run.names, m.place, m.work.opened.id, m.work.name, false);
        m.convert = true;
        ConvertDecided(run.os, cs, run.console, m);
    } else if (m.toConvert && !(m.work.opened.id == kNotOpenYet)) {
        // The work file's identity, for a later match that reaches the place.
        NoteTaken(run.names, m.place, m.work.opened.id, m.work.name, false);
    }
    ShowKept(run.console, m.lines);
    m.lines.clear();
    if (m.work.fd != kNoFile) run.os.closeFile(run.os.context, m.work.fd);
    m.work.fd = kNoFile;
    if (m.outOfMemory) {
        DiscardMatch(run.os, m);
        return OutOfMemory(run.console);
    }
    return m.convert ? PlaceConverted(run, m) : m.outcome;
}

bool EndsRunForWant(const MatchWork &m) {
    if (!m.toConvert) return false;
    if (m.outOfMemory) return true;
    if (!m.convert) return m.outcome == FileOutcome::Fatal;
    return m.result.outcome == Outcome::WriteFailed || m.result.outcome == Outcome::OutOfMemory;
}

bool ConvertAgain(const Os &os, MatchWork &m) {
    // One whose work file turned out to be no work file stays so; one to
    // be converted in its turn is.
    if (!m.toConvert || m.inTurn || (!m.convert && m.outcome == FileOutcome::Skipped)) return false;
    // The work file is opened again by its name.
    if (m.work.fd == kNoFile) m.openLater = true;
    if (m.output != kNoFile) os.discardOutput(os.context, m.output);
    m.output = kNoFile;
    m.convert = m.toConvert;
    m.outcome = FileOutcome::Skipped;
    m.exists = false;
    m.result = ConvertResult();
    m.outOfMemory = false;
    m.inTurn = false;
    m.lines.clear();
    return true;
}

void DiscardMatch(const Os &os, MatchWork &m) {
    if (m.work.fd != kNoFile) os.closeFile(os.context, m.work.fd);
    m.work.fd = kNoFile;
    if (m.output != kNoFile) os.discardOutput(os.context, m.output);
    m.output = kNoFile;
}

FileOutcome ConvertMatch(Run &run, Converter &cs, const std::string &dir, const std::string &entry,
                         bool exact, bool useOutDir, const std::string &outDir) {
    MatchWork m;
    if (DecideMatch(run, run.console, m, dir, entry, exact, useOutDir, outDir, Waiting{NoWait, nullptr},
                    nullptr))
        ConvertDecided(run.os, cs, run.console, m);
    return FinishMatch(run, cs, m);
}

FileOutcome DumpMatch(Run &run, Converter &cs, const std::string &dir, const std::string &entry,
                      bool exact, bool json, int &listed) {
    OpenedWork work;
    FileOutcome outcome;
    if (!OpenWork(run, run.console, dir, entry, work, outcome, Waiting{NoWait, nullptr})) return outcome;
    // What a conversion would take once is listed once.
    const OutputPlace place = OutputFor(run.names, dir, BaseName(work.entry), exact);
    Taken taken;
    const bool reached = TakenAt(run.names, place, taken);
    if (reached && taken.work == work.opened.id) {
        run.os.closeFile(run.os.context, work.fd);
        return FileOutcome::Repeated;
    }
    if (!reached) NoteTaken(run.names, place, work.opened.id, work.name, false);
    if (!StartOpened(run.os, run.console, cs, work, outcome)) return outcome;
    ListingOut out{run.console};
    // A blank line between two text listings.
    if (listed > 0 && !json) PutListing(&out, "\n", 1);
    const ConvertResult result =
        ListStarted(cs, work.name, json, TextSink{&out, PutListing});
    run.os.closeFile(run.os.context, work.fd);
    if (result.outcome == Outcome::OutOfMemory) return OutOfMemory(run.console);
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
