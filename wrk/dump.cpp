// The listing of a work file, vok --dump: the header fields that a
// conversion uses, then every data block in file order with its offset, id,
// size and decoded fields, and the damage where it starts.
//
// The listing reads the file through the same readers and block walk as the
// passes do, so that it finds damage at the same offsets and words it the
// same way. Each block is read the way the pass that handles it reads it, by
// its fields; the passes that do not handle it pass over it by its size. As
// long as the passes agree on where the next block starts, the listing walks
// with all of them. Where they part ways (a handled block whose fields take
// fewer or more bytes than its size field says, or one whose size does not
// fit in the file while its fields do), the listing goes on with the passes
// that pass over the block by its size, if any goes on, else with the one
// that read its fields; a pass that leaves the listing's path is walked
// alone from where it went, so that the damage it stops at is listed too.
// The listing thus shows exactly the damage that the passes of a conversion
// stop at, and says which passes stopped where.
//
// A block is first read into a BlockDump, then shown as text or as JSON.
#include "wrk/wrk.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "driver/convert.h"
#include "events/events.h"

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
    size_t offset;      // of the id byte
    uint16_t id;
    int32_t size;       // the size field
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
    DumpOut &out;
    bool json;
    size_t blocks;              // blocks listed before the end block
    bool ended;                 // the end block was reached
    size_t endAt;
    unsigned with;              // the passes whose path the listing follows
    int32_t tracks;             // event blocks the track pass read so far
    std::vector<DamagePlace> pending;  // damage of passes off the path, not yet shown
    std::vector<DamagePlace> damage;   // every place shown, in file order
    Damage stops[kPassCount];          // where each pass stopped
};

// ---------------------------------------------------------------- reading

const char *BlockName(uint16_t id) {
    switch (id) {
    case 1: return "track";
    case 2: return "events";
    case 6: return "sysex bank";
    case 9: return "track offset";
    case 12: return "track loop";
    case 14: return "track patch";
    case 15: return "tempo map";
    case 255: return "end";
    default: return "unknown";
    }
}

// The pass that reads a block by its fields, or 0 for an unknown block.
unsigned Handler(uint16_t id) {
    if (id == 6 || id == 9 || id == 12 || id == 14) return kSettingsPass;
    if (id == 1 || id == 2) return kTrackPass;
    return id == 15 ? kTempoPass : 0;
}

int PassIndex(unsigned pass) { return pass == kSettingsPass ? 0 : pass == kTempoPass ? 1 : 2; }

// The damage noted since the last call; cs._damage is left empty, so that
// the next damage is noted even where it lies after an earlier one.
Damage TakeDamage() {
    Damage d = cs._damage;
    cs._damage = Damage{false, 0, std::string()};
    return d;
}

void AddNumber(BlockDump &b, const char *key, const char *label, int64_t n, bool withSign = false) {
    b.fields.push_back(Field{key, label, n, false, withSign, std::string()});
}

// False, with the damage noted, when the last read ran past the end of the
// file; `kind` names the block as the passes do.
bool Whole(const char *kind) {
    if (!cs._wrkFile.cut) return true;
    BlockCutShort(kind);
    return false;
}

bool ReadName(BlockDump &b, const char *key, const char *label, const char *kind) {
    uint8_t length = GetByte(cs._wrkFile);
    if (!Whole(kind)) return false;
    std::string name(length, '\0');
    if (length > 0) GetBytes(cs._wrkFile, reinterpret_cast<uint8_t *>(&name[0]), length);
    if (!Whole(kind)) return false;
    b.fields.push_back(Field{key, label, 0, true, false, name});
    return true;
}

bool ReadTempoMap(BlockDump &b) {
    WrkFile &file = cs._wrkFile;
    uint16_t count = static_cast<uint16_t>(GetWord(file));
    if (!Whole("tempo map")) return false;
    AddNumber(b, "count", "count", count);
    for (uint32_t i = 0; i < count; ++i) {
        TempoLine t;
        if (!ReadTempoEntry(file, t.tick, t.tempo)) {
            BlockCutShort("tempo map");
            return false;
        }
        t.usPerQuarter = MidiTempo(t.tempo);
        b.tempos.push_back(t);
    }
    return true;
}

bool ReadSysexBank(BlockDump &b) {
    WrkFile &file = cs._wrkFile;
    uint8_t bank = GetByte(file);
    uint16_t dataSize = static_cast<uint16_t>(GetWord(file));
    uint8_t autoFlag = GetByte(file);
    if (!Whole("sysex bank")) return false;
    AddNumber(b, "bank", "bank", bank);
    AddNumber(b, "dataSize", "data size", dataSize);
    AddNumber(b, "autoFlag", "auto flag", autoFlag);
    if (!ReadName(b, "name", "name", "sysex bank")) return false;
    // The bytes there are are shown even when the bank is cut short.
    b.hasData = true;
    for (uint32_t i = 0; i < dataSize; ++i) {
        uint8_t x = GetByte(file);
        if (!Whole("sysex bank")) return false;
        b.data.push_back(x);
    }
    return true;
}

bool ReadPair(BlockDump &b, const char *kind, const char *key1, const char *label1,
              const char *key2, const char *label2, bool signed2) {
    int16_t first = GetWord(cs._wrkFile);
    if (!Whole(kind)) return false;
    AddNumber(b, key1, label1, first);
    int16_t second = GetWord(cs._wrkFile);
    if (!Whole(kind)) return false;
    AddNumber(b, key2, label2, second, signed2);
    return true;
}

bool ReadTrack(BlockDump &b) {
    WrkFile &file = cs._wrkFile;
    int16_t track = GetWord(file);
    if (!Whole("track")) return false;
    AddNumber(b, "track", "track", track);
    if (!ReadName(b, "name1", "name 1", "track")) return false;
    if (!ReadName(b, "name2", "name 2", "track")) return false;
    const struct {
        const char *key, *label;
        bool isSigned;
    } bytes[] = {{"channel", "channel", false}, {"key", "key", true},
                 {"velocity", "velocity", true}, {"port", "port", false},
                 {"playSwitch", "play switch", false}};
    for (const auto &f : bytes) {
        uint8_t x = GetByte(file);
        if (!Whole("track")) return false;
        AddNumber(b, f.key, f.label, f.isSigned ? static_cast<int8_t>(x) : x, f.isSigned);
    }
    return true;
}

bool ReadEvents(BlockDump &b) {
    WrkFile &file = cs._wrkFile;
    int16_t track = GetWord(file);
    uint16_t count = static_cast<uint16_t>(GetWord(file));
    if (!Whole("event")) return false;
    AddNumber(b, "track", "track", track);
    AddNumber(b, "count", "count", count);
    for (uint32_t i = 0; i < count; ++i) {
        GetBytes(file, cs._event, sizeof cs._event);
        if (!Whole("event")) return false;
        GetEvent();
        cs._isNoteEvent = 0;
        b.events.push_back(cs._tempEvent);
    }
    return true;
}

// Reads the fields of the block whose header NextBlock has just read.
bool ReadFields(BlockDump &b) {
    switch (b.id) {
    case 1: return ReadTrack(b);
    case 2: return ReadEvents(b);
    case 6: return ReadSysexBank(b);
    case 9: return ReadPair(b, "track offset", "track", "track", "timeOffset", "offset", true);
    case 12: return ReadPair(b, "track loop", "unused", "unused", "loop", "loop", false);
    case 14: return ReadPair(b, "track patch", "track", "track", "patch", "patch", false);
    case 15: return ReadTempoMap(b);
    default: return false;
    }
}

// The track pass converts no more event blocks than the output's track
// count can announce, and stops at the next one.
bool PastTrackLimit(uint16_t id, int32_t tracks) { return id == 2 && tracks >= kMaxTracks; }

void TrackLimitDamage() {
    NoteDamage(cs._blockStart, "more than " + std::to_string(kMaxTracks) + " tracks");
}

// Walks on from `from` as `pass` alone walks, having read `tracks` event
// blocks, to its end block or the damage it stops at, which it returns. The
// listing's position and state are as before.
Damage WalkAlone(unsigned pass, size_t from, int32_t tracks) {
    const size_t back = FileOffset();
    const size_t blockStart = cs._blockStart;
    const uint16_t id = cs._dataBlockID;
    const int32_t size = cs._dataBlockSize;
    SeekOffset(from);
    while (NextBlock()) {
        bool more;
        if (Handler(cs._dataBlockID) != pass) {
            more = PassOverBlock();
        } else if (pass == kTrackPass && PastTrackLimit(cs._dataBlockID, tracks)) {
            TrackLimitDamage();
            more = false;
        } else {
            BlockDump scratch{};
            scratch.id = cs._dataBlockID;
            more = ReadFields(scratch);
            if (cs._dataBlockID == 2) ++tracks;
        }
        if (!more) break;
    }
    Damage stop = TakeDamage();
    SeekOffset(back);
    cs._blockStart = blockStart;
    cs._dataBlockID = id;
    cs._dataBlockSize = size;
    return stop;
}

// Reads the block whose header NextBlock has just read, notes which passes
// on the listing's path stop there, and moves the path on. False when no
// pass goes on.
bool ReadBlock(Listing &l, BlockDump &b) {
    b.offset = cs._blockStart;
    b.id = cs._dataBlockID;
    b.size = cs._dataBlockSize;
    b.body = FileOffset();
    b.with = l.with;
    const unsigned h = Handler(b.id);
    const bool handled = (l.with & h) != 0;
    const bool limit = handled && h == kTrackPass && PastTrackLimit(b.id, l.tracks);

    // The fields are shown whoever reads them; their damage counts only
    // for their pass on this path. The size is measured from the start of
    // the body, as the passes that pass over the block measure it.
    Damage fieldsDamage{false, 0, std::string()};
    if (h) {
        b.whole = ReadFields(b);
        fieldsDamage = TakeDamage();
    }
    if (limit) {
        TrackLimitDamage();
        fieldsDamage = TakeDamage();
    }
    const size_t fieldsEnd = FileOffset();
    b.fieldsSize = fieldsEnd - b.body;
    SeekOffset(b.body);
    b.fits = BlockFits();
    const Damage sizeDamage = TakeDamage();
    if (handled && b.id == 2 && !limit) ++l.tracks;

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
        const bool along = handlerGoesOn && b.fieldsSize == static_cast<size_t>(b.size);
        l.with = bySize | (along ? h : 0);
        if (handlerGoesOn && !along) {
            b.parted = h;
            const Damage d = WalkAlone(h, fieldsEnd, l.tracks);
            l.stops[PassIndex(h)] = d;
            AddStop(l.pending, h, d);
        }
        SeekOffset(b.body + static_cast<size_t>(b.size));
        return true;
    }
    if (handlerGoesOn) {
        l.with = h;
        SeekOffset(fieldsEnd);
        return true;
    }
    l.with = 0;
    return false;
}

// ---------------------------------------------------------------- writing

void Put(Listing &l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Put(Listing &l, const char *fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n > 0) l.out.text.append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void PutText(Listing &l, const std::string &s) { l.out.text += s; }

void Flush(DumpOut &out) {
    if (!out.file || out.text.empty()) return;
    errno = 0;
    if (out.error == 0 && std::fwrite(out.text.data(), 1, out.text.size(), out.file) != out.text.size())
        out.error = errno ? errno : EIO;
    out.text.clear();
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

// A file name in the text listing: its UTF-8 characters as they are, but
// control characters, a backslash and bytes that are no UTF-8 escaped as
// in names (\xHH, \\), so that the name cannot break or garble the line.
std::string TextFileName(const std::string &name) {
    std::string s;
    for (size_t i = 0; i < name.size();) {
        const size_t n = Utf8Length(name, i);
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
        const bool control = n == 1 ? (c < 0x20 || c == 0x7F)
                                    : n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (n > 0 && !control && c != '\\') {
            s.append(name, i, n);
            i += n;
            continue;
        }
        const size_t bytes = n > 0 ? n : 1;
        for (size_t k = 0; k < bytes; ++k) {
            const unsigned char b = static_cast<unsigned char>(name[i + k]);
            char hex[8];
            std::snprintf(hex, sizeof hex, b == '\\' ? "\\\\" : "\\x%02x", b);
            s += hex;
        }
        i += bytes;
    }
    return s;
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

// A place where passes stopped; the passes are named unless all stopped.
void PutDamageText(Listing &l, const DamagePlace &d) {
    Put(l, "damage at offset 0x%zx: ", d.offset);
    PutText(l, d.what);
    if (d.passes != kEveryPass) PutText(l, "; " + StopWords(d.passes));
    PutText(l, "\n");
}

// "the tempo map pass", "the settings and track passes".
std::string Passes(unsigned passes) {
    std::string words = StopWords(passes);
    return words.substr(0, words.rfind(" stopped there"));
}

void TextHeader(Listing &l, const std::string &name, size_t size) {
    const WrkHeader &h = cs._wrkHeader;
    PutText(l, "file " + TextFileName(name));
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
    Put(l, "block 0x%zx: %s (id %u), size %" PRId32 "\n", b.offset, BlockName(b.id), b.id, b.size);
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
    const unsigned h = Handler(b.id);
    const size_t afterFields = b.body + b.fieldsSize;
    const bool partSizes = b.fieldsSize != static_cast<size_t>(b.size);
    if (b.parted) {
        const unsigned bySize = b.with & ~h & ~b.stopped;
        PutText(l, "  note: the fields take ");
        Put(l, "%zu of the %" PRId32 " bytes; ", b.fieldsSize, b.size);
        PutText(l, Passes(h) + " reads the next block at ");
        Put(l, "0x%zx, ", afterFields);
        PutText(l, bySize == (kEveryPass & ~h) ? "the other passes" : Passes(bySize));
        Put(l, " and this listing at 0x%zx\n", b.body + static_cast<size_t>(b.size));
    } else if (b.with == h && !(b.stopped & h) && b.fits && b.whole && partSizes) {
        PutText(l, "  note: the fields take ");
        Put(l, "%zu of the %" PRId32 " bytes; ", b.fieldsSize, b.size);
        PutText(l, Passes(h));
        Put(l, " and this listing read the next block at 0x%zx\n", afterFields);
    }
    if (!here.empty()) PutDamageText(l, here.front());
    if ((b.with & h) && !b.fits && b.whole && !(b.stopped & h)) {
        PutText(l, "  note: " + Passes(h));
        Put(l, " and this listing go on after the fields, at 0x%zx\n", afterFields);
    }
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

void JsonHeader(Listing &l, const std::string &name, size_t size) {
    const WrkHeader &h = cs._wrkHeader;
    PutText(l, "{\"file\":" + JsonFileName(name));
    Put(l, ",\"size\":%zu,\"timeBase\":%d,\"tempoOffsetNumber\":%d,\"tempoOffsets\":[%d,%d,%d],"
           "\"tempoRatio64\":%d,\"blocks\":[",
        size, h.timeBase, h.tempoOffsetNumber, h.tempoOffset[0], h.tempoOffset[1],
        h.tempoOffset[2], TempoRatio64(h));
}

void JsonBlock(Listing &l, const BlockDump &b, bool first) {
    Put(l, "%s{\"offset\":%zu,\"id\":%u,\"type\":\"%s\"", first ? "" : ",", b.offset, b.id,
        BlockName(b.id));
    if (b.id == 255) {
        Put(l, "}");
        return;
    }
    Put(l, ",\"size\":%" PRId32, b.size);
    if (Handler(b.id)) Put(l, ",\"fieldsSize\":%zu", b.fieldsSize);
    for (const Field &f : b.fields) {
        Put(l, ",\"%s\":", f.key);
        if (f.isName)
            PutText(l, JsonString(f.name));
        else
            Put(l, "%" PRId64, f.number);
    }
    if (b.id == 15) {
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
    if (b.id == 2) {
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
        const DamagePlace &d = l.damage[i];
        Put(l, "%s{\"offset\":%zu,\"what\":", i ? "," : "", d.offset);
        PutText(l, JsonString(d.what) + ",\"passes\":[");
        const char *comma = "";
        for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1) {
            if (!(d.passes & pass)) continue;
            Put(l, "%s\"%s\"", comma, PassName(pass));
            comma = ",";
        }
        PutText(l, "]}");
    }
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
    ShowPendingBefore(l, b.offset);
    const std::vector<DamagePlace> here = PlaceAt(l, b.offset, b.stopped, b.damage);
    if (l.json)
        JsonBlock(l, b, l.blocks == 0 && !l.ended);
    else
        TextBlock(l, b, here);
    if (l.out.text.size() >= kFlushAt) Flush(l.out);
}

// The end of the listing's path: the end block, or the damage at which the
// passes on it stopped.
void ShowEnd(Listing &l, const Damage &met) {
    const size_t at = met.found ? met.offset : cs._blockStart;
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
    end.offset = at;
    end.id = 255;
    if (l.json)
        JsonBlock(l, end, l.blocks == 0);
    else
        Put(l, "block 0x%zx: end (id 255)\n", end.offset);
}

}  // namespace

DumpResult DumpWork(const uint8_t *data, size_t size, const std::string &name, bool json,
                    DumpOut &out, std::string &why) {
    return DumpWrkFile(WrkFile{data, size, 0, false}, name, json, out, why);
}

DumpResult DumpWrkFile(const WrkFile &file, const std::string &name, bool json, DumpOut &out,
                       std::string &why) {
    if (!StartWork(file, why)) return DumpResult::NotWork;
    Listing l{out, json, 0, false, 0, kEveryPass, 0, {}, {}, {}};
    if (json)
        JsonHeader(l, name, file.size);
    else
        TextHeader(l, name, file.size);

    SeekFirstBlock();
    for (;;) {
        bool more = NextBlock();
        Damage met = TakeDamage();
        if (!more) {
            ShowEnd(l, met);
            break;
        }
        BlockDump b{};
        more = ReadBlock(l, b);
        ShowBlock(l, b);
        ++l.blocks;
        if (!more) break;
    }
    ShowPendingBefore(l, SIZE_MAX);

    if (json)
        JsonEnd(l);
    else
        TextEnd(l);
    Flush(out);
    // The state holds where each pass stopped and the first damage, as after
    // a conversion.
    for (int i = 0; i < kPassCount; ++i) cs._passDamage[i] = l.stops[i];
    if (!l.damage.empty())
        cs._damage = Damage{true, l.damage.front().offset, l.damage.front().what};
    return l.damage.empty() ? DumpResult::Clean : DumpResult::Damaged;
}
