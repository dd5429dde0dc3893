// Event conversion. A WRK event is 8 bytes:
//
//   offset  size  what
//   0       3     time, absolute ticks, unsigned 24-bit little-endian
//   3       1     status (high nibble F: a bank event, data1 names the bank)
//   4       1     data1 (the key of a note)
//   5       1     data2 (the velocity of a note)
//   6       2     duration in ticks, unsigned 16-bit (notes only)
//
// E0 01 00 92 3C 64 F0 00 is a note-on at 480 on channel 2, key 60, velocity
// 100, lasting 240 ticks. Each event becomes one record with the track's
// channel, transposition, velocity offset and time offset; a note also gets
// a note-off record (the same status and key, velocity 0) at its end.
//
// The work per event is done without a branch: what a block does to its
// events is prepared once in tables, and every event goes through the same
// steps, its records written whether they are kept or not and the list
// counts advanced only for those kept.
#include "events/event.h"

#include <array>
#include <cstring>


namespace {

// The kinds of data bytes, which pick their maps: a channel event's, a
// note-on's in its track's own block (transposed, the velocity offset
// added), and a bank event's (data1 names the bank and stays whole).
constexpr uint32_t kChannelKind = 0, kNoteKind = 1, kBankKind = 2;

// A data byte must be below 0x80 to be one.
constexpr std::array<uint8_t, 256> MakeLow7() {
    std::array<uint8_t, 256> m{};
    for (int b = 0; b < 256; ++b) m[b] = static_cast<uint8_t>(b & 0x7F);
    return m;
}
constexpr std::array<uint8_t, 256> kLow7 = MakeLow7();

// The same for a second data byte, mapped to 127 minus itself, as a record
// holds it.
constexpr std::array<uint8_t, 256> MakeHigh7() {
    std::array<uint8_t, 256> m{};
    for (int b = 0; b < 256; ++b) m[b] = static_cast<uint8_t>(0x7F - (b & 0x7F));
    return m;
}
constexpr std::array<uint8_t, 256> kHigh7 = MakeHigh7();

constexpr std::array<uint8_t, 256> MakeWhole() {
    std::array<uint8_t, 256> m{};
    for (int b = 0; b < 256; ++b) m[b] = static_cast<uint8_t>(b);
    return m;
}
constexpr std::array<uint8_t, 256> kWhole = MakeWhole();

// A transposed key outside the MIDI range moves by whole octaves into it.
uint8_t KeyInRange(int key) {
    if (key > 127) key -= 12 * ((key - 116) / 12);
    if (key < 0) key += 12 * ((11 - key) / 12);
    return static_cast<uint8_t>(key);
}

bool IsNote(const WorkEvent &w) { return (w.status & 0xF0) == 0x90; }

// The 8 bytes of a WRK event as one little-endian number: a single load on
// a little-endian machine.
inline uint64_t Le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A velocity of 0 stays 0, so that a note-on of velocity 0 stays a
// note-off; any other is moved by the offset and kept to 0..127.
uint8_t VelocityInRange(int velocity, int vel) {
    if (velocity == 0) return 0;
    int v = velocity + vel;
    return static_cast<uint8_t>(v > 127 ? 127 : v < 0 ? 0 : v);
}

// The maps for a transposition and a velocity offset, -128..127 each (the
// track block stores them as one signed byte). A stored byte loses its bit
// 7 first, on every track alike; then the track's settings apply.
const uint8_t *KeyMap(KeyMaps &maps, int16_t key) {
    const int at = (key + 128) & 0xFF;
    if (!maps.keyMade[at]) {
        for (int b = 0; b < 256; ++b) maps.key[at][b] = KeyInRange((b & 0x7F) + key);
        maps.keyMade[at] = true;
    }
    return maps.key[at];
}

const uint8_t *VelocityMap(KeyMaps &maps, int16_t vel) {
    const int at = (vel + 128) & 0xFF;
    if (!maps.velMade[at]) {
        for (int b = 0; b < 256; ++b)
            maps.vel[at][b] = static_cast<uint8_t>(0x7F - VelocityInRange(b & 0x7F, vel));
        maps.velMade[at] = true;
    }
    return maps.vel[at];
}

// The status entry of a stored status (from 80) on `channel` (16: its own)
// in a block that is (`own`) or is not its track's own.
uint32_t StatusEntry(uint32_t stored, uint32_t channel, bool own) {
    const uint32_t status = channel < 16 ? (stored & 0xF0) | channel : stored;
    const bool bank = stored >= 0xF0;
    const bool note = (stored & 0xF0) == 0x90;
    // Elsewhere than in its track's own block a note-on's bytes are those
    // of any channel event.
    const uint32_t kind = bank ? kBankKind : note && own ? kNoteKind : kChannelKind;
    return status | (uint32_t{note} << kEntryNoteShift) | ((kind * 512) << kEntryKindShift);
}

const uint32_t *StatusEntries(KeyMaps &maps, uint32_t channel, bool own) {
    uint32_t *entries = maps.status[channel][own];
    if (!maps.statusMade[channel][own]) {
        for (uint32_t s = 0; s < 256; ++s) entries[s] = s < 0x80 ? 0 : StatusEntry(s, channel, own);
        maps.statusMade[channel][own] = true;
    }
    return entries;
}

// A time with a negative offset taken away, down to 0. Only an event
// earlier than the block's first one can lie below the offset; it goes to
// time 0 instead of wrapping around.
inline uint32_t Shifted(uint32_t time, uint32_t sub) {
    return (time - sub) & (0u - static_cast<uint32_t>(time >= sub));
}

}  // namespace

bool GetEvent(const uint8_t *e, WorkEvent &w) {
    w.time = static_cast<uint32_t>(e[0]) | (static_cast<uint32_t>(e[1]) << 8) |
             (static_cast<uint32_t>(e[2]) << 16);
    w.status = e[3];
    w.data1 = e[4];
    w.data2 = e[5];
    w.duration = static_cast<uint16_t>(e[6] | (e[7] << 8));
    return IsNote(w);
}

void PrepareEventTables(EventTables &t, KeyMaps &maps, int16_t channel, int16_t key, int16_t vel,
                        bool ownTrack) {
    // A channel above 15 (255 in practice) leaves each event on its own.
    const bool onChannel = channel >= 0 && channel <= 15;
    t.status = StatusEntries(maps, onChannel ? static_cast<uint32_t>(channel) : 16, ownTrack);
    t.add = 0;
    t.sub = 0;
    t.maps = &maps.block[0][0];
    auto set = [&](uint32_t kind, const uint8_t *data1, const uint8_t *data2) {
        std::memcpy(maps.block[kind], data1, 256);
        std::memcpy(maps.block[kind] + 256, data2, 256);
    };
    if (!maps.blockMade) {
        set(kChannelKind, kLow7.data(), kHigh7.data());
        set(kBankKind, kWhole.data(), kHigh7.data());  // data2 is never written
        maps.blockMade = true;
    }
    // Only a note-on of the track's own block has the note kind, with its
    // transposition and velocity offset, which always give bytes in range.
    if (ownTrack) set(kNoteKind, KeyMap(maps, key), VelocityMap(maps, vel));
}

void PrepareBlockOffset(EventTables &t, int32_t trackOffset, uint32_t t0) {
    if (trackOffset >= 0) {
        t.add = static_cast<uint32_t>(trackOffset);
        t.sub = 0;
        return;
    }
    // The magnitude is reduced by whole multiples of the first event's time
    // until it fits, so that the first event lands at 0 at the earliest.
    const uint32_t m = static_cast<uint32_t>(-trackOffset);
    uint32_t offset;
    if (t0 == 0)
        offset = 0;
    else if (m <= t0)
        offset = m;
    else
        offset = (m - 1) % t0 + 1;
    t.add = 0;
    t.sub = offset;
}

namespace {

// A loop kept out of its callers, so that it has the registers to itself.
#if defined(__GNUC__)
#define VOK_OWN_FUNCTION __attribute__((noinline))
#else
#define VOK_OWN_FUNCTION
#endif

// UnpackEvents for the blocks of one kind of time offset: a negative one
// takes the block's times down, to 0 at the earliest; any other moves them
// later (or leaves them).
template <bool kNegativeOffset>
VOK_OWN_FUNCTION void Unpack(const uint8_t *bytes, size_t count, const EventTables &t,
                             EventRecord *events, EventRecord *noteOffs, UnpackState &s) {
    EventRecord *ev = events + s.events, *off = noteOffs + s.noteOffs;
    // Negative once an event lies before the one stored ahead of it (the
    // difference of two record times keeps its sign in 64 bits).
    int64_t disorder = 0;
    EventRecord last = EventRecord{s.lastTime} << kTimeShift;
    // The number of the WRK event and, for a positive offset, the offset,
    // added to every record; the fields never carry into one another.
    EventRecord base = (EventRecord{s.index} << kIndexShift) +
                       (kNegativeOffset ? 0 : EventRecord{t.add} << kTimeShift);
    const uint32_t sub = t.sub;
    const uint32_t *entries = t.status;
    const uint8_t *maps = t.maps;
    for (const uint8_t *e = bytes, *end = bytes + 8 * count; e != end;
         e += 8, base += EventRecord{1} << kIndexShift) {
        const uint64_t x = Le64(e);
        const uint32_t stored = e[3];
        // No MIDI status: the event is left out. Real files have none, so
        // the branch costs nothing.
        if (stored < 0x80) continue;
        const uint32_t entry = entries[stored];
        const uint8_t *kind = maps + (entry >> kEntryKindShift);
        const uint32_t note = (entry >> kEntryNoteShift) & 1;
        const EventRecord head = base | (entry & kEntryBits) | (uint32_t{kind[e[4]]} << 8);

        // The time and the note's end, in place in a record.
        EventRecord start = (x << 40) >> 1;
        const EventRecord duration = (x >> 48) << kTimeShift;
        EventRecord stop = start + duration;
        if (kNegativeOffset) {
            start = EventRecord{Shifted(RecordTime(start), sub)} << kTimeShift;
            stop = EventRecord{Shifted(RecordTime(stop), sub)} << kTimeShift;
        }
        // A note-off at the note-on's own time follows it in the event
        // list; a later one waits in the note-off list. Its data2 is 0.
        const uint32_t waits = note & (stop != start);
        const EventRecord noteOff = (stop + head) | (EventRecord{0x7F} << kData2Shift) | kNoteOffRecord;
        ev[0] = (start + head) | (EventRecord{kind[256 + e[5]]} << kData2Shift);
        ev[1] = noteOff;
        ev += 1 + (note ^ waits);
        *off = noteOff;
        off += waits;

        disorder |= static_cast<int64_t>(start - last);
        last = start;
    }
    s.events = static_cast<uint32_t>(ev - events);
    s.noteOffs = static_cast<uint32_t>(off - noteOffs);
    s.lastTime = RecordTime(last);
    s.disorder |= disorder < 0;
    s.index += static_cast<uint32_t>(count);
}

}  // namespace

void UnpackEvents(const uint8_t *bytes, size_t count, const EventTables &t, EventRecord *events,
                  EventRecord *noteOffs, UnpackState &s) {
    if (t.sub != 0)
        Unpack<true>(bytes, count, t, events, noteOffs, s);
    else
        Unpack<false>(bytes, count, t, events, noteOffs, s);
}
