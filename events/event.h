// The event pipeline: the WRK events of one event block become the block's
// output records in stable time order, in three stages.
//
//   GetEvent             unpacks the 8 bytes of a WRK event (for the listing)
//   PrepareEventTables   what a block does to its events: channel, maps
//   PrepareBlockOffset   the block's time offset
//   UnpackEvents         stage 1: WRK events into the two lists
//   KeyMaps              the tables of the unpacking, made as blocks need them
//   (events/order.h: stage 2, and the buffer of a block's records)
//
// 1. UnpackEvents turns each 8-byte WRK event, without a branch, into one
//    64-bit record in the event list and, for a note, a note-off record. A
//    note-off later than its note-on goes to the note-off list; one at the
//    note-on's own time follows it in the event list. The stage notes
//    whether the event list came out in time order.
// 2. OrderEventBlock sorts the note-off list by time, and the event list
//    too when it is out of order; each stays stable.
// 3. The track chunk writer takes the records with a RecordMerge
//    (smf/smf.h): the smaller record first.
//
// What comes out is exactly the order of a stable sort by time of the
// records as stored: every event in file order, each note followed by its
// note-off. A record holds, after its time, the number of the WRK event it
// came from, so that of two records of one time the one stored first is the
// smaller: a note-off in the note-off list, later than its note-on, goes
// after the events stored before that note-on and before those stored
// after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/record.h"

// Size of a WRK event in an event block.
constexpr size_t kWrkEventSize = 8;

// A WRK event unpacked from its 8 bytes.
struct WorkEvent {
    uint32_t time;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint16_t duration;  // ticks; used only by notes
};

// Unpacks the event's 8 bytes into `w`; true for a note (a note-on status),
// which owes a note-off.
bool GetEvent(const uint8_t *bytes, WorkEvent &w);
// The tables of the event unpacking, each made once per run when a block
// first needs it: the transposition and velocity maps of a track's own
// event blocks, for each transposition and velocity offset that a track asks
// for, the status entries for each channel, and the block of maps that a
// block's events read their data bytes through.
struct KeyMaps {
    bool keyMade[256] = {}, velMade[256] = {};  // by the value + 128
    uint8_t key[256][256];                      // note-on key -> transposed key
    uint8_t vel[256][256];                      // note-on velocity -> 127 - velocity with the offset
    // The status entries of the event unpacking, by channel (16: each
    // event keeps its own) and whether the block is its track's own.
    bool statusMade[17][2] = {};
    uint32_t status[17][2][256];
    // The maps of the data bytes of a block by kind (channel event, note-on
    // of the track's own block, bank event): data1's, then data2's. The
    // note-on's are set for each block of a track's own events.
    bool blockMade = false;
    uint8_t block[3][512];
};

// What one event block does to its events: the track's channel, its
// transposition and velocity offset (for the track's own block only) and its
// time offset. Each data byte goes through the map of its event's kind.
struct EventTables {
    // By stored status, from StatusEntries: the record's low bits for the
    // status (kEntryBits), the kind of its data bytes, and whether it owes a
    // note-off.
    const uint32_t *status;
    // By kind (channel event, note-on, bank event), 512 bytes each: the map
    // of data1, then that of data2 (to 127 minus data2, as a record holds it).
    const uint8_t *maps;
    uint32_t add;         // added to every time: a positive track offset
    uint32_t sub;         // then taken away, down to 0: a negative one
};
// An entry of EventTables::status: the record's bits 7..0 (the status as it
// goes out), bit 16 for a note-on, which owes a note-off, and from bit 20
// where the maps of its kind begin.
constexpr uint32_t kEntryBits = 0xFF;
constexpr int kEntryNoteShift = 16;
constexpr int kEntryKindShift = 20;

// Prepares the tables of a block whose events go on `channel` (0..15; any
// other value leaves each event on its own), with the transposition `key`
// and the velocity offset `vel` of the track record read last, which act
// only when that record is the block's own track's (`ownTrack`).
void PrepareEventTables(EventTables &t, KeyMaps &maps, int16_t channel, int16_t key, int16_t vel,
                        bool ownTrack);
// The time offset of a block: a positive one is added to every time; a
// negative one moves the block's events earlier, but never its first event
// (at t0) before time 0: its magnitude, prepared for the block, is `sub`.
void PrepareBlockOffset(EventTables &t, int32_t trackOffset, uint32_t t0);

// Where UnpackEvents stands in a block: records in the two lists, and the
// time order of the event list so far.
struct UnpackState {
    uint32_t events = 0;
    uint32_t noteOffs = 0;
    uint32_t index = 0;     // the number of the next WRK event in the block
    uint32_t lastTime = 0;
    uint32_t disorder = 0;  // non-zero once an event lies before the one stored ahead of it
};

// Stage 1: unpacks `count` WRK events of 8 bytes at `bytes` and appends
// their records to `events` and `noteOffs`. An event whose status is below
// 0x80 (no MIDI status) adds nothing. Room: the event list two records per
// WRK event of the block plus one, the note-off list one per WRK event plus
// one (every record is written before it is known to be kept).
void UnpackEvents(const uint8_t *bytes, size_t count, const EventTables &t, EventRecord *events,
                  EventRecord *noteOffs, UnpackState &s);

