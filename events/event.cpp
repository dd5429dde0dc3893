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
// 100, lasting 240 ticks. Each event becomes one record of the event buffer
// with the track's channel, transposition, velocity offset and time offset;
// a note also gets a note-off record (the same status with velocity 0) at its
// end.
#include "events/events.h"

#include "wrk/wrk.h"

namespace {

constexpr size_t kWrkEventSize = 8;

// The track's time offset, or 0 for a track number without a table entry.
int32_t TrackOffset() {
    if (cs._trackNumber < 0 || cs._trackNumber >= kTrackSlots) return 0;
    return cs._trkOffset[cs._trackNumber];
}

// A negative offset moves the block's events earlier, but never its first
// event before time 0: the magnitude is reduced by whole multiples of the
// first event's time until it fits.
void PrepareOffset(int32_t magnitude, uint32_t t0) {
    if (t0 == 0)
        cs._offset = 0;
    else if (static_cast<uint32_t>(magnitude) <= t0)
        cs._offset = magnitude;
    else
        cs._offset = static_cast<int32_t>((static_cast<uint32_t>(magnitude) - 1) % t0 + 1);
    cs._offsetFlag = 1;
}

uint32_t EventTime(uint32_t t) {
    int32_t T = TrackOffset();
    if (T >= 0) return t + static_cast<uint32_t>(T);
    if (cs._offsetFlag == 0) PrepareOffset(-T, t);
    uint32_t offset = static_cast<uint32_t>(cs._offset);
    // Only an event earlier than the block's first one can lie below the
    // offset; it goes to time 0 instead of wrapping around.
    return t < offset ? 0 : t - offset;
}

// A transposed key outside the MIDI range moves by whole octaves into it.
uint8_t KeyInRange(int key) {
    while (key > 127) key -= 12;
    while (key < 0) key += 12;
    return static_cast<uint8_t>(key);
}

}  // namespace

void GetEvent() {
    const uint8_t *e = cs._event;
    WorkEvent &w = cs._tempEvent;
    w.time = static_cast<uint32_t>(e[0]) | (static_cast<uint32_t>(e[1]) << 8) |
             (static_cast<uint32_t>(e[2]) << 16);
    w.status = e[3];
    w.data1 = e[4];
    w.data2 = e[5];
    w.duration = static_cast<uint16_t>(e[6] | (e[7] << 8));
    if ((w.status & 0xF0) == 0x90) cs._isNoteEvent = 1;
}

bool MatchEvent(int16_t channel, int16_t key, int16_t vel) {
    const WorkEvent &w = cs._tempEvent;
    mid_event &r = cs._midEvent[cs._numEvent];
    r.time = EventTime(w.time);

    // A channel above 15 (255 in practice) leaves each event on its own.
    if (channel >= 0 && channel <= 15)
        r.status = static_cast<uint8_t>((w.status & 0xF0) + channel);
    else
        r.status = w.status;

    if ((w.status & 0xF0) == 0xF0) {
        // A bank event's data1 names the bank; it is never written.
        r.data1 = w.data1;
        r.data2 = w.data2;
    } else {
        // A data byte must be below 0x80 to be one: a stored byte loses its
        // bit 7 first, on every track alike.
        r.data1 = w.data1 & 0x7F;
        r.data2 = w.data2 & 0x7F;
    }
    if ((w.status & 0xF0) == 0x90 && cs._ctn == cs._trackNumber) {
        // Then the track's transposition and velocity offset, which always
        // give bytes in range.
        r.data1 = KeyInRange(r.data1 + key);
        if (r.data2 != 0) {
            int velocity = r.data2 + vel;
            r.data2 = static_cast<uint8_t>(velocity > 127 ? 127 : velocity < 0 ? 0 : velocity);
        }
    }
    // A status below 0x80 is no MIDI event.
    return w.status >= 0x80;
}

bool ConvertOneEvent() {
    WrkFile &file = cs._wrkFile;
    GetBytes(file, cs._event, kWrkEventSize);
    if (file.cut) return false;
    GetEvent();
    const TrackRecord &t = cs._trackInfo;
    bool kept = MatchEvent(t.channel, t.key, t.vel);
    if (kept) {
        SortOneEvent();
        ++cs._numEvent;
    }
    if (cs._isNoteEvent == 1) {
        // The note-off: the same status and key, velocity 0, at the note's end.
        cs._tempEvent.time += cs._tempEvent.duration;
        cs._tempEvent.data2 = 0;
        if (kept && MatchEvent(t.channel, t.key, t.vel)) {
            SortOneEvent();
            ++cs._numEvent;
        }
        cs._isNoteEvent = 0;
    }
    return true;
}
