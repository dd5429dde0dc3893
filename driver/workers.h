// Converting several files at a time. The run decides what becomes of each
// match in match order, on its own thread, as it does when it converts one
// file after the other; workers, each with its own Converter, convert the
// matches decided into files that no one sees, and the run's thread, the
// only one that names outputs, finishes each in match order: it shows what
// the file's conversion said, gives its output its name and says how it
// ended. So standard output and error, the outputs and the exit status are
// those of one file at a time.
//
// A match that ends the run ends it where one file at a time would: the
// outputs of the files after it that workers already made are discarded,
// never named. One that fails for want of what the others may hold (room
// on the disk, open files, memory) is first converted again alone. At most `jobs` files are converted at once, and a bounded
// number wait to be finished: memory and open files stay bounded however
// slow or large one file is.
//
//   Conversions       the workers and the matches on their way
//   StartConversions, ConvertInTurn, FinishEarlier, EndConversions
#pragma once

#include <memory>
#include <string>

#include "batch.h"
#include "run.h"

struct Conversions;
struct ConversionsEnd {
    void operator()(Conversions *c) const;
};
using ConversionsPtr = std::unique_ptr<Conversions, ConversionsEnd>;

// Starts the workers of a run that converts `jobs` files at a time (at
// least 2), their outputs going to `outDir` when useOutDir is set; null
// when the system gives no thread. `cs` is the run's thread's Converter.
ConversionsPtr StartConversions(Run &run, Converter &cs, unsigned jobs, bool useOutDir,
                                const std::string &outDir);
// Decides the match `entry` of `dir` and hands it to a worker, finishing
// the matches before it that are done; `regular` when the directory's
// listing says the match is a regular file. Fatal once a match has ended
// the run; else Repeated, the count of each match being kept until the end
// (EndConversions).
FileOutcome ConvertInTurn(Conversions &c, const std::string &dir, const std::string &entry, bool exact,
                          bool regular);
// Finishes every match on its way, for what the run says between matches.
// False when one of them ended the run.
bool FinishEarlier(Conversions &c);
// Finishes every match on its way and adds up how they went: the files
// converted to `converted`, and `clean` cleared when one was not converted
// cleanly. False when one of them ended the run.
bool EndConversions(Conversions &c, int &converted, bool &clean);
