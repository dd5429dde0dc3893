// The track chunk writer: one event block of the work file becomes one
// "MTrk" chunk with the track's names, its program change, the events of the
// buffer as delta times with running status, the sysex banks that bank events
// call up, and the end of track.
#include "smf/track.h"

#include <array>
#include <cstring>

namespace {

// The most that staging one event stores: a 4-byte delta time and the
// 4-byte word of its status and data bytes (of which 1 to 3 are kept).
constexpr size_t kMostEventBytes = 8;
static_assert(kStageSize >= kMostEventBytes, "the stage holds at least one event");
// The bytes of a channel event with its status and a one-byte delta time,
// by its status: program change and channel pressure (C0..DF) carry one
// data byte, every other channel event two.
constexpr std::array<uint8_t, 256> MakeEventBytes() {
    std::array<uint8_t, 256> n{};
    for (int s = 0; s < 256; ++s) n[s] = s >= 0xC0 && s <= 0xDF ? 3 : 4;
    return n;
}
constexpr std::array<uint8_t, 256> kEventBytes = MakeEventBytes();

// Stores the 4 bytes of v at p, the lowest first: one store where the
// machine keeps its words that way.
inline void StoreLe32(uint8_t *p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 4);
#else
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
#endif
}

// The event section of a chunk on its way to the output. Every byte goes on
// the stage behind Room, the one check of the space left, so no kind of event
// can write past its end. The count of bytes staged is the writer's local,
// `used`, handed along by reference, so that it stays in a register while
// bytes are stored.
struct Stage {
    explicit Stage(MidOut &o) : out(o) {}
    MidOut &out;
    uint8_t bytes[kStageSize];
};

inline void FlushStage(Stage &s, size_t &used) {
    PutBytes(s.out, s.bytes, used);
    used = 0;
}

// Where the next n bytes go (n at most kMostEventBytes); what is staged is
// handed to the output first when fewer than n bytes are left.
inline uint8_t *Room(Stage &s, size_t &used, size_t n) {
    if (kStageSize - used < n) FlushStage(s, used);
    return s.bytes + used;
}

// A delta time alone: a bank event's, before its messages.
inline void StageDelta(Stage &s, size_t &used, uint32_t delta) {
    uint8_t *p = Room(s, used, 4);
    used += EncodeVarLen(p, delta);
}

// Room for the next events, up to `wanted` of them, of kMostEventBytes
// each: what is staged is handed to the output first when not even one
// fits. Returns how many fit; the caller stages at most that many with
// StageChannelEvent before it asks again.
inline uint32_t RoomForEvents(Stage &s, size_t &used, uint32_t wanted) {
    Room(s, used, kMostEventBytes);
    const size_t fit = (kStageSize - used) / kMostEventBytes;
    return fit < wanted ? static_cast<uint32_t>(fit) : wanted;
}

// Stages a channel event at `p`, in room that RoomForEvents gave, and
// returns where the next one goes: its delta time, its status unless running
// status carries it, and its data bytes. Most delta times take one byte. The
// status and data bytes go as one word of four bytes, of which those the
// event has are counted.
inline uint8_t *StageChannelEvent(uint8_t *p, uint32_t delta, EventRecord r, uint32_t status,
                                  uint32_t running) {
    const uint32_t bytes = RecordBytes(r);
    const uint32_t length = kEventBytes[status] - running;
    if (delta < 0x80) {
        // The delta time, then the bytes; running status leaves the status
        // out, and the data bytes keep their places.
        StoreLe32(p, delta | (running ? bytes & ~0xFFu : bytes << 8));
        return p + length;
    }
    const uint32_t n = static_cast<uint32_t>(EncodeVarLen(p, delta));
    StoreLe32(p + n, running ? bytes >> 8 : bytes);
    return p + (n - 1 + length);
}

void WriteName(MidOut &out, uint8_t type, const char *text, int16_t size) {
    if (size <= 0) return;
    const uint8_t head[3] = {0x00, 0xFF, type};
    PutBytes(out, head, 3);
    WriteVarLen(out, static_cast<uint32_t>(size));
    PutBytes(out, text, static_cast<size_t>(size));
}

// The track's patch as a program change at time 0. Only a track with a
// channel of its own (0..15) gets one; the program number loses bit 7 like
// every other data byte.
void WriteProgramChange(const TrackChunk &t, MidOut &out) {
    if (t.patch == 0 || t.channel < 0 || t.channel > 15) return;
    PutByte(out, 0x00);
    PutByte(out, static_cast<uint8_t>(0xC0 + t.channel));
    PutByte(out, static_cast<uint8_t>(t.patch & 0x7F));
}

// The block's records, merged from its two lists, as delta times with
// running status.
void WriteEvents(const TrackChunk &t, BankStore &banks, MidOut &out) {
    Stage stage(out);
    size_t used = 0;
    // Time of the last event written. A bank event that writes nothing leaves
    // it alone, so its delta time is carried into the next event's.
    uint32_t written = 0;
    uint32_t currentStatus = 0;  // running status; 0 is none
    RecordMerge merge{t.events, t.noteOffs};
    for (uint32_t left = t.count; left != 0;) {
        // A run of records with room for each checked once. A bank event
        // takes no more than its share, and leaves the stage empty.
        uint32_t run = RoomForEvents(stage, used, left);
        left -= run;
        uint8_t *p = stage.bytes + used;
        for (; run != 0; --run) {
            const EventRecord r = merge.Next();
            const uint32_t time = RecordTime(r);
            const uint32_t status = RecordStatus(r);
            if (status >= 0xF0) {
                const uint8_t bank = RecordBank(r);
                NoteBankUse(banks, bank);
                if (!BankHasMessage(banks, bank)) continue;
                // The bank's messages go straight to the output, after what
                // is staged.
                used = static_cast<size_t>(p - stage.bytes);
                StageDelta(stage, used, time - written);
                FlushStage(stage, used);
                p = stage.bytes;
                written = time;
                WriteBank(banks, out, bank, 0);
                // No running status survives a sysex event.
                currentStatus = 0;
                continue;
            }
            p = StageChannelEvent(p, time - written, r, status, status == currentStatus);
            written = time;
            currentStatus = status;
        }
        used = static_cast<size_t>(p - stage.bytes);
    }
    FlushStage(stage, used);
}

}  // namespace

void WriteMidTrack(const TrackChunk &t, BankStore &banks, MidOut &out) {
    BeginTrackChunk(out);
    WriteName(out, 0x03, t.name1, t.name1Size);
    WriteName(out, 0x04, t.name2, t.name2Size);
    if (t.events) {
        WriteProgramChange(t, out);
        WriteEvents(t, banks, out);
    }
    WriteEOT(out);
}
