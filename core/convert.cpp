// The per-file sequence: a work file's header record, then its conversion
// into a Standard MIDI File of format 1 (the header chunk and the conductor
// track's prologue, the three passes over the data blocks, the track count
// and the chunk lengths), or its listing.
#include "core/vok.h"

#include <new>

#include "wrk/listing.h"
#include "wrk/passes.h"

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
Outcome Finish(const ConversionState &cs, const StartedWork &started, MidOut &out) {
    if (started.file.error != 0) return Outcome::Unreadable;
    if (cs._file._outOfMemory) return Outcome::OutOfMemory;
    if (out.tooLarge) return Outcome::TooLarge;
    WriteTrackSize(out, cs._file._numberOfTrack + 1);
    FlushMidOut(out);
    if (out.tooLarge || OutTell(out) > out.limit) return Outcome::TooLarge;
    if (out.error != 0) return Outcome::WriteFailed;
    // A bank mended or lost makes the file damaged too.
    const FileState &f = cs._file;
    const bool damaged = started.file.damage.found || !f._mended.empty() || f._bankLost;
    return damaged ? Outcome::Damaged : Outcome::Converted;
}

}  // namespace

bool StartWork(ConversionState &cs, const WorkInput &work, StartedWork &started,
               ConvertResult &result) {
    InitVar(cs);
    EmptyBankStore(cs);
    result = ConvertResult{};
    if (!OpenWrkFile(started.file, work, cs._wrkWindow)) {
        result.outcome = Outcome::Unreadable;
        result.readError = started.file.error;
        return false;
    }
    WrkFile &file = started.file;
    if (!CheckHeader(file.data, file.size, started.header, result.notWork)) {
        result.outcome = Outcome::NotWork;
        return false;
    }
    cs._file._tempoOffset = static_cast<float>(TempoRatio64(started.header)) / 64.0f;
    file.pos = kWrkHeaderSize;
    return true;
}

namespace {

void RunPasses(ConversionState &cs, StartedWork &started, MidOut &out,
               Damage (&stops)[kPassCount]) {
    WrkFile &file = started.file;
    WriteHeaderChunk(out, started.header.timeBase);
    WriteConductorPrologue(out);
    // Each pass stops at the first damage it meets, if any; it is kept as
    // that pass's, so that the warnings can tell which passes stopped where.
    PassSyx(cs, file, out);
    stops[0] = TakeDamage(file);
    PassOne(cs, file, out);
    stops[1] = TakeDamage(file);
    PassTwo(cs, file, out);
    stops[2] = TakeDamage(file);
    EmptyBankStore(cs);
}

// The first place of damage, as the first damage of the file.
Damage FirstOf(const std::vector<DamagePlace> &places) {
    if (places.empty()) return Damage{false, 0, std::string()};
    return Damage{true, places.front().offset, places.front().what};
}

}  // namespace

ConvertResult ConvertStarted(ConversionState &cs, StartedWork &started, const OutputSink &output,
                             const ProgressMark &progress, uint64_t outputLimit) {
    ConvertResult result;
    Damage stops[kPassCount] = {};
    MidOut out;
    try {
        OpenMidOut(out, output, outputLimit, progress);
        RunPasses(cs, started, out, stops);
        result.places = DamagePlaces(stops);
        // A bank that memory could not hold ended the settings pass too.
        result.salvage.complete =
            PassesToTheEnd(result.places) & ~(cs._file._bankLost ? kSettingsPass : 0u);
        result.salvage.nothing =
            StoppedAtFirstBlock(result.places) && OutTell(out) == kEmptySongSize;
        started.file.damage = FirstOf(result.places);
        result.outcome = Finish(cs, started, out);
    } catch (const std::bad_alloc &) {
        // Memory can run short anywhere in the conversion: it ends the
        // conversion as an event buffer that cannot be had does.
        EmptyBankStore(cs);
        result.outcome = Outcome::OutOfMemory;
    }
    result.damage = started.file.damage;
    result.warnings = cs._file._warnings;
    result.mended = cs._file._mended;
    result.readError = started.file.error;
    result.writeError = out.error;
    result.outputSize = OutTell(out);
    return result;
}

namespace {

int DiscardOutput(void *, uint64_t, const uint8_t *, size_t) { return 0; }

// What the conversion of the started work file says beyond the damage that
// its passes meet, which the listing finds on its own: the sysex banks it
// mends as the output uses them, and an output over the 4 GiB of a file.
// Both depend on how the tracks call the banks, so the file is converted
// into nothing to learn them, and with them what it kept of the file
// (`salvage`), which the words of the damage name. The file's state and its
// reading are left as the listing needs them.
std::vector<std::string> ConversionNotes(ConversionState &cs, StartedWork &started,
                                         Salvage &salvage) {
    const FileState before = cs._file;
    const ConvertResult r = ConvertStarted(cs, started, OutputSink{nullptr, DiscardOutput},
                                           ProgressMark{nullptr, nullptr}, kFileOutputLimit);
    cs._file = before;
    started.file.damage = Damage{false, 0, std::string()};
    salvage = r.salvage;
    std::vector<std::string> notes = r.mended;
    if (r.outcome == Outcome::TooLarge) notes.push_back(kTooLargeWords);
    return notes;
}

}  // namespace

ConvertResult ListStarted(ConversionState &cs, StartedWork &started, const std::string &name,
                          bool json, const TextSink &sink) {
    ConvertResult result;
    result.conversionNotes = ConversionNotes(cs, started, result.salvage);
    Damage stops[kPassCount] = {};
    const std::vector<DamagePlace> shown =
        ListWrkFile(cs._file, started.file, started.header, name, json, sink, stops,
                    result.conversionNotes, result.salvage);
    result.places = DamagePlaces(stops);
    result.damage = FirstOf(shown);
    result.readError = started.file.error;
    if (started.file.error != 0)
        result.outcome = Outcome::Unreadable;
    else if (shown.empty() && result.conversionNotes.empty())
        result.outcome = Outcome::Converted;
    else
        result.outcome = Outcome::Damaged;
    return result;
}

ConvertResult ConvertWork(ConversionState &cs, const ConvertRequest &request) {
    StartedWork started;
    ConvertResult result;
    if (!StartWork(cs, request.work, started, result)) return result;
    return ConvertStarted(cs, started, request.output, request.progress, request.outputLimit);
}

std::vector<std::string> ConversionWarnings(const ConvertResult &r) {
    std::vector<std::string> lines;
    if (r.salvage.nothing) {
        lines.push_back(kNoBlockWords);
    } else {
        for (const DamagePlace &d : r.places) lines.push_back(PlaceWarning(d, r.salvage));
    }
    lines.insert(lines.end(), r.mended.begin(), r.mended.end());
    return lines;
}

std::vector<std::string> ListingWarnings(const ConvertResult &r) {
    std::vector<std::string> lines;
    for (const DamagePlace &d : r.places) lines.push_back(PlaceWarning(d, r.salvage));
    lines.insert(lines.end(), r.conversionNotes.begin(), r.conversionNotes.end());
    return lines;
}
