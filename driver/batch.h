// The per-file sequence of a run: one match of an argument becomes one
// output file, or a message.
#pragma once

#include <string>

enum class FileOutcome {
    Converted,  // output written cleanly
    Damaged,    // output written; the file was damaged and a warning shown
    Skipped,    // no output; a message says why; the run goes on
    Repeated,   // the run took this work file before; nothing done, nothing said
    Fatal,      // a message was shown; the run ends with status 1
};

// Converts the match `entry` of directory `dir` (as typed, "" or ending in
// '/'); the output goes to `outDir` ("" or ending in '/'), or beside the
// work file when useOutDir is false.
FileOutcome ConvertMatch(const std::string &dir, const std::string &entry, bool useOutDir,
                         const std::string &outDir);

// Lists the work file of the match `entry` of `dir` on standard output, as
// text or as one line of JSON, and writes nothing else there. Converted
// stands for a listing without damage, Damaged for one with damage (a
// warning on standard error names its start). `listed` counts the listings
// of the run so far.
FileOutcome DumpMatch(const std::string &dir, const std::string &entry, bool json, int &listed);

// Makes every signal that would end the run remove the temporary output
// first, and makes a broken pipe or a file-size limit fail the writes
// instead of ending the run. Signals ignored at start stay ignored.
void InstallCleanup();

// Holds back a little memory for the moment memory runs out, so that the
// failure can still be thrown, caught and reported; called at the start of
// the run and of each file, it takes the reserve again after a failure that
// the run survived. False when there is not even that much memory.
bool KeepMemoryReserve();
