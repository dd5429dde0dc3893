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
#include "events/events.h"

#include <array>


namespace {

// The kind of a stored status, which picks the maps of its data bytes
// (bits 1..0): 0 a channel event, 1 a note-on (transposed in its track's own
// block), 2 a bank event (data1 names the bank and stays whole); and bit 2
// for any note-on, which gets a note-off.
constexpr std::array<uint8_t, 256> MakeKinds() {
    std::array<uint8_t, 256> k{};
    for (int s = 0; s < 256; ++s) k[s] = s >= 0xF0 ? 2 : (s & 0xF0) == 0x90 ? 1 | 4 : 0;
    return k;
}
constexpr std::array<uint8_t, 256> kKinds = MakeKinds();

// A data byte must be below 0x80 to be one.
constexpr std::array<uint8_t, 256> MakeLow7() {
    std::array<uint8_t, 256> m{};
    for (int b = 0; b < 256; ++b) m[b] = static_cast<uint8_t>(b & 0x7F);
    return m;
}
constexpr std::array<uint8_t, 256> kLow7 = MakeLow7();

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
        for (int b = 0; b < 256; ++b) maps.vel[at][b] = VelocityInRange(b & 0x7F, vel);
        maps.velMade[at] = true;
    }
    return maps.vel[at];
}

// The time of a record: the offset added, or taken away down to 0. Only an
// event earlier than the block's first one can lie below a negative offset;
// it goes to time 0 instead of wrapping around.
inline uint32_t Shifted(uint32_t time, uint32_t add, uint32_t sub) {
    const uint32_t t = time + add;
    return t >= sub ? t - sub : 0;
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
    t.statusKeep = onChannel ? 0xF0 : 0xFF;
    t.channel = onChannel ? static_cast<uint8_t>(channel) : 0;
    t.kindMask = ownTrack ? 3 : 2;  // elsewhere a note-on (1) counts as a channel event (0)
    t.add = 0;
    t.sub = 0;
    const uint8_t *note1 = kLow7.data(), *note2 = kLow7.data();
    if (ownTrack) {
        // Transposition and velocity offset always give bytes in range.
        note1 = KeyMap(maps, key);
        note2 = VelocityMap(maps, vel);
    }
    t.data1[0] = kLow7.data();
    t.data1[1] = note1;
    t.data1[2] = t.data1[3] = kWhole.data();
    t.data2[0] = kLow7.data();
    t.data2[1] = note2;
    t.data2[2] = t.data2[3] = kLow7.data();  // a bank event's is never written
}

void PrepareBlockOffset(EventTables &t, int32_t trackOffset, uint32_t t0, int32_t &magnitude,
                        bool &prepared) {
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
    magnitude = static_cast<int32_t>(offset);
    prepared = true;
}

namespace {

// UnpackEvents for the blocks of one kind of time offset: a negative one
// takes the block's times down, to 0 at the earliest; any other moves them
// later (or leaves them).
template <bool kNegativeOffset>
void Unpack(const uint8_t *bytes, size_t count, const EventTables &t, EventRecord *events,
            EventRecord *noteOffs, UnpackState &s) {
    uint32_t ne = s.events, nn = s.noteOffs, last = s.lastTime, disorder = s.disorder;
    EventRecord index = EventRecord{s.index} << kIndexShift;
    const uint32_t add = t.add, sub = t.sub, keepMask = t.statusKeep, channel = t.channel;
    const uint32_t kindMask = t.kindMask;
    for (const uint8_t *e = bytes, *end = bytes + 8 * count; e != end;
         e += 8, index += EventRecord{1} << kIndexShift) {
        const uint64_t x = Le64(e);
        const uint32_t status = e[3];
        // No MIDI status: the event is left out. Real files have none, so
        // the branch costs nothing.
        if (status < 0x80) continue;
        const uint32_t k = kKinds[status];
        const uint32_t kind = k & kindMask;
        const uint32_t note = k >> 2;
        const uint32_t data1 = t.data1[kind][e[4]];
        const uint32_t data2 = t.data2[kind][e[5]];

        const uint32_t time = static_cast<uint32_t>(x & 0xFFFFFF);
        const uint32_t duration = static_cast<uint32_t>(x >> 48);
        uint32_t start = time + add, stop = start + duration;
        if (kNegativeOffset) {
            start = Shifted(time, 0, sub);
            stop = Shifted(time + duration, 0, sub);
        }
        // A note-off at the note-on's own time follows it in the event
        // list; a later one waits in the note-off list.
        const uint32_t waits = note & (stop != start);
        const EventRecord head = index | ((((status & keepMask) | channel) & 0x7F) << 15) | (data1 << 7);

        events[ne++] = (EventRecord{start} << kTimeShift) | head | data2;
        const EventRecord noteOff = (EventRecord{stop} << kTimeShift) | head | kNoteOffRecord;
        events[ne] = noteOff;
        ne += note ^ waits;
        noteOffs[nn] = noteOff;
        nn += waits;

        disorder |= start < last;
        last = start;
    }
    s.events = ne;
    s.noteOffs = nn;
    s.lastTime = last;
    s.disorder = disorder;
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
