// The conversion core's one public header: a work file into a Standard MIDI
// File of format 1, or into its listing (vok --dump). The program, the web
// page's module, the fuzz target and the tests of this interface include
// this header and no other of the core; everything the core holds besides
// is internal to it. The core calls no operating-system function: it reads,
// writes and shows progress through the records below, and prints nothing.
// What the user is to be told comes back in a ConvertResult, and ResultLines
// words it.
//
//   WorkInput, OutputSink, ProgressMark, TextSink
//                   what a conversion needs from outside, each a context
//                   and a function
//   Converter       one conversion at a time: its buffers serve file after
//                   file (NewConverter); one per thread
//   StartWork       starts a work file: reads its header record
//   ConvertStarted  writes the output of the started work file
//   ListStarted     lists the started work file (vok --dump)
//   ConvertWork     both steps of a conversion for one request
//   ConvertBytes, ListBytes
//                   a work file in memory into memory
//   MemoryInput, MemorySink, StringSink
//                   the records over memory
//   ResultLines     what a result tells the user, a line each
//   PassName        a pass's name, as the listing's JSON gives it
//   ShownName, AppendShownName
//                   a file's name as every line shows it
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- what a conversion needs

struct WorkInput {
    // The whole work file, when it is in memory; the reader then reads it
    // in place and `read` is not used.
    const uint8_t *bytes;
    uint64_t size;  // bytes in the work file
    void *context;
    // Reads up to n bytes at `offset` into dst and returns how many it read:
    // fewer only at the end of the file, or on an error, whose code it puts
    // in *error.
    size_t (*read)(void *context, uint64_t offset, uint8_t *dst, size_t n, int *error);
};

struct OutputSink {
    void *context;
    // Writes n bytes at `offset`: at the output's end to append, before it
    // to fill in a chunk length. Returns 0, or the code of the error.
    int (*write)(void *context, uint64_t offset, const uint8_t *bytes, size_t n);
};

struct ProgressMark {
    void *context;
    // Called once per track chunk written after the conductor track, with
    // the bytes of the work file read so far and its size; null: no marks.
    void (*show)(void *context, uint64_t read, uint64_t size);
};

struct TextSink {
    void *context;
    void (*put)(void *context, const char *text, size_t n);  // the next piece of a listing
};

// ---------------------------------------------------------------- what it gives

enum class Outcome {
    Converted,    // complete output (a listing: listed to the end block)
    Damaged,      // complete output of what comes before the damage, or with a
                  // sysex bank mended or lost for want of memory (a listing:
                  // damage shown, or notes of the conversion)
    NotWork,      // not a work file: no output; `notWork` tells why
    TooLarge,     // the output would take more than its limit: no output
    OutOfMemory,  // memory ran out (for an event buffer, say): no output
    Unreadable,   // reading the work file failed (readError): no output
    WriteFailed,  // writing the output failed (writeError)
};

// The most bytes the output of a file may take: 4 GiB, so that every chunk
// length fits in its 32 bits. It is what the program allows.
constexpr uint64_t kFileOutputLimit = 0xFFFFFFFFu;

// The passes over the data blocks, as members of a set, in the order in
// which they run: the settings (sysex banks, patches, time offsets), the
// tempo map, the tracks.
constexpr unsigned kSettingsPass = 1;
constexpr unsigned kTempoPass = 2;
constexpr unsigned kTrackPass = 4;
constexpr unsigned kEveryPass = 7;
constexpr int kPassCount = 3;

// A place where one or more passes stopped at damage.
struct DamagePlace {
    size_t offset;     // of the block (or the byte) where the damage starts
    std::string what;  // what is wrong there, in the words of the first pass that stopped
    unsigned passes;   // the passes that stopped there
};

// What a conversion kept of a damaged file as a whole, on which the words
// of each place depend.
struct Salvage {
    unsigned complete = kEveryPass;  // the passes that read on to the end block
    bool nothing = false;            // not one block could be read: every pass
                                     // stopped at the first, and the output is
                                     // an empty song
};

struct ConvertResult {
    Outcome outcome = Outcome::Converted;
    bool listing = false;               // the result of a listing, not of a conversion
    std::string notWork;                // NotWork: what is wrong with the header
    std::vector<DamagePlace> places;    // where the passes stopped at damage, in file order
    Salvage salvage;                    // what was kept of a damaged file
    std::vector<std::string> mended;    // one line per sysex bank mended, in the order used
    uint32_t banksLost = 0;             // sysex banks left out for want of memory
    bool overLimit = false;             // a listing: the output would pass its limit
    int readError = 0;                  // Unreadable: the error code of the read
    int writeError = 0;                 // WriteFailed: the error code of the write
    uint64_t outputSize = 0;            // bytes of the output
    uint64_t outputLimit = kFileOutputLimit;  // the most bytes it was allowed
};

// ---------------------------------------------------------------- converting

// The conversion's own state: the file being converted and the buffers
// that serve file after file. One conversion at a time uses it; two
// threads convert at once with one each.
struct Converter;
struct ConverterDeleter {
    void operator()(Converter *c) const;
};
using ConverterPtr = std::unique_ptr<Converter, ConverterDeleter>;
// A new Converter; throws std::bad_alloc.
ConverterPtr NewConverter();

struct ConvertRequest {
    WorkInput work;
    OutputSink output;
    ProgressMark progress;  // one mark per track chunk after the conductor track
    uint64_t outputLimit;   // the most bytes the output may take
};

// Starts the work file of `work`: every file converts as if it were the
// first, and its header record is read. False with result.outcome
// Unreadable or NotWork when that fails. The work file is read until
// ConvertStarted or ListStarted is done with it.
bool StartWork(Converter &c, const WorkInput &work, ConvertResult &result);
// Converts the started work file into `output`, which is flushed when the
// result is Converted or Damaged; for any other result the output is to be
// thrown away. An output that would pass `outputLimit` is refused
// (TooLarge) while it is written, before it takes much more memory than
// the limit.
ConvertResult ConvertStarted(Converter &c, const OutputSink &output, const ProgressMark &progress,
                             uint64_t outputLimit);
// Lists the started work file, named `name`, into `sink`, as text or as
// one line of JSON: Converted for a listing without damage, Damaged with
// damage or with notes of the conversion (mended sysex banks, an output
// over kFileOutputLimit), Unreadable when a read failed, OutOfMemory (and
// nothing listed) when the conversion that the listing shows ran short of
// memory, a sysex bank included.
ConvertResult ListStarted(Converter &c, const std::string &name, bool json, const TextSink &sink);
ConvertResult ConvertWork(Converter &c, const ConvertRequest &request);

// Memory: the work file data[0..size) into `mid` (emptied first), and its
// listing into `text`.
ConvertResult ConvertBytes(Converter &c, const uint8_t *data, size_t size,
                           std::vector<uint8_t> &mid, uint64_t outputLimit = kFileOutputLimit,
                           const ProgressMark &progress = ProgressMark{nullptr, nullptr});
ConvertResult ListBytes(Converter &c, const uint8_t *data, size_t size, const std::string &name,
                        bool json, std::string &text);
// A WorkInput over bytes in memory, an OutputSink into a vector (ENOMEM
// when it cannot grow), and a TextSink onto a string.
WorkInput MemoryInput(const uint8_t *data, size_t size);
OutputSink MemorySink(std::vector<uint8_t> &bytes);
TextSink StringSink(std::string &text);

// ---------------------------------------------------------------- telling the user

// Whom a line of a result is about.
enum class LineAbout {
    Aside,   // said as it is, on the way, before the rest: a sysex bank
             // that memory could not hold ("Memory allocation error..")
    Fixed,   // said as it is: memory ran out ("Memory allocation error.....")
    Work,    // about the work file: follows its name ("vok: NAME: ...")
    Output,  // about the output: follows its name
};
struct ResultLine {
    LineAbout about;
    std::string text;  // without a line end
};
// What the result `r` tells the user, one line each, in the order to be
// said: the sysex banks lost, then what became of the file. For a
// conversion: for a file of which no block could be read that no block
// could; else for each place of damage, in file order, its offset, what is
// wrong there and what the output holds and lacks from there on; then each
// sysex bank mended. For a listing: each place as its listing shows it,
// then the notes of the conversion. For a file that was not converted, why
// not; `errorText` words the error code of a read or a write.
std::vector<ResultLine> ResultLines(const ConvertResult &r, std::string (*errorText)(int));

// A pass's name as the listing's JSON gives it: "settings", "tempo map",
// "track".
const char *PassName(unsigned pass);

// A file's name as every line of vok shows it (the program's lines and
// messages, the text listing's "file" line): each control character as
// \xHH, one for each of its bytes (C0, DEL, and C1, whether as the UTF-8
// character U+0080 to U+009F or as a lone byte 80 to 9F outside a UTF-8
// character, which an 8-bit terminal takes as one), and every other byte
// as it is, so that no name can break a line or reach the terminal as a
// command.
std::string ShownName(const std::string &name);
// Appends ShownName(name) to `out`.
void AppendShownName(std::string &out, const char *name, size_t length);
