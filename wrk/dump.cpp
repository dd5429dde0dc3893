// The listing of a work file, vok --dump: the header fields that a
// conversion uses, then every data block in file order with its offset, id,
// size and decoded fields, and the damage where it starts.
//
// The listing reads the file through the same readers and block walk as the
// passes do, so that it finds damage at the same offsets and words it the
// same way. Each block is read the way the pass that handles it reads it, by
// its fields, and the checks come in the order of the passes: a block of the
// settings pass (6, 9, 12, 14) is read by its fields before its size is
// checked, every other block has its size checked first (the settings pass
// passes over it) and is read by its fields after that. The walk goes on by
// the size field whenever it fits in the file, as the passes that do not
// handle a block go on; when it does not, it goes on after the fields if
// they are whole, as the handling pass does; else the listing ends there.
//
// A block is first read into a BlockDump, then shown as text or as JSON.
#include "wrk/wrk.h"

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
    Damage damage;      // the first damage met at this block
};

struct Listing {
    DumpOut &out;
    bool json;
    size_t blocks;              // blocks listed before the end block
    bool ended;                 // the end block was reached
    size_t endAt;
    std::vector<Damage> damage; // every damage met, in file order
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

// Whether the settings pass reads the block by its fields.
bool SettingsBlock(uint16_t id) { return id == 6 || id == 9 || id == 12 || id == 14; }

// The pass that reads a block by its fields, or null for an unknown block.
const char *HandlingPass(uint16_t id) {
    if (SettingsBlock(id)) return "settings pass";
    if (id == 1 || id == 2) return "track pass";
    return id == 15 ? "tempo map pass" : nullptr;
}

// The damage noted since the last call; cs._damage is left empty, so that
// the next damage is noted even where it lies after an earlier one.
Damage TakeDamage() {
    Damage d = cs._damage;
    cs._damage = Damage{false, 0, std::string()};
    return d;
}

void Catch(BlockDump &b) {
    Damage d = TakeDamage();
    if (d.found && !b.damage.found) b.damage = d;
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
    // The track pass converts no more event blocks than the output's track
    // count can announce, and calls the rest damage; the listing goes on.
    if (cs._numberOfTrack++ == kMaxTracks) {
        NoteDamage(cs._blockStart, "more than " + std::to_string(kMaxTracks) + " tracks");
        Catch(b);
    }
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

BlockDump ReadBlock() {
    BlockDump b{};
    b.offset = cs._blockStart;
    b.id = cs._dataBlockID;
    b.size = cs._dataBlockSize;
    b.body = FileOffset();
    if (SettingsBlock(b.id)) {
        b.whole = ReadFields(b);
        Catch(b);
        // The size is measured from the start of the body, as the passes
        // that pass over the block measure it.
        size_t fieldsEnd = FileOffset();
        SeekOffset(b.body);
        b.fits = BlockFits();
        Catch(b);
        SeekOffset(fieldsEnd);
    } else {
        b.fits = BlockFits();
        Catch(b);
        if (HandlingPass(b.id)) b.whole = ReadFields(b);
        Catch(b);
    }
    b.fieldsSize = FileOffset() - b.body;
    return b;
}

// Puts the read position on the next block; false when the listing cannot
// go on.
bool NextPosition(const BlockDump &b) {
    if (b.fits) {
        SeekOffset(b.body + static_cast<size_t>(b.size));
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
    if (n > 0) l.out.text.append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void PutText(Listing &l, const std::string &s) { l.out.text += s; }

void Flush(DumpOut &out) {
    if (!out.file || out.text.empty()) return;
    std::fwrite(out.text.data(), 1, out.text.size(), out.file);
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

void TextHeader(Listing &l, const std::string &name, size_t size) {
    const WrkHeader &h = cs._wrkHeader;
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
    const char *pass = HandlingPass(b.id);
    if (pass && b.fits && b.whole && b.fieldsSize != static_cast<size_t>(b.size))
        Put(l, "  note: the fields take %zu of the %" PRId32 " bytes; the %s reads the next block "
               "at 0x%zx, the other passes and this listing at 0x%zx\n",
            b.fieldsSize, b.size, pass, b.body + b.fieldsSize, b.body + static_cast<size_t>(b.size));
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

void JsonHeader(Listing &l, const std::string &name, size_t size) {
    const WrkHeader &h = cs._wrkHeader;
    PutText(l, "{\"file\":" + JsonString(name));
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
    if (HandlingPass(b.id)) Put(l, ",\"fieldsSize\":%zu", b.fieldsSize);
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
    if (l.out.text.size() >= kFlushAt) Flush(l.out);
}

}  // namespace

DumpResult DumpWork(const uint8_t *data, size_t size, const std::string &name, bool json,
                    DumpOut &out, std::string &why) {
    return DumpWrkFile(WrkFile{data, size, 0, false}, name, json, out, why);
}

DumpResult DumpWrkFile(const WrkFile &file, const std::string &name, bool json, DumpOut &out,
                       std::string &why) {
    if (!StartWork(file, why)) return DumpResult::NotWork;
    Listing l{out, json, 0, false, 0, {}};
    if (json)
        JsonHeader(l, name, file.size);
    else
        TextHeader(l, name, file.size);

    SeekFirstBlock();
    for (;;) {
        bool more = NextBlock();
        Damage met = TakeDamage();
        if (!more) {
            if (met.found) {
                l.damage.push_back(met);
                if (!json) PutDamageText(l, met);
            } else {
                l.ended = true;
                l.endAt = cs._blockStart;
                BlockDump end{};
                end.offset = cs._blockStart;
                end.id = 255;
                if (json)
                    JsonBlock(l, end, l.blocks == 0);
                else
                    Put(l, "block 0x%zx: end (id 255)\n", end.offset);
            }
            break;
        }
        BlockDump b = ReadBlock();
        if (b.damage.found) l.damage.push_back(b.damage);
        ShowBlock(l, b);
        ++l.blocks;
        if (!NextPosition(b)) break;
    }

    if (json)
        JsonEnd(l);
    else
        TextEnd(l);
    Flush(out);
    // The state holds the first damage, as after a conversion.
    if (!l.damage.empty()) cs._damage = l.damage.front();
    return l.damage.empty() ? DumpResult::Clean : DumpResult::Damaged;
}
