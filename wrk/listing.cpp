// The listing of a work file, vok --dump: the header fields that a
// conversion uses, then every data block in file order with its offset, id,
// size and decoded fields, and the damage where it starts.
//
// The listing reads the file through the same readers, framing and decoders
// as the passes do, so that it finds damage at the same offsets and words it
// the same way. Each block is read the way the pass that handles it reads
// it, by its fields, and the checks come in the order of the passes: a block
// of the settings pass is read by its fields before its size is checked,
// every other block has its size checked first (the settings pass passes
// over it) and is read by its fields after that. The walk goes on by the
// size field whenever it fits in the file, as the passes that do not handle
// a block go on; when it does not, it goes on after the fields if they are
// whole, as the handling pass does; else the listing ends there.
//
// A block is first decoded into a BlockDump, then shown as text or as JSON.
#include "wrk/listing.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "events/events.h"
#include "wrk/blocks.h"

namespace {

constexpr size_t kFlushAt = 1 << 16;

// One plain field of a block: a number, or a name of raw bytes.
struct Field {
    const char *key;    // JSON key
    const char *label;  // the words of the text listing
    int64_t number;
    bool isName;        // the value is `name`, not `number`
    bool withSign;      // the text shows the sign: key +12
    std::string name;
};

struct TempoLine {
    int32_t tick;
    int16_t tempo;         // stored: beats per minute x 100
    int32_t usPerQuarter;  // as the conversion writes it, ratio applied
};

struct BlockDump {
    BlockHeader header;
    size_t body;        // offset of the first body byte
    size_t fieldsSize;  // bytes that the fields took
    bool fits;          // the size field fits in the file
    bool whole;         // every field was read
    std::vector<Field> fields;
    std::vector<TempoLine> tempos;  // tempo map
    std::vector<WorkEvent> events;  // event block
    bool hasData;                   // sysex bank
    std::vector<uint8_t> data;
    Damage damage;      // the first damage met at this block
};

struct Listing {
    const TextSink &sink;
    std::string text;           // what is not yet handed to the sink
    bool json;
    size_t blocks;              // blocks listed before the end block
    bool ended;                 // the end block was reached
    size_t endAt;
    size_t eventBlocks;         // event blocks met, for the track limit
    std::vector<Damage> &damage; // every damage met, in file order
};

// ---------------------------------------------------------------- reading

Pass HandlingPass(uint8_t id) {
    const BlockKind *kind = FindBlockKind(id);
    return kind ? kind->pass : Pass::None;
}

const char *BlockName(uint8_t id) {
    const BlockKind *kind = FindBlockKind(id);
    return kind ? kind->name : "unknown";
}

const char *PassName(Pass pass) {
    switch (pass) {
    case Pass::Settings: return "settings pass";
    case Pass::TempoMap: return "tempo map pass";
    case Pass::Tracks: return "track pass";
    case Pass::None: break;
    }
    return nullptr;
}

void Catch(WrkFile &file, BlockDump &b) {
    Damage d = TakeDamage(file);
    if (d.found && !b.damage.found) b.damage = d;
}

void AddNumber(BlockDump &b, const char *key, const char *label, int64_t n, bool withSign = false) {
    b.fields.push_back(Field{key, label, n, false, withSign, std::string()});
}

void AddName(BlockDump &b, const char *key, const char *label, const std::string &name) {
    b.fields.push_back(Field{key, label, 0, true, false, name});
}

// The block's fields as far as the decoder found them whole; false, with
// the damage noted in the words of the passes, when they are not all whole.
bool Cut(WrkFile &file, const BlockDump &b, const char *kind) {
    BlockCutShort(file, b.header, kind);
    return false;
}

bool ListTempoMap(WrkFile &file, const FileState &f, BlockDump &b) {
    uint16_t count;
    if (!ReadTempoMapHead(file, count)) return Cut(file, b, "tempo map");
    AddNumber(b, "count", "count", count);
    for (uint32_t i = 0; i < count; ++i) {
        TempoEntry e;
        if (!ReadTempoEntry(file, e)) return Cut(file, b, "tempo map");
        b.tempos.push_back(TempoLine{e.time, e.tempo, MidiTempo(e.tempo, f._tempoOffset)});
    }
    return true;
}

bool ListSysexBank(WrkFile &file, BlockDump &b) {
    SysexBankBlock bank{};
    const int whole = ReadSysexBank(file, bank);
    if (whole >= 3) {
        AddNumber(b, "bank", "bank", bank.bank);
        AddNumber(b, "dataSize", "data size", bank.dataSize);
        AddNumber(b, "autoFlag", "auto flag", bank.autoFlag);
    }
    if (whole >= 4) {
        AddName(b, "name", "name", bank.name);
        // The bytes there are are shown even when the bank is cut short.
        b.hasData = true;
        b.data.swap(bank.data);
    }
    return whole == kSysexBankFields || Cut(file, b, "sysex bank");
}

bool ListPair(WrkFile &file, BlockDump &b, const char *kind, const char *key1,
              const char *label1, const char *key2, const char *label2, bool signed2) {
    PairBlock pair{};
    const int whole = ReadPair(file, pair);
    if (whole >= 1) AddNumber(b, key1, label1, pair.first);
    if (whole >= 2) AddNumber(b, key2, label2, pair.second, signed2);
    return whole == 2 || Cut(file, b, kind);
}

bool ListTrack(WrkFile &file, BlockDump &b) {
    TrackBlock t{};
    const int whole = ReadTrack(file, t);
    const struct {
        const char *key, *label;
        int64_t value;
        bool isSigned;
    } bytes[] = {{"channel", "channel", t.channel, false}, {"key", "key", t.key, true},
                 {"velocity", "velocity", t.vel, true},    {"port", "port", t.port, false},
                 {"playSwitch", "play switch", static_cast<uint8_t>(t.playSwitch), false}};
    if (whole >= 1) AddNumber(b, "track", "track", t.track);
    if (whole >= 2) AddName(b, "name1", "name 1", t.name1);
    if (whole >= 3) AddName(b, "name2", "name 2", t.name2);
    for (int i = 0; i < 5 && whole >= 4 + i; ++i)
        AddNumber(b, bytes[i].key, bytes[i].label, bytes[i].value, bytes[i].isSigned);
    return whole == kTrackFields || Cut(file, b, "track");
}

bool ListEvents(WrkFile &file, Listing &l, BlockDump &b) {
    // The track pass converts no more event blocks than the output's track
    // count can announce, and calls the rest damage; the listing goes on.
    if (l.eventBlocks++ == static_cast<size_t>(kMaxTracks)) {
        NoteDamage(file, b.header.start, "more than " + std::to_string(kMaxTracks) + " tracks");
        Catch(file, b);
    }
    EventsHead head;
    if (!ReadEventsHead(file, head)) return Cut(file, b, "event");
    AddNumber(b, "track", "track", head.track);
    AddNumber(b, "count", "count", head.count);
    for (uint32_t i = 0; i < head.count; ++i) {
        WorkEvent w;
        if (!ReadWorkEvent(file, w)) return Cut(file, b, "event");
        b.events.push_back(w);
    }
    return true;
}

// Reads the fields of the block whose header NextBlock has just read.
bool ReadFields(WrkFile &file, const FileState &f, Listing &l, BlockDump &b) {
    switch (static_cast<BlockId>(b.header.id)) {
    case BlockId::Track: return ListTrack(file, b);
    case BlockId::Events: return ListEvents(file, l, b);
    case BlockId::SysexBank: return ListSysexBank(file, b);
    case BlockId::TrackOffset:
        return ListPair(file, b, "track offset", "track", "track", "timeOffset", "offset", true);
    case BlockId::TrackLoop:
        return ListPair(file, b, "track loop", "unused", "unused", "loop", "loop", false);
    case BlockId::TrackPatch:
        return ListPair(file, b, "track patch", "track", "track", "patch", "patch", false);
    case BlockId::TempoMap: return ListTempoMap(file, f, b);
    default: return false;
    }
}

BlockDump ReadBlock(WrkFile &file, const FileState &f, Listing &l, const BlockHeader &header) {
    BlockDump b{};
    b.header = header;
    b.body = FileOffset(file);
    const Pass pass = HandlingPass(header.id);
    if (pass == Pass::Settings) {
        b.whole = ReadFields(file, f, l, b);
        Catch(file, b);
        // The size is measured from the start of the body, as the passes
        // that pass over the block measure it.
        size_t fieldsEnd = FileOffset(file);
        SeekOffset(file, b.body);
        b.fits = BlockFits(file, header);
        Catch(file, b);
        SeekOffset(file, fieldsEnd);
    } else {
        b.fits = BlockFits(file, header);
        Catch(file, b);
        if (pass != Pass::None) b.whole = ReadFields(file, f, l, b);
        Catch(file, b);
    }
    b.fieldsSize = FileOffset(file) - b.body;
    return b;
}

// Puts the read position on the next block; false when the listing cannot
// go on.
bool NextPosition(WrkFile &file, const BlockDump &b) {
    if (b.fits) {
        SeekOffset(file, b.body + static_cast<size_t>(b.header.size));
        return true;
    }
    return b.whole;
}

// ---------------------------------------------------------------- writing

void Put(Listing &l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Put(Listing &l, const char *fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n > 0) l.text.append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void PutText(Listing &l, const std::string &s) { l.text += s; }

// Hands what the listing holds to the sink.
void Flush(Listing &l) {
    if (l.text.empty()) return;
    l.sink.put(l.sink.context, l.text.data(), l.text.size());
    l.text.clear();
}

// Bytes in quotes: printable ASCII as it is, a quote or a backslash after a
// backslash, every other byte through `escape` (a printf format of it).
std::string Quoted(const std::string &bytes, const char *escape) {
    std::string s = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, escape, c);
            s += hex;
        }
    }
    return s + "\"";
}

// A name in the text listing; bytes outside printable ASCII as \xHH.
std::string TextName(const std::string &name) { return Quoted(name, "\\x%02x"); }

// A JSON string; every byte b outside printable ASCII as \u00bb, so that
// the string is always valid UTF-8 and its code points are the bytes.
std::string JsonString(const std::string &bytes) { return Quoted(bytes, "\\u%04x"); }

const char *TypeName(uint8_t status) {
    static const char *const names[8] = {"note off",       "note on",          "key pressure",
                                         "control change", "program change",   "channel pressure",
                                         "pitch wheel",    "sysex bank"};
    return status < 0x80 ? "no status" : names[(status >> 4) - 8];
}

bool HasChannel(uint8_t status) { return status >= 0x80 && status < 0xF0; }
bool IsNote(uint8_t status) { return (status & 0xF0) == 0x90; }

// The bytes of a sysex bank in pieces: a piece ends after an F7 and before
// an F0, so that each message stands alone.
std::vector<std::string> BankPieces(const std::vector<uint8_t> &data, size_t wrap) {
    std::vector<std::string> pieces;
    std::string piece;
    size_t count = 0;
    for (uint8_t x : data) {
        if ((x == 0xF0 || count == wrap) && count > 0) {
            pieces.push_back(piece);
            piece.clear();
            count = 0;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", count ? " " : "", x);
        piece += hex;
        ++count;
        if (x == 0xF7) {
            pieces.push_back(piece);
            piece.clear();
            count = 0;
        }
    }
    if (count > 0) pieces.push_back(piece);
    return pieces;
}

void PutDamageText(Listing &l, const Damage &d) {
    Put(l, "damage at offset 0x%zx: ", d.offset);
    PutText(l, d.what + "\n");
}

void TextHeader(Listing &l, const WrkHeader &h, const std::string &name, size_t size) {
    PutText(l, "file " + name);
    Put(l, ", %zu byte%s\n", size, Plural(size));
    Put(l, "header: time base %d, tempo offset number %d of %d %d %d: ", h.timeBase,
        h.tempoOffsetNumber, h.tempoOffset[0], h.tempoOffset[1], h.tempoOffset[2]);
    if (h.tempoOffsetNumber < 0 || h.tempoOffsetNumber > 2)
        Put(l, "no such offset, ratio 1\n");
    else if (h.tempoOffset[h.tempoOffsetNumber] <= 0)
        Put(l, "offset %d is no ratio, ratio 1\n", h.tempoOffset[h.tempoOffsetNumber]);
    else
        Put(l, "ratio %d/64\n", TempoRatio64(h));
}

void TextBlock(Listing &l, const BlockDump &b) {
    const BlockHeader &h = b.header;
    Put(l, "block 0x%zx: %s (id %u), size %" PRId32 "\n", h.start, BlockName(h.id), h.id, h.size);
    if (!b.fields.empty()) {
        std::string line = " ";
        for (const Field &f : b.fields) {
            line += line.size() > 1 ? ", " : " ";
            line += f.label;
            line += ' ';
            if (f.isName) {
                line += TextName(f.name);
            } else {
                char n[32];
                std::snprintf(n, sizeof n, f.withSign ? "%+" PRId64 : "%" PRId64, f.number);
                line += n;
            }
        }
        PutText(l, line + "\n");
    }
    for (const TempoLine &t : b.tempos)
        Put(l, "  tick %" PRId32 ": tempo %d, %" PRId32 " us per quarter\n", t.tick, t.tempo,
            t.usPerQuarter);
    for (const std::string &piece : BankPieces(b.data, 16)) PutText(l, "  " + piece + "\n");
    for (const WorkEvent &e : b.events) {
        Put(l, "  tick %" PRIu32 ": %02X %s", e.time, e.status, TypeName(e.status));
        if (HasChannel(e.status)) Put(l, ", channel %d", e.status & 0x0F);
        Put(l, ", data %u %u", e.data1, e.data2);
        if (IsNote(e.status)) Put(l, ", duration %u", e.duration);
        Put(l, "\n");
    }
    const char *pass = PassName(HandlingPass(h.id));
    if (pass && b.fits && b.whole && b.fieldsSize != static_cast<size_t>(h.size))
        Put(l, "  note: the fields take %zu of the %" PRId32 " bytes; the %s reads the next block "
               "at 0x%zx, the other passes and this listing at 0x%zx\n",
            b.fieldsSize, h.size, pass, b.body + b.fieldsSize, b.body + static_cast<size_t>(h.size));
    if (b.damage.found) PutDamageText(l, b.damage);
    if (pass && !b.fits && b.whole)
        Put(l, "  note: the %s and this listing go on after the fields, at 0x%zx\n", pass,
            b.body + b.fieldsSize);
}

void TextEnd(Listing &l) {
    Put(l, "summary: %zu block%s, ", l.blocks, Plural(l.blocks));
    if (l.ended)
        Put(l, "end block at 0x%zx, ", l.endAt);
    else
        Put(l, "no end block, ");
    if (l.damage.empty())
        Put(l, "no damage\n");
    else
        Put(l, "damaged from offset 0x%zx\n", l.damage.front().offset);
}

void JsonHeader(Listing &l, const WrkHeader &h, const std::string &name, size_t size) {
    PutText(l, "{\"file\":" + JsonString(name));
    Put(l, ",\"size\":%zu,\"timeBase\":%d,\"tempoOffsetNumber\":%d,\"tempoOffsets\":[%d,%d,%d],"
           "\"tempoRatio64\":%d,\"blocks\":[",
        size, h.timeBase, h.tempoOffsetNumber, h.tempoOffset[0], h.tempoOffset[1],
        h.tempoOffset[2], TempoRatio64(h));
}

void JsonBlock(Listing &l, const BlockDump &b, bool first) {
    const BlockHeader &h = b.header;
    Put(l, "%s{\"offset\":%zu,\"id\":%u,\"type\":\"%s\"", first ? "" : ",", h.start, h.id,
        BlockName(h.id));
    if (Is(h, BlockId::End)) {
        Put(l, "}");
        return;
    }
    Put(l, ",\"size\":%" PRId32, h.size);
    if (HandlingPass(h.id) != Pass::None) Put(l, ",\"fieldsSize\":%zu", b.fieldsSize);
    for (const Field &f : b.fields) {
        Put(l, ",\"%s\":", f.key);
        if (f.isName)
            PutText(l, JsonString(f.name));
        else
            Put(l, "%" PRId64, f.number);
    }
    if (Is(h, BlockId::TempoMap)) {
        Put(l, ",\"entries\":[");
        for (size_t i = 0; i < b.tempos.size(); ++i) {
            const TempoLine &t = b.tempos[i];
            Put(l, "%s{\"tick\":%" PRId32 ",\"tempo\":%d,\"usPerQuarter\":%" PRId32 "}",
                i ? "," : "", t.tick, t.tempo, t.usPerQuarter);
        }
        Put(l, "]");
    }
    if (b.hasData) {
        Put(l, ",\"messages\":[");
        std::vector<std::string> pieces = BankPieces(b.data, SIZE_MAX);
        for (size_t i = 0; i < pieces.size(); ++i) PutText(l, (i ? ",\"" : "\"") + pieces[i] + "\"");
        Put(l, "]");
    }
    if (Is(h, BlockId::Events)) {
        Put(l, ",\"events\":[");
        for (size_t i = 0; i < b.events.size(); ++i) {
            const WorkEvent &e = b.events[i];
            Put(l, "%s{\"tick\":%" PRIu32 ",\"status\":%u,\"type\":\"%s\"", i ? "," : "", e.time,
                e.status, TypeName(e.status));
            if (HasChannel(e.status)) Put(l, ",\"channel\":%d", e.status & 0x0F);
            Put(l, ",\"data1\":%u,\"data2\":%u", e.data1, e.data2);
            if (IsNote(e.status)) Put(l, ",\"duration\":%u", e.duration);
            Put(l, "}");
        }
        Put(l, "]");
    }
    Put(l, "}");
}

void JsonEnd(Listing &l) {
    Put(l, "],\"endBlock\":");
    if (l.ended)
        Put(l, "%zu", l.endAt);
    else
        Put(l, "null");
    Put(l, ",\"damage\":[");
    for (size_t i = 0; i < l.damage.size(); ++i) {
        Put(l, "%s{\"offset\":%zu,\"what\":", i ? "," : "", l.damage[i].offset);
        PutText(l, JsonString(l.damage[i].what) + "}");
    }
    Put(l, "]}\n");
}

void ShowBlock(Listing &l, const BlockDump &b) {
    if (l.json)
        JsonBlock(l, b, l.blocks == 0 && !l.ended);
    else
        TextBlock(l, b);
    if (l.text.size() >= kFlushAt) Flush(l);
}

}  // namespace

void ListWrkFile(ConversionState &cs, WrkFile &file, const WrkHeader &header,
                 const std::string &name, bool json, const TextSink &sink,
                 std::vector<Damage> &damages) {
    Listing l{sink, std::string(), json, 0, false, 0, 0, damages};
    if (json)
        JsonHeader(l, header, name, file.size);
    else
        TextHeader(l, header, name, file.size);

    BlockHeader block;
    SeekFirstBlock(file);
    for (;;) {
        bool more = NextBlock(file, block);
        Damage met = TakeDamage(file);
        if (!more) {
            if (met.found) {
                l.damage.push_back(met);
                if (!json) PutDamageText(l, met);
            } else {
                l.ended = true;
                l.endAt = block.start;
                BlockDump end{};
                end.header = BlockHeader{block.start, static_cast<uint8_t>(BlockId::End), 0};
                if (json)
                    JsonBlock(l, end, l.blocks == 0);
                else
                    Put(l, "block 0x%zx: end (id 255)\n", block.start);
            }
            break;
        }
        BlockDump b = ReadBlock(file, cs._file, l, block);
        if (b.damage.found) l.damage.push_back(b.damage);
        ShowBlock(l, b);
        ++l.blocks;
        if (!NextPosition(file, b)) break;
    }

    if (json)
        JsonEnd(l);
    else
        TextEnd(l);
    Flush(l);
    // The file holds the first damage, as after a conversion.
    if (!l.damage.empty()) file.damage = l.damage.front();
}
