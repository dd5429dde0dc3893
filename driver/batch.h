// The per-file sequence of a run: one match of an argument becomes one
// output file, or a message.
//
//   ConvertMatch       converts the work file of a match
//   DumpMatch          lists the work file of a match on standard output
//   KeepMemoryReserve  holds back memory for reporting that memory ran out
#pragma once

#include <string>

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

// Converts the match `entry` of directory `dir` (as typed, "" or ending in
// a separator), `exact` when the argument named it as typed; the output
// goes to `outDir` ("" or ending in one), or beside the work file when
// useOutDir is false.
FileOutcome ConvertMatch(Run &run, Converter &cs, const std::string &dir, const std::string &entry,
                         bool exact, bool useOutDir, const std::string &outDir);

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
