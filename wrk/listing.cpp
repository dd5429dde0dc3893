// The listing of a work file, vok --dump: the header fields that a
// conversion uses, then every data block in file order with its offset, id,
// size and decoded fields, and the damage where it starts.
//
// The listing reads the file through the same readers, framing and decoders
// as the passes do, so that it finds damage at the same offsets and words it
// the same way. Each block is read the way the pass that handles it reads
// it, by its fields; the passes that do not handle it pass over it by its
// size. As long as the passes agree on where the next block starts, the
// listing walks with all of them. Where they part ways (a handled block
// whose fields take fewer or more bytes than its size field says, or one
// whose size does not fit in the file while its fields do), the listing goes
// on with the passes that pass over the block by its size, if any goes on,
// else with the one that read its fields; a pass that leaves the listing's
// path is walked alone from where it went, so that the damage it stops at is
// listed too. The listing thus shows exactly the damage that the passes of a
// conversion stop at, and says which passes stopped where.
//
// A block is first decoded into a BlockDump, then shown as text or as JSON.
#include "wrk/listing.h"
#include "text/format.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "events/event.h"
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
    unsigned with;      // the passes that read this block on the listing's path
    unsigned parted;    // the pass that read its fields and went on elsewhere
    unsigned stopped;   // the passes on the listing's path that stopped here
    Damage damage;      // where they stopped, in the first one's words
};

struct Listing {
    const TextSink &sink;
    std::string text;           // what is not yet handed to the sink
    bool json;
    size_t blocks;              // blocks listed before the end block
    bool ended;                 // the end block was reached
    size_t endAt;
    unsigned with;              // the passes whose path the listing follows
    int32_t tracks;             // event blocks the track pass read so far
    std::vector<DamagePlace> pending;  // damage of passes off the path, not yet shown
    std::vector<DamagePlace> &damage;  // every place shown, in file order
    Damage (&stops)[kPassCount];       // where each pass stopped
    Salvage salvage;                   // what the conversion kept, for the words of damage
};

// ---------------------------------------------------------------- reading

const char *BlockName(uint8_t id) {
    const BlockKind *kind = FindBlockKind(id);
    return kind ? kind->name : "unknown";
}

int PassIndex(unsigned pass) { return pass == kSettingsPass ? 0 : pass == kTempoPass ? 1 : 2; }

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

bool ListEvents(WrkFile &file, BlockDump &b) {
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
bool ReadFields(WrkFile &file, const FileState &f, BlockDump &b) {
    switch (static_cast<BlockId>(b.header.id)) {
    case BlockId::Track: return ListTrack(file, b);
    case BlockId::Events: return ListEvents(file, b);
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

// The track pass converts no more event blocks than the output's track
// count can announce, and stops at the next one.
bool PastTrackLimit(uint8_t id, int32_t tracks) {
    return id == static_cast<uint8_t>(BlockId::Events) && tracks >= kMaxTracks;
}

void TrackLimitDamage(WrkFile &file, const BlockHeader &block) {
    NoteDamage(file, block.start, "more than " + std::to_string(kMaxTracks) + " tracks");
}

// Walks on from `from` as `pass` alone walks, having read `tracks` event
// blocks, to its end block or the damage it stops at, which it returns. The
// listing's position is as before.
Damage WalkAlone(WrkFile &file, const FileState &f, unsigned pass, size_t from, int32_t tracks) {
    const size_t back = FileOffset(file);
    SeekOffset(file, from);
    BlockHeader block;
    while (NextBlock(file, block)) {
        bool more;
        if (Handler(block.id) != pass) {
            more = PassOverBlock(file, block);
        } else if (pass == kTrackPass && PastTrackLimit(block.id, tracks)) {
            TrackLimitDamage(file, block);
            more = false;
        } else {
            BlockDump scratch{};
            scratch.header = block;
            more = ReadFields(file, f, scratch);
            if (Is(block, BlockId::Events)) ++tracks;
        }
        if (!more) break;
    }
    Damage stop = TakeDamage(file);
    SeekOffset(file, back);
    return stop;
}

// Reads the block whose header NextBlock has just read, notes which passes
// on the listing's path stop there, and moves the path on. False when no
// pass goes on.
bool ReadBlock(WrkFile &file, const FileState &f, Listing &l, BlockDump &b) {
    b.body = FileOffset(file);
    b.with = l.with;
    const uint8_t id = b.header.id;
    const unsigned h = Handler(id);
    const bool handled = (l.with & h) != 0;
    const bool limit = handled && h == kTrackPass && PastTrackLimit(id, l.tracks);

    // The fields are shown whoever reads them; their damage counts only
    // for their pass on this path. The size is measured from the start of
    // the body, as the passes that pass over the block measure it.
    Damage fieldsDamage{false, 0, std::string()};
    if (h) {
        b.whole = ReadFields(file, f, b);
        fieldsDamage = TakeDamage(file);
    }
    if (limit) {
        TrackLimitDamage(file, b.header);
        fieldsDamage = TakeDamage(file);
    }
    const size_t fieldsEnd = FileOffset(file);
    b.fieldsSize = fieldsEnd - b.body;
    SeekOffset(file, b.body);
    b.fits = BlockFits(file, b.header);
    const Damage sizeDamage = TakeDamage(file);
    if (handled && Is(b.header, BlockId::Events) && !limit) ++l.tracks;

    // The passes on the path that stop here, in the order in which they run.
    const bool handlerGoesOn = handled && b.whole && !limit;
    for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1) {
        if (!(l.with & pass) || (pass == h ? handlerGoesOn : b.fits)) continue;
        const Damage &d = pass == h ? fieldsDamage : sizeDamage;
        b.stopped |= pass;
        l.stops[PassIndex(pass)] = d;
        if (!b.damage.found) b.damage = d;
    }

    const unsigned bySize = l.with & ~h & ~b.stopped;
    if (b.fits && bySize) {
        const bool along = handlerGoesOn && b.fieldsSize == static_cast<size_t>(b.header.size);
        l.with = bySize | (along ? h : 0);
        if (handlerGoesOn && !along) {
            b.parted = h;
            const Damage d = WalkAlone(file, f, h, fieldsEnd, l.tracks);
            l.stops[PassIndex(h)] = d;
            AddStop(l.pending, h, d);
        }
        SeekOffset(file, b.body + static_cast<size_t>(b.header.size));
        return true;
    }
    if (handlerGoesOn) {
        l.with = h;
        SeekOffset(file, fieldsEnd);
        return true;
    }
    l.with = 0;
    return false;
}

// ---------------------------------------------------------------- writing

void Put(Listing &l, const char *fmt, ...) VOK_PRINTF_FORMAT(2, 3);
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

// The length of the UTF-8 character at s[i], or 0 when the bytes there are
// none (a stray byte, a character cut short, an overlong form, a surrogate
// or a code point above U+10FFFF).
size_t Utf8Length(const std::string &s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsUtf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A file name in JSON: a name that is UTF-8 as its text, with only what
// JSON requires escaped; any other name byte by byte, as a name is.
std::string JsonFileName(const std::string &name) {
    if (!IsUtf8(name)) return JsonString(name);
    std::string s = "\"";
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

// A file name in JSON as bytes: two hex digits for each, for a name that
// the "file" field cannot give back.
std::string HexBytes(const std::string &name) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "\"";
    for (unsigned char c : name) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s + "\"";
}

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

// A place where passes stopped, in the words of the conversion's warning.
void PutDamageText(Listing &l, const DamagePlace &d) {
    PutText(l, "damage at " + PlaceWarning(d, l.salvage) + "\n");
}

// "the tempo map pass", "the settings and track passes".
std::string Passes(unsigned passes) {
    std::string words = "the ";
    int named = 0;
    for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1) {
        if (!(passes & pass)) continue;
        if (named++ > 0) words += " and ";
        words += PassName(pass);
    }
    return words + (named > 1 ? " passes" : " pass");
}

void TextHeader(Listing &l, const WrkHeader &h, const std::string &name, size_t size) {
    PutText(l, "file " + ShownName(name));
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

void TextBlock(Listing &l, const BlockDump &b, const std::vector<DamagePlace> &here) {
    const BlockHeader &bh = b.header;
    Put(l, "block 0x%zx: %s (id %u), size %" PRId32 "\n", bh.start, BlockName(bh.id), bh.id, bh.size);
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
    const unsigned h = Handler(bh.id);
    const size_t afterFields = b.body + b.fieldsSize;
    const bool partSizes = b.fieldsSize != static_cast<size_t>(bh.size);
    if (b.parted) {
        const unsigned bySize = b.with & ~h & ~b.stopped;
        PutText(l, "  note: the fields take ");
        Put(l, "%zu of the %" PRId32 " bytes; ", b.fieldsSize, bh.size);
        PutText(l, Passes(h) + " reads the next block at ");
        Put(l, "0x%zx, ", afterFields);
        PutText(l, bySize == (kEveryPass & ~h) ? "the other passes" : Passes(bySize));
        Put(l, " and this listing at 0x%zx\n", b.body + static_cast<size_t>(bh.size));
    } else if (b.with == h && !(b.stopped & h) && b.fits && b.whole && partSizes) {
        PutText(l, "  note: the fields take ");
        Put(l, "%zu of the %" PRId32 " bytes; ", b.fieldsSize, bh.size);
        PutText(l, Passes(h));
        Put(l, " and this listing read the next block at 0x%zx\n", afterFields);
    }
    if (!here.empty()) PutDamageText(l, here.front());
    if ((b.with & h) && !b.fits && b.whole && !(b.stopped & h)) {
        PutText(l, "  note: " + Passes(h));
        Put(l, " and this listing go on after the fields, at 0x%zx\n", afterFields);
    }
}

// The notes of the conversion, then the summary.
void TextEnd(Listing &l, const std::vector<std::string> &notes) {
    for (const std::string &note : notes) PutText(l, "conversion: " + note + "\n");
    Put(l, "summary: %zu block%s, ", l.blocks, Plural(l.blocks));
    if (l.ended)
        Put(l, "end block at 0x%zx, ", l.endAt);
    else
        Put(l, "no end block, ");
    if (l.damage.empty())
        Put(l, "no damage");
    else
        Put(l, "damaged from offset 0x%zx", l.damage.front().offset);
    if (!notes.empty()) Put(l, ", %zu note%s of the conversion", notes.size(), Plural(notes.size()));
    Put(l, "\n");
}

void JsonHeader(Listing &l, const WrkHeader &h, const std::string &name, size_t size) {
    PutText(l, "{\"file\":" + JsonFileName(name));
    // The name's bytes, where the text does not give them back.
    if (!IsUtf8(name)) PutText(l, ",\"fileHex\":" + HexBytes(name));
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
    if (Handler(h.id)) Put(l, ",\"fieldsSize\":%zu", b.fieldsSize);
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

void JsonEnd(Listing &l, const std::vector<std::string> &notes) {
    Put(l, "],\"endBlock\":");
    if (l.ended)
        Put(l, "%zu", l.endAt);
    else
        Put(l, "null");
    Put(l, ",\"damage\":[");
    for (size_t i = 0; i < l.damage.size(); ++i) {
        const DamagePlace &d = l.damage[i];
        Put(l, "%s{\"offset\":%zu,\"what\":", i ? "," : "", d.offset);
        PutText(l, JsonString(d.what) + ",\"passes\":[");
        const char *comma = "";
        for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1) {
            if (!(d.passes & pass)) continue;
            Put(l, "%s\"%s\"", comma, PassName(pass));
            comma = ",";
        }
        PutText(l, "],\"output\":" + JsonString(StopWords(d, l.salvage)) + "}");
    }
    Put(l, "],\"conversion\":[");
    for (size_t i = 0; i < notes.size(); ++i) PutText(l, (i ? "," : "") + JsonString(notes[i]));
    Put(l, "]}\n");
}

// Shows the places of passes off the listing's path that lie before
// `offset`, in file order.
void ShowPendingBefore(Listing &l, size_t offset) {
    while (!l.pending.empty() && l.pending.front().offset < offset) {
        if (!l.json) PutDamageText(l, l.pending.front());
        l.damage.push_back(l.pending.front());
        l.pending.erase(l.pending.begin());
    }
}

// The place at `offset` where passes on the path stopped (`stopped`, at
// `d`), joined by any pass off the path that stopped there too. Empty when
// none did.
std::vector<DamagePlace> PlaceAt(Listing &l, size_t offset, unsigned stopped, const Damage &d) {
    std::vector<DamagePlace> here;
    for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1)
        if (stopped & pass) AddStop(here, pass, d);
    if (!l.pending.empty() && l.pending.front().offset == offset) {
        const DamagePlace p = l.pending.front();
        l.pending.erase(l.pending.begin());
        for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1)
            if (p.passes & pass) AddStop(here, pass, Damage{true, p.offset, p.what});
    }
    if (!here.empty()) l.damage.push_back(here.front());
    return here;
}

void ShowBlock(Listing &l, const BlockDump &b) {
    ShowPendingBefore(l, b.header.start);
    const std::vector<DamagePlace> here = PlaceAt(l, b.header.start, b.stopped, b.damage);
    if (l.json)
        JsonBlock(l, b, l.blocks == 0 && !l.ended);
    else
        TextBlock(l, b, here);
    if (l.text.size() >= kFlushAt) Flush(l);
}

// The end of the listing's path: the end block, or the damage at which the
// passes on it stopped.
void ShowEnd(Listing &l, const Damage &met, size_t endStart) {
    const size_t at = met.found ? met.offset : endStart;
    ShowPendingBefore(l, at);
    if (met.found) {
        for (int i = 0; i < kPassCount; ++i)
            if (l.with & (1u << i)) l.stops[i] = met;
        const std::vector<DamagePlace> here = PlaceAt(l, at, l.with, met);
        if (!l.json) PutDamageText(l, here.front());
        return;
    }
    l.ended = true;
    l.endAt = at;
    BlockDump end{};
    end.header = BlockHeader{at, static_cast<uint8_t>(BlockId::End), 0};
    if (l.json)
        JsonBlock(l, end, l.blocks == 0);
    else
        Put(l, "block 0x%zx: end (id 255)\n", at);
}

}  // namespace

std::vector<DamagePlace> ListWrkFile(const FileState &f, WrkFile &file, const WrkHeader &header,
                                     const std::string &name, bool json, const TextSink &sink,
                                     Damage (&stops)[kPassCount],
                                     const std::vector<std::string> &notes,
                                     const Salvage &salvage) {
    std::vector<DamagePlace> shown;
    for (Damage &d : stops) d = Damage{false, 0, std::string()};
    Listing l{sink, std::string(), json, 0, false, 0, kEveryPass, 0, {}, shown, stops, salvage};
    if (json)
        JsonHeader(l, header, name, file.size);
    else
        TextHeader(l, header, name, file.size);

    SeekFirstBlock(file);
    for (;;) {
        BlockDump b{};
        bool more = NextBlock(file, b.header);
        Damage met = TakeDamage(file);
        if (!more) {
            ShowEnd(l, met, b.header.start);
            break;
        }
        more = ReadBlock(file, f, l, b);
        ShowBlock(l, b);
        ++l.blocks;
        if (!more) break;
    }
    ShowPendingBefore(l, SIZE_MAX);

    if (json)
        JsonEnd(l, notes);
    else
        TextEnd(l, notes);
    Flush(l);
    return shown;
}

void AppendShownName(std::string &out, const char *name, size_t length) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    // Most names are printable ASCII, which needs no closer look.
    size_t i = 0;
    while (i < length && p[i] >= 0x20 && p[i] < 0x7F) ++i;
    out.append(name, i);
    if (i == length) return;
    const std::string rest(name + i, length - i);
    for (size_t k = 0; k < rest.size();) {
        const unsigned char c = static_cast<unsigned char>(rest[k]);
        const size_t n = Utf8Length(rest, k);
        const bool control = n == 1 ? (c < 0x20 || c == 0x7F)
                             : n == 2 ? c == 0xC2 && static_cast<unsigned char>(rest[k + 1]) < 0xA0
                                      : n == 0 && c >= 0x80 && c < 0xA0;
        const size_t bytes = n > 0 ? n : 1;
        if (!control) {
            out.append(rest, k, bytes);
        } else {
            for (size_t b = 0; b < bytes; ++b) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(rest[k + b]));
                out += hex;
            }
        }
        k += bytes;
    }
}

std::string ShownName(const std::string &name) {
    std::string s;
    s.reserve(name.size());
    AppendShownName(s, name.data(), name.size());
    return s;
}
