// The event pipeline: one WRK event becomes one output record (and a
// note-off record for a note), each kept in stable time order.
//
//   GetEvent             unpacks the 8 bytes of a WRK event
//   MatchEvent           one output record from a WRK event and the track's
//                        settings
//   ConvertOneEvent      the per-event step: the event's records into the
//                        event buffer, in order
//   ReserveEventRecords  room in the event buffer for a block
//   TrimEventRecords     lets go of buffers grown for a huge block
//   StartEventOrder      empties the buffer for a new block
//   SortOneEvent         keeps the record just stored in time order
//   FinishEventOrder     completes the order at the end of the block
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/state.h"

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
// Converts `w` into `r` with the track record's channel, transposition and
// velocity offset and the track's time offset. Data bytes lose bit 7, and a
// note transposed out of range moves by octaves into it. Returns false when
// the event's status is no status byte; the record is then not to be kept.
bool MatchEvent(FileState &f, const WorkEvent &w, mid_event &r);
// Adds the records of the event `w` to the event buffer, in time order.
void ConvertOneEvent(ConversionState &cs, const WorkEvent &w);

// Makes room for `records` records in the event buffer and in the
// ordering's second buffer. They only grow, and are used again by the
// blocks after, so the blocks of a file allocate at most once each. Throws
// std::bad_alloc.
void ReserveEventRecords(EventBuffer &b, size_t records);
// Releases buffers grown for a huge track, so that they are not kept for
// the next file.
void TrimEventRecords(EventBuffer &b);

// Empties the buffer for a block of `announced` WRK events.
void StartEventOrder(EventBuffer &b, uint32_t announced);
// Moves the record at _numEvent back to its place in time order.
void SortOneEvent(EventBuffer &b);
// Completes the time order of the buffer once the block's records are in.
void FinishEventOrder(EventBuffer &b);
