// The per-file sequence of a run: one match of an argument becomes one
// output file, or a message.
//
//   ConvertMatch       converts the work file of a match
//   MatchWork, DecideMatch, ConvertDecided, FinishMatch, DiscardMatch
//                      the same in its three steps, for files converted
//                      several at a time: what becomes of a match is
//                      decided in match order, its conversion may run
//                      beside others, and it is finished in match order
//   DumpMatch          lists the work file of a match on standard output
//   KeepMemoryReserve  holds back memory for reporting that memory ran out
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "names.h"
#include "os.h"
#include "run.h"
#include "vok/core.h"

enum class FileOutcome {
    Converted,  // output written cleanly
    Damaged,    // output written; the file was damaged and a warning shown
    Skipped,    // no output; a message says why; the run goes on
    Repeated,   // the run took this work file for this output before; nothing done,
                // nothing said
    Fatal,      // a message was shown; the run ends with status 1
};

// Counts what one match gave: the files that gave an output (a listing,
// for --dump) in `done`, and in `clean` whether all went cleanly. False
// when a fatal error ended the run.
bool CountOutcome(FileOutcome outcome, int &done, bool &clean);

// Converts the match `entry` of directory `dir` (as typed, "" or ending in
// a separator), `exact` when the argument named it as typed; the output
// goes to `outDir` ("" or ending in one), or beside the work file when
// useOutDir is false.
FileOutcome ConvertMatch(Run &run, Converter &cs, const std::string &dir, const std::string &entry,
                         bool exact, bool useOutDir, const std::string &outDir);

// The work file of a match, opened.
struct OpenedWork {
    std::string name;   // as opened: dir + entry
    std::string entry;  // its entry in dir
    FileHandle fd = kNoFile;
    OpenedFile opened{0, FileId{0, 0}};
};

// A match on its way through a conversion.
struct MatchWork {
    std::string dir, entry;  // the match
    OpenedWork work;
    // Its work file is opened by its conversion (ConvertDecided), and may be
    // a link (it is not known to be a regular file of the listing).
    bool openLater = false, maybeLink = false;
    // Opening it was left to its conversion, which could not: it is opened
    // and converted in its turn, when it is finished.
    bool inTurn = false;
    OutputPlace place;            // where its output goes
    std::string midDir, midName;  // the output's directory and path
    // Whether it is to be converted (DecideMatch) and was (ConvertDecided):
    // then its output, in a file no one sees, waits for its name in
    // `output`, and `result` says how the conversion went. Otherwise
    // `outcome` is what became of it.
    bool toConvert = false;  // what DecideMatch decided
    bool convert = false;
    FileOutcome outcome = FileOutcome::Skipped;
    FileHandle output = kNoFile;
    bool exists = false;  // a file holds the output's name
    ConvertResult result;
    bool outOfMemory = false;  // memory ran out on the way, outside the conversion
    // What it told a console that kept its lines, to be shown in its turn.
    std::vector<ConsoleLine> lines;
};

// While a match is decided: finishes every match before it that is still on
// its way; false when there were none.
struct Waiting {
    bool (*finishEarlier)(void *context);
    void *context;
};
// What the run knows of a match as it is decided.
struct MatchSeen {
    bool regular;  // the directory's listing says the match is a regular file
};

// Decides, in match order, what becomes of the match `entry` of `dir` (as
// ConvertMatch takes them): opens its work file and takes its output place
// for it. True when it is to be converted; otherwise `m.outcome` says why
// not. What it says goes to `c`. A decision that hangs on a match before
// it that is still on its way (whether that one wrote the same output) is
// made once that one is finished (`wait`). With `seen`, a match whose output
// place no match before it reached is decided without opening its work
// file, which its conversion then opens.
bool DecideMatch(Run &run, Console &c, MatchWork &m, const std::string &dir,
                 const std::string &entry, bool exact, bool useOutDir, const std::string &outDir,
                 const Waiting &wait, const MatchSeen *seen);
// Converts a decided match into a file that no one sees, with `cs`, saying
// what it says to `c`. It touches nothing of the run but the system's
// table, so that several run at once, each with its own Converter and
// console.
void ConvertDecided(const Os &os, Converter &cs, Console &c, MatchWork &m);
// Finishes a match in match order: shows what it said, gives its output
// its name or discards it, notes what it wrote, and says how it ended. A
// match to be converted in its turn is converted now, with `cs`.
FileOutcome FinishMatch(Run &run, Converter &cs, MatchWork &m);
// Whether a converted match, once finished, ends the run for want of
// something that other files converted at the same time may have taken:
// room on the disk, open files, memory.
bool EndsRunForWant(const MatchWork &m);
// Takes a decided match whose work file is open back to where DecideMatch
// left it, its output discarded, so that it is converted again; false
// when there is nothing to convert again (its outcome stands).
bool ConvertAgain(const Os &os, MatchWork &m);
// Lets go of a match that the run will not finish, as it ended before: its
// files closed, its output discarded, never named.
void DiscardMatch(const Os &os, MatchWork &m);

// Lists the work file of the match `entry` of `dir` on standard output, as
// text or as one line of JSON, and writes nothing else there. Converted
// stands for a listing without damage, Damaged for one with damage or with
// notes of the conversion (a mended sysex bank, an output over 4 GiB): a
// warning on standard error names each place where the passes stopped, and
// each note. `listed` counts the listings of the run so far.
// Each work file is listed once for each output path a conversion would
// give it, as a conversion converts it; one that a conversion would leave
// out, its output taken by another, is listed all the same.
FileOutcome DumpMatch(Run &run, Converter &cs, const std::string &dir, const std::string &entry,
                      bool exact, bool json, int &listed);

// Holds back a little memory for the moment memory runs out, so that the
// failure can still be thrown, caught and reported; called at the start of
// the run and of each file, it takes the reserve again after a failure that
// the run survived. False when there is not even that much memory; no
// handler is then set, and the run is to end.
bool KeepMemoryReserve();
