// The per-file sequence: a work file's header record, then its conversion
// into a Standard MIDI File of format 1 (the header chunk and the conductor
// track's prologue, the three passes over the data blocks, the track count
// and the chunk lengths), or its listing.
#include "core/convert.h"

#include <new>

#include "core/chunk_lengths.h"
#include "core/result_lines.h"
#include "smf/midout.h"
#include "smf/syx.h"
#include "wrk/listing.h"
#include "wrk/stops.h"

namespace {

// The text of the conductor track's marker event; all 44 bytes are written.
const char _maker[] = "Converted by vok from a WRK work file to SMF";
constexpr size_t kMakerLength = 44;
static_assert(sizeof(_maker) == kMakerLength + 1, "the marker text is 44 bytes");

// The conductor track's opening events, all at time 0: key signature C
// major, time signature 4/4 (24 clocks a click, 8 32nds a quarter), and a
// marker carrying _maker.
const uint8_t kPrologue[] = {
    0x00, 0xFF, 0x59, 0x02, 0x00, 0x00,
    0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
    0x00, 0xFF, 0x06, static_cast<uint8_t>(kMakerLength),
};

// An output that holds nothing of its work file: the header chunk, and the
// conductor track's chunk header, prologue and end of track.
constexpr uint64_t kEmptySongSize = 14 + 8 + sizeof kPrologue + kMakerLength + 4;
static_assert(kEmptySongSize == 88, "an empty song is 88 bytes");

void WriteHeaderChunk(MidOut &out, int16_t timeBase) {
    PutBytes(out, "MThd", 4);
    WriteLong(out, 6);
    WriteWord(out, 1);         // format 1
    WriteWord(out, 0);         // track count, patched at the end
    WriteWord(out, timeBase);  // division: ticks per quarter note
}

void WriteConductorPrologue(MidOut &out) {
    BeginTrackChunk(out);
    PutBytes(out, kPrologue, sizeof kPrologue);
    PutBytes(out, _maker, kMakerLength);
}

// The outcome of a conversion whose passes are done; the first that
// applies wins.
Outcome Finish(const ConversionState &cs, const WrkFile &file, MidOut &out) {
    if (file.error != 0) return Outcome::Unreadable;
    if (cs._file._outOfMemory) return Outcome::OutOfMemory;
    if (out.tooLarge) return Outcome::TooLarge;
    WriteTrackSize(out, cs._file._numberOfTrack + 1);
    FlushMidOut(out);
    if (out.tooLarge || OutTell(out) > out.limit) return Outcome::TooLarge;
    if (out.error != 0) return Outcome::WriteFailed;
    // A bank mended or lost makes the file damaged too.
    const bool damaged =
        file.damage.found || !cs._banks._mendedInUse.empty() || cs._file._banksLost > 0;
    return damaged ? Outcome::Damaged : Outcome::Converted;
}

}  // namespace

void ConverterDeleter::operator()(Converter *c) const { delete c; }

ConverterPtr NewConverter() { return ConverterPtr(new Converter); }

bool StartWork(Converter &c, const WorkInput &work, ConvertResult &result) {
    ConversionState &cs = c.cs;
    InitVar(cs);
    EmptyBankStore(cs._banks);
    result = ConvertResult{};
    c.file = WrkFile{};
    if (!OpenWrkFile(c.file, work, cs._wrkWindow)) {
        result.outcome = Outcome::Unreadable;
        result.readError = c.file.error;
        return false;
    }
    WrkFile &file = c.file;
    if (!CheckHeader(file.data, file.size, c.header, result.notWork)) {
        result.outcome = Outcome::NotWork;
        return false;
    }
    cs._file._tempoOffset = static_cast<float>(TempoRatio64(c.header)) / 64.0f;
    file.pos = kWrkHeaderSize;
    return true;
}

namespace {

void RunPasses(Converter &c, MidOut &out, const ProgressMark &progress,
               Damage (&stops)[kPassCount]) {
    ConversionState &cs = c.cs;
    WrkFile &file = c.file;
    WriteHeaderChunk(out, c.header.timeBase);
    WriteConductorPrologue(out);
    // Each pass stops at the first damage it meets, if any; it is kept as
    // that pass's, so that the warnings can tell which passes stopped where.
    PassSyx(cs, file, out);
    stops[0] = TakeDamage(file);
    PassOne(cs, file, out);
    stops[1] = TakeDamage(file);
    PassTwo(cs, file, out, progress);
    stops[2] = TakeDamage(file);
}

// The words of the banks that the output used and that needed mending, in
// the order it first used them.
std::vector<std::string> MendedBanks(const BankStore &s) {
    std::vector<std::string> words;
    for (uint8_t b : s._mendedInUse) words.push_back(MendedWords(b, s._bankMending[b]));
    return words;
}

// The first place of damage, as the first damage of the file.
Damage FirstOf(const std::vector<DamagePlace> &places) {
    if (places.empty()) return Damage{false, 0, std::string()};
    return Damage{true, places.front().offset, places.front().what};
}

}  // namespace

ConvertResult ConvertStarted(Converter &c, const OutputSink &output, const ProgressMark &progress,
                             uint64_t outputLimit) {
    ConversionState &cs = c.cs;
    ConvertResult result;
    result.outputLimit = outputLimit;
    Damage stops[kPassCount] = {};
    MidOut out;
    try {
        OpenMidOut(out, output, outputLimit);
        RunPasses(c, out, progress, stops);
        result.places = DamagePlaces(stops);
        // A bank that memory could not hold ended the settings pass too.
        result.salvage.complete =
            PassesToTheEnd(result.places) & ~(cs._file._banksLost > 0 ? kSettingsPass : 0u);
        result.salvage.nothing =
            StoppedAtFirstBlock(result.places) && OutTell(out) == kEmptySongSize;
        c.file.damage = FirstOf(result.places);
        result.outcome = Finish(cs, c.file, out);
        result.mended = MendedBanks(cs._banks);
    } catch (const std::bad_alloc &) {
        // Memory can run short anywhere in the conversion: it ends the
        // conversion as an event buffer that cannot be had does.
        result.outcome = Outcome::OutOfMemory;
    }
    EmptyBankStore(cs._banks);
    result.banksLost = cs._file._banksLost;
    result.readError = c.file.error;
    result.writeError = out.error;
    result.outputSize = OutTell(out);
    return result;
}

namespace {

int DiscardOutput(void *, uint64_t, const uint8_t *, size_t) { return 0; }

}  // namespace

ConvertResult ListStarted(Converter &c, const std::string &name, bool json, const TextSink &sink) {
    // The file is converted into nothing, with the passes logging their
    // walks; the listing is made from their logs and from what the
    // conversion says of the file: its places of damage, the sysex banks
    // it mended as the output used them, an output over the 4 GiB of a file.
    WalkLog logs[kPassCount];
    c.cs._walkLogs = logs;
    ConvertResult result = ConvertStarted(c, OutputSink{nullptr, DiscardOutput},
                                          ProgressMark{nullptr, nullptr}, kFileOutputLimit);
    c.cs._walkLogs = nullptr;
    result.listing = true;
    // What the conversion says cannot be known: no listing would be true.
    if (result.outcome == Outcome::OutOfMemory || result.banksLost > 0) {
        result.outcome = Outcome::OutOfMemory;
        return result;
    }
    result.overLimit = result.outcome == Outcome::TooLarge;
    std::vector<std::string> notes = result.mended;
    if (result.overLimit) notes.push_back(kTooLargeWords);
    ListWrkFile(c.cs._file, c.file, c.header, name, json, sink, logs, result.places,
                result.salvage, notes);
    result.readError = c.file.error;
    if (c.file.error != 0)
        result.outcome = Outcome::Unreadable;
    else if (result.places.empty() && notes.empty())
        result.outcome = Outcome::Converted;
    else
        result.outcome = Outcome::Damaged;
    return result;
}

ConvertResult ConvertWork(Converter &c, const ConvertRequest &request) {
    ConvertResult result;
    if (!StartWork(c, request.work, result)) return result;
    return ConvertStarted(c, request.output, request.progress, request.outputLimit);
}
