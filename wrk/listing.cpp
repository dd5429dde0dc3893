// The listing of a work file, vok --dump: the header fields that a
// conversion uses, then every data block in file order with its offset, id,
// size and decoded fields, and the damage where it starts.
//
// The listing follows the passes of the file's conversion by their logs.
// As long as the passes agree on where the next block starts, the listing
// walks with all of them. Where they part ways (a handled block whose
// fields take fewer or more bytes than its size field says, or one whose
// size does not fit in the file while its fields do), the listing goes on
// with the passes that pass over the block by its size, if any goes on,
// else with the one that read its fields; the damage at which a pass that
// left the listing's path stopped is shown in file order all the same. Each
// block on the path is shown with its fields, read by the same decoders as
// the passes read them. The listing thus shows exactly the damage that the
// passes of a conversion stop at, and says which passes stopped where.
#include "wrk/listing.h"

#include <cstdint>

#include "events/event.h"
#include "wrk/blocks.h"
#include "wrk/listing_writer.h"

namespace {

int PassIndex(unsigned pass) { return pass == kSettingsPass ? 0 : pass == kTempoPass ? 1 : 2; }

void AddNumber(BlockDump &b, const char *key, const char *label, int64_t n, bool withSign = false) {
    b.fields.push_back(Field{key, label, n, false, withSign, std::string()});
}

void AddName(BlockDump &b, const char *key, const char *label, const std::string &name) {
    b.fields.push_back(Field{key, label, 0, true, false, name});
}

// The block's fields as far as the decoder found them whole; false when
// they are not all whole. (What that did to the passes is in their logs.)
bool Cut(WrkFile &, const BlockDump &, const char *) { return false; }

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

// Where the passes on the listing's path stand at the block at `at`.
struct PassesAt {
    bool visited = false;        // they read a block there (not the end, nor damage)
    unsigned stopped = 0;        // those that stopped at it
    size_t next[kPassCount] = {};  // where each went on from it
};

// Each log is read forward with a cursor, as the path moves forward.
PassesAt FindPasses(const WalkLog (&logs)[kPassCount], size_t (&cursor)[kPassCount],
                    unsigned with, size_t at) {
    PassesAt p;
    for (int i = 0; i < kPassCount; ++i) {
        if (!(with & (1u << i))) continue;
        const std::vector<Visit> &visits = logs[i].visits;
        size_t &c = cursor[i];
        while (c < visits.size() && visits[c].start < at) ++c;
        if (c == visits.size() || visits[c].start != at) continue;
        p.visited = true;
        p.next[i] = visits[c].next;
        if (visits[c].next == kStoppedHere) p.stopped |= 1u << i;
    }
    return p;
}

// The block at `at`, with its fields as the decoders read them.
void ReadBlockAt(WrkFile &file, const FileState &f, size_t at, BlockDump &b) {
    SeekOffset(file, at);
    NextBlock(file, b.header);
    b.body = FileOffset(file);
    if (Handler(b.header.id)) b.whole = ReadFields(file, f, b);
    b.fieldsSize = FileOffset(file) - b.body;
    const size_t left = file.size - b.body;
    b.fits = b.header.size >= 0 && static_cast<size_t>(b.header.size) <= left;
}

}  // namespace

void ListWrkFile(const FileState &f, WrkFile &file, const WrkHeader &header,
                 const std::string &name, bool json, const TextSink &sink,
                 const WalkLog (&logs)[kPassCount], const std::vector<DamagePlace> &places,
                 const Salvage &salvage, const std::vector<std::string> &notes) {
    ListingText l{sink, json, places, salvage};
    WriteHead(l, header, name, file.size);
    size_t shown = 0;  // the places shown so far
    auto showBefore = [&](size_t offset) {
        for (; shown < places.size() && places[shown].offset < offset; ++shown)
            WriteDamage(l, places[shown]);
    };
    auto placeAt = [&](size_t offset) -> const DamagePlace * {
        if (shown == places.size() || places[shown].offset != offset) return nullptr;
        return &places[shown++];
    };

    size_t cursor[kPassCount] = {};
    unsigned with = kEveryPass;  // the passes whose path the listing follows
    size_t at = file.size < kWrkHeaderSize ? file.size : kWrkHeaderSize;
    for (;;) {
        const PassesAt p = FindPasses(logs, cursor, with, at);
        showBefore(at);
        if (!p.visited) {
            // The walks on the path ended here: at the end block, or at
            // damage where the next block header was to be.
            bool endBlock = false;
            for (int i = 0; i < kPassCount; ++i)
                if ((with & (1u << i)) && logs[i].endBlock && logs[i].end == at) endBlock = true;
            if (endBlock) {
                WriteEndBlock(l, at);
            } else if (const DamagePlace *d = placeAt(at)) {
                WriteDamage(l, *d);
            }
            break;
        }
        BlockDump b{};
        ReadBlockAt(file, f, at, b);
        const unsigned h = Handler(b.header.id);
        b.with = with;
        b.stopped = p.stopped;
        const bool handlerGoesOn = (with & h) && !(p.stopped & h);
        const unsigned bySize = with & ~h & ~p.stopped;
        const size_t afterSize = b.body + static_cast<size_t>(b.header.size);
        if (b.fits && bySize) {
            const bool along = handlerGoesOn && p.next[PassIndex(h)] == afterSize;
            with = bySize | (along ? h : 0);
            if (handlerGoesOn && !along) b.parted = h;
            at = afterSize;
        } else if (handlerGoesOn) {
            with = h;
            at = p.next[PassIndex(h)];
        } else {
            with = 0;
        }
        WriteBlock(l, b, placeAt(b.header.start));
        if (with == 0) break;
    }
    showBefore(SIZE_MAX);
    WriteEnd(l, notes);
    Flush(l);
}
