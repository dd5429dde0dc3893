// The conversion core: one work file into one Standard MIDI File of format
// 1, or into its listing. It reads, writes and shows progress only through
// the records of state/io.h, and prints nothing: what the user is to be
// told comes back in a ConvertResult.
//
//   StartWork       starts a work file: reads its header record
//   ConvertStarted  writes the output of a started work file: the header
//                   chunk and the conductor track's prologue, the three
//                   passes, the track count and the chunk lengths
//   ListStarted     lists a started work file (vok --dump)
//   ConvertWork     both steps of a conversion for one request
//   ConvertBytes    a work file in memory into memory
//   ListBytes       the listing of a work file in memory, into memory
//   ConversionWarnings, ListingWarnings
//                   what a conversion or a listing tells the user of a
//                   damaged file, a line each
//   WriteTrackSize  the chunk-length patching: the track count, then every
//                   chunk's length (chunk_lengths.cpp)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "smf/smf.h"
#include "state/io.h"
#include "state/state.h"
#include "wrk/stops.h"
#include "wrk/wrkfile.h"

enum class Outcome {
    Converted,    // complete output
    Damaged,      // complete output of what comes before the damage, or with a
                  // sysex bank mended (`mended`) or lost for want of memory
    NotWork,      // not a work file: no output; `notWork` tells why
    TooLarge,     // the output would take more than its limit: no output
    OutOfMemory,  // memory ran out (for an event buffer, say): no output
    Unreadable,   // reading the work file failed (readError): no output
    WriteFailed,  // writing the output failed (writeError)
};

// The most bytes the output of a file may take: 4 GiB, so that every chunk
// length fits in its 32 bits.
constexpr uint64_t kFileOutputLimit = 0xFFFFFFFFu;
// What a warning says of a file whose output would pass kFileOutputLimit.
constexpr char kTooLargeWords[] = "the output would exceed 4 GiB; no file written";
// What the warning says of a file of which not one block could be read.
constexpr char kNoBlockWords[] =
    "no block could be read: this does not look like a work file; an empty song was written";

struct ConvertResult {
    Outcome outcome = Outcome::Converted;
    std::string notWork;                // NotWork: what is wrong with the header
    Damage damage = {};                 // the first damage met
    std::vector<DamagePlace> places;    // where the passes stopped at damage, in file order
    Salvage salvage;                    // what was kept of a damaged file, for its words
    std::vector<std::string> mended;    // one line per sysex bank mended, in the order met
    std::vector<std::string> warnings;  // messages for the user, in the order met
    // A listing only: what the conversion of the file says beyond the damage
    // of its passes (its mended sysex banks, an output over its limit), one
    // line each, so that the listing and the conversion agree.
    std::vector<std::string> conversionNotes;
    int readError = 0;                  // Unreadable: the error code of the read
    int writeError = 0;                 // WriteFailed: the error code of the write
    uint64_t outputSize = 0;            // bytes of the output
};

struct ConvertRequest {
    WorkInput work;
    OutputSink output;
    ProgressMark progress;  // one mark per track chunk after the conductor track
    uint64_t outputLimit;   // the most bytes the output may take
};

// A work file between StartWork and its conversion or listing.
struct StartedWork {
    WrkFile file;
    WrkHeader header;
};

// Starts the work file of `work`: resets the per-file state and reads the
// header record. False with result.outcome Unreadable or NotWork when that
// fails.
bool StartWork(ConversionState &cs, const WorkInput &work, StartedWork &started,
               ConvertResult &result);
// Converts the started work file into `output`, flushed when the result is
// Converted or Damaged; for any other result the output is to be thrown away.
ConvertResult ConvertStarted(ConversionState &cs, StartedWork &started, const OutputSink &output,
                             const ProgressMark &progress, uint64_t outputLimit);
// Lists the started work file, named `name`, into `sink`: Converted for a
// listing without damage, Damaged with damage or with notes of the
// conversion, Unreadable when a read failed. The file is converted first,
// into nothing, to learn what the conversion would say.
ConvertResult ListStarted(ConversionState &cs, StartedWork &started, const std::string &name,
                          bool json, const TextSink &sink);
ConvertResult ConvertWork(ConversionState &cs, const ConvertRequest &request);

// Memory: the work file data[0..size) into `mid` (emptied first), and its
// listing into `text`.
ConvertResult ConvertBytes(ConversionState &cs, const uint8_t *data, size_t size,
                           std::vector<uint8_t> &mid, uint64_t outputLimit = kFileOutputLimit,
                           const ProgressMark &progress = ProgressMark{nullptr, nullptr});
ConvertResult ListBytes(ConversionState &cs, const uint8_t *data, size_t size,
                        const std::string &name, bool json, std::string &text);
// A WorkInput over bytes in memory, an OutputSink into a vector, and a
// TextSink onto a string.
WorkInput MemoryInput(const uint8_t *data, size_t size);
OutputSink MemorySink(std::vector<uint8_t> &bytes);
TextSink StringSink(std::string &text);

// What a conversion with the result `r` tells the user, one line each,
// without the file's name: for a file of which no block could be read,
// kNoBlockWords; else, for each place where the passes stopped at damage,
// in file order, what the output holds and lacks from there on; then one
// line for each sysex bank that was mended.
std::vector<std::string> ConversionWarnings(const ConvertResult &r);
// What a listing with the result `r` tells the user: each place where the
// passes stopped, worded as its listing shows it, then the notes of the
// conversion.
std::vector<std::string> ListingWarnings(const ConvertResult &r);

void WriteTrackSize(MidOut &out, int32_t n);
