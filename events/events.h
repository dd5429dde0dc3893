// The event pipeline: one WRK event becomes one output record (and a
// note-off record for a note), each kept in stable time order.
#pragma once

#include "driver/state.h"

// Unpacks _event into _tempEvent; sets _isNoteEvent for a note-on status.
void GetEvent();
// Converts _tempEvent into _midEvent[_numEvent] with the track's channel,
// transposition, velocity offset and time offset. Data bytes lose bit 7, and
// a note transposed out of range moves by octaves into it. Returns false when
// the event's status is no status byte; the record is then not to be kept.
bool MatchEvent(int16_t channel, int16_t key, int16_t vel);
// The per-event step: reads the next 8 bytes of the work file and adds the
// event's records to the buffer. Returns false when the file ends inside the
// event; nothing of that event is added.
bool ConvertOneEvent();

// Makes room for `records` records in the event buffer and in the
// ordering's second buffer. They only grow, and are used again by the
// blocks after, so the blocks of a file allocate at most once each. Throws
// std::bad_alloc.
void ReserveEventRecords(size_t records);
// Releases buffers grown for a huge track, so that they are not kept for
// the next file.
void TrimEventRecords();

// Moves the record at _numEvent back to its place in time order.
void SortOneEvent();
// Completes the time order of the buffer once the block's records are in.
void FinishEventOrder();
