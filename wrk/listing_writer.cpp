// The listing's text and JSON.
#include "wrk/listing_writer.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "text/format.h"
#include "wrk/escape.h"
#include "wrk/stops.h"

// An id that FindBlockKind does not know still gets a word, so the result is never null and can go
// straight to a %s.
const char *BlockName(uint8_t id) {
    const BlockKind *kind = FindBlockKind(id);
    return kind ? kind->name : "unknown";
}

namespace {

// A threshold, not a limit: WriteBlock compares against it only after a whole block is written, so
// one long event block can take the text well past 65536 bytes before it is flushed.
constexpr size_t kFlushAt = 1 << 16;

void Put(ListingText &l, const char *fmt, ...) VOK_PRINTF_FORMAT(2, 3);
// Formats into a fixed buffer. vsnprintf returns the length it wanted, so a result of 300 appends
// the 255 characters that fit, and a negative result appends nothing. Text of unbounded length,
// such as file names and field names, therefore goes through PutText.
void Put(ListingText &l, const char *fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n > 0) l.text.append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void PutText(ListingText &l, const std::string &s) { l.text += s; }


// The high four bits pick the name: 0x93 >> 4 is 9, less 8 is 1, "note on". Everything from 0xF0
// up shares the last entry, and the test for 0x80 keeps the index from going negative.
const char *TypeName(uint8_t status) {
    static const char *const names[8] = {"note off",       "note on",          "key pressure",
                                         "control change", "program change",   "channel pressure",
                                         "pitch wheel",    "sysex bank"};
    return status < 0x80 ? "no status" : names[(status >> 4) - 8];
}

bool HasChannel(uint8_t status) { return status >= 0x80 && status < 0xF0; }
// True for note on alone; a note off (0x8n) is listed without a duration.
bool IsNote(uint8_t status) { return (status & 0xF0) == 0x90; }

// The bytes of a sysex bank in pieces: a piece ends after an F7 and before
// an F0, so that each message stands alone.
std::vector<std::string> BankPieces(const std::vector<uint8_t> &data, size_t wrap) {
    std::vector<std::string> pieces;
    std::string piece;
    size_t count = 0;
    for (uint8_t x : data) {
        // The count test keeps out empty pieces, as when the data begins with F0 or an F0 follows
        // an F7 directly: F0 01 F7 F0 02 F7 gives "F0 01 F7" and "F0 02 F7". With a wrap of 16,
        // the 17th byte of a long message starts a new piece.
        if ((x == 0xF0 || count == wrap) && count > 0) {
            pieces.push_back(piece);
            piece.clear();
            count = 0;
        }
        // Room for a space, two hex digits and the terminator.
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
    // Data that does not end in F7, such as that of a bank cut short, leaves a last piece open.
    if (count > 0) pieces.push_back(piece);
    return pieces;
}

// A place where passes stopped, in the words of the conversion's warning.
void PutDamageText(ListingText &l, const DamagePlace &d) {
    PutText(l, "damage at " + PlaceWarning(d, l.salvage) + "\n");
}

// "the tempo map pass", "the settings and track passes".
std::string Passes(unsigned passes) {
    std::string words = "the ";
    int named = 0;
    // Each pass is one bit, so shifting left goes through settings, tempo map and track in the
    // order the passes run.
    for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1) {
        if (!(passes & pass)) continue;
        if (named++ > 0) words += " and ";
        words += PassName(pass);
    }
    return words + (named > 1 ? " passes" : " pass");
}

void TextHeader(ListingText &l, const WrkHeader &h, const std::string &name, size_t size) {
    PutText(l, "file " + ShownName(name));
    Put(l, ", %zu byte%s\n", size, Plural(size));
    Put(l, "header: time base %d, tempo offset number %d of %d %d %d: ", h.timeBase,
        h.tempoOffsetNumber, h.tempoOffset[0], h.tempoOffset[1], h.tempoOffset[2]);
    // The number indexes a table of three, so its range has to be tested before the branches below
    // look the offset up.
    if (h.tempoOffsetNumber < 0 || h.tempoOffsetNumber > 2)
        Put(l, "no such offset, ratio 1\n");
    else if (h.tempoOffset[h.tempoOffsetNumber] <= 0)
        Put(l, "offset %d is no ratio, ratio 1\n", h.tempoOffset[h.tempoOffsetNumber]);
    else
        Put(l, "ratio %d/64\n", TempoRatio64(h));
}

void TextBlock(ListingText &l, const BlockDump &b, const DamagePlace *here) {
    const BlockHeader &bh = b.header;
    Put(l, "block 0x%zx: %s (id %u), size %" PRId32 "\n", bh.start, BlockName(bh.id), bh.id, bh.size);
    if (!b.fields.empty()) {
        std::string line = " ";
        for (const Field &f : b.fields) {
            // The line starts as one space, so a size above 1 means that a field is already there.
            // The first field adds a second space, which makes the indent.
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
    // Only a sysex bank fills the data; for other blocks there are no pieces and nothing is
    // printed.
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
    // A negative size becomes a huge size_t here and so counts as different; the branch that uses
    // this also asks for b.fits, which is false for a negative size.
    const bool partSizes = b.fieldsSize != static_cast<size_t>(bh.size);
    if (b.parted) {
        // The same sum as in ListWrkFile: the passes that skip the block by its size, whose path
        // the listing takes. With the body at 0x20, size 10 and fields of 8 bytes, the pass that
        // read the fields goes on at 0x28, the others and the listing at 0x2a.
        const unsigned bySize = b.with & ~h & ~b.stopped;
        PutText(l, "  note: the fields take ");
        Put(l, "%zu of the %" PRId32 " bytes; ", b.fieldsSize, bh.size);
        PutText(l, Passes(h) + " reads the next block at ");
        Put(l, "0x%zx, ", afterFields);
        PutText(l, bySize == (kEveryPass & ~h) ? "the other passes" : Passes(bySize));
        Put(l, " and this listing at 0x%zx\n", b.body + static_cast<size_t>(bh.size));
    } else if (b.with == h && !(b.stopped & h) && b.fits && b.whole && partSizes) {
        // Only the pass that decodes this block is left on the path, so no pass goes by the size,
        // and the listing follows the end of the fields.
        PutText(l, "  note: the fields take ");
        Put(l, "%zu of the %" PRId32 " bytes; ", b.fieldsSize, bh.size);
        PutText(l, Passes(h));
        Put(l, " and this listing read the next block at 0x%zx\n", afterFields);
    }
    if (here) PutDamageText(l, *here);
    // The size runs past the file, but the fields were whole, so their reader goes on. This cannot
    // join either note above, as those need a size that fits.
    if ((b.with & h) && !b.fits && b.whole && !(b.stopped & h)) {
        PutText(l, "  note: " + Passes(h));
        Put(l, " and this listing go on after the fields, at 0x%zx\n", afterFields);
    }
}

// The notes of the conversion, then the summary.
void TextEnd(ListingText &l, const std::vector<std::string> &notes) {
    for (const std::string &note : notes) PutText(l, "conversion: " + note + "\n");
    Put(l, "summary: %zu block%s, ", l.blocks, Plural(l.blocks));
    if (l.ended)
        Put(l, "end block at 0x%zx, ", l.endAt);
    else
        Put(l, "no end block, ");
    // The places are in file order, so the first one has the lowest offset.
    if (l.places.empty())
        Put(l, "no damage");
    else
        Put(l, "damaged from offset 0x%zx", l.places.front().offset);
    if (!notes.empty()) Put(l, ", %zu note%s of the conversion", notes.size(), Plural(notes.size()));
    Put(l, "\n");
}

void JsonHeader(ListingText &l, const WrkHeader &h, const std::string &name, size_t size) {
    // Opens the object and, below, its "blocks" array; both stay open until JsonEnd closes them,
    // so the blocks must be written in between.
    PutText(l, "{\"file\":" + JsonFileName(name));
    // The name's bytes, where the text does not give them back.
    if (!IsUtf8(name)) PutText(l, ",\"fileHex\":" + HexBytes(name));
    Put(l, ",\"size\":%zu,\"timeBase\":%d,\"tempoOffsetNumber\":%d,\"tempoOffsets\":[%d,%d,%d],"
           "\"tempoRatio64\":%d,\"blocks\":[",
        size, h.timeBase, h.tempoOffsetNumber, h.tempoOffset[0], h.tempoOffset[1],
        h.tempoOffset[2], TempoRatio64(h));
}

void JsonBlock(ListingText &l, const BlockDump &b, bool first) {
    const BlockHeader &h = b.header;
    Put(l, "%s{\"offset\":%zu,\"id\":%u,\"type\":\"%s\"", first ? "" : ",", h.start, h.id,
        BlockName(h.id));
    // The end block has no size or fields to show, so its object closes after the type.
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
    // Chosen by id and not by content, so a tempo map without entries still has an empty array.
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
        // No count reaches SIZE_MAX, so messages are not wrapped: one string for each, split only
        // at F0 and F7.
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

void JsonEnd(ListingText &l, const std::vector<std::string> &notes) {
    Put(l, "],\"endBlock\":");
    if (l.ended)
        Put(l, "%zu", l.endAt);
    else
        Put(l, "null");
    Put(l, ",\"damage\":[");
    for (size_t i = 0; i < l.places.size(); ++i) {
        const DamagePlace &d = l.places[i];
        Put(l, "%s{\"offset\":%zu,\"what\":", i ? "," : "", d.offset);
        PutText(l, JsonString(d.what) + ",\"passes\":[");
        // A pass may be missing from the set, so the comma depends on what was written, not on the
        // loop's position.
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

}  // namespace

void WriteHead(ListingText &l, const WrkHeader &h, const std::string &name, size_t size) {
    if (l.json)
        JsonHeader(l, h, name, size);
    else
        TextHeader(l, h, name, size);
}

void WriteBlock(ListingText &l, const BlockDump &b, const DamagePlace *here) {
    // In JSON `here` is not used, since JsonEnd lists the places of damage together. The
    // first-block test must come before the count goes up, or the array would open with a comma.
    if (l.json)
        JsonBlock(l, b, l.blocks == 0 && !l.ended);
    else
        TextBlock(l, b, here);
    ++l.blocks;
    if (l.text.size() >= kFlushAt) Flush(l);
}

void WriteDamage(ListingText &l, const DamagePlace &d) {
    if (!l.json) PutDamageText(l, d);
}

void WriteEndBlock(ListingText &l, size_t at) {
    // Kept for the summary or the "endBlock" value that WriteEnd writes later. The end block is
    // not added to l.blocks.
    l.ended = true;
    l.endAt = at;
    BlockDump end{};
    end.header = BlockHeader{at, static_cast<uint8_t>(BlockId::End), 0};
    if (l.json)
        JsonBlock(l, end, l.blocks == 0);
    else
        Put(l, "block 0x%zx: end (id 255)\n", at);
}

// Leaves its text in the buffer; the caller must still call Flush, or the tail of the listing is
// lost.
void WriteEnd(ListingText &l, const std::vector<std::string> &notes) {
    if (l.json)
        JsonEnd(l, notes);
    else
        TextEnd(l, notes);
}

void Flush(ListingText &l) {
    if (l.text.empty()) return;
    // The sink gets a pointer into l.text, which is cleared and reused right after, so the bytes
    // hold only during the call.
    l.sink.put(l.sink.context, l.text.data(), l.text.size());
    l.text.clear();
}
