// Stage 2 of the event pipeline (events/event.h): a block's records put in
// order for the track chunk writer, and the buffer that holds them.
//
//   RecordBuffer, EventBuffer  the records of the current event block
//   OrderEventBlock      stage 2: the lists sorted for the writer's merge
//   SortNoteOffs, SortByTime
//                        the sorts it uses
//   ReserveEventRecords  room in the lists for a block
//   TrimEventRecords     lets go of buffers grown for a huge block
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "events/event.h"
#include "events/record.h"

// Records of an event block. The buffer grows and is never cleared, so that
// only the pages written to are resident.
struct RecordBuffer {
    std::unique_ptr<EventRecord[]> records;
    size_t size = 0;
    EventRecord *data() const { return records.get(); }
    // Makes room for n records, keeping none of those held; throws
    // std::bad_alloc.
    void Reserve(size_t n) {
        if (n <= size) return;
        records.reset();
        size = 0;
        records.reset(new EventRecord[n]);
        size = n;
    }
    void Release() {
        records.reset();
        size = 0;
    }
};

// The records of the current event block, in two lists (events/events.h
// says how they are filled and ordered): the storage grows to the largest
// block and is used again by the blocks after it.
struct EventBuffer {
    RecordBuffer _midEvent;       // the event list
    uint32_t _numEvent = 0;       // records in it
    RecordBuffer _noteOff;        // note-offs later than their note-ons
    uint32_t _numNoteOff = 0;     // records in it
    RecordBuffer _sortScratch;    // the second buffer of the sorts
    std::unique_ptr<KeyMaps> _keyMaps;  // the unpacking's tables made so far
};

// Stage 2: puts the block's records in order for a RecordMerge: each list
// sorted by time, stably, and ended with kEndOfList. `scratch` has room for
// the records of either list.
void OrderEventBlock(EventRecord *events, EventRecord *noteOffs, UnpackState &s,
                     EventRecord *scratch);
// Sorts the note-off list by time, stably: by moving records back, four at
// a time, when it is short, else, unless it is in order already, by the radix
// sort (the note-offs of a long block are out of order wherever notes
// overlap). `scratch` holds n records; no time is later than `latest`;
// records as for SortByTime.
void SortNoteOffs(EventRecord *r, uint32_t n, EventRecord *scratch, uint32_t latest);
// Sorts r[0..n) by time, stably, whatever their order of times: by moving
// records back while the list is nearly in order, else by the radix sort;
// scratch holds n records. Records of one time must lie in increasing order
// as wholes, as UnpackEvents makes them (each carries the number of its WRK
// event): the records are compared as wholes.
void SortByTime(EventRecord *r, uint32_t n, EventRecord *scratch);

// Makes room for a block of `events` WRK events in the event list, the
// note-off list and the sort's scratch, and for the transposition maps. They only grow, and are used again
// by the blocks after, so the blocks of a file allocate at most once each.
// Throws std::bad_alloc.
void ReserveEventRecords(EventBuffer &b, size_t events);
// Releases buffers grown for a huge track, so that they are not kept for
// the next file.
void TrimEventRecords(EventBuffer &b);
