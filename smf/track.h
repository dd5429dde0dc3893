// The track chunk writer: one event block of the work file becomes one
// "MTrk" chunk.
//
//   RecordMerge      the records of a block's two lists in stable time order
//   TrackChunk       what one chunk holds: the track's names, its program
//                    change and the block's records
//   WriteMidTrack    writes one track chunk
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/record.h"
#include "smf/midout.h"
#include "smf/syx.h"

// The records of a block's two lists (event list and note-off list) in
// stable time order, one at a time, without a branch: the smaller record
// first, which at equal times is the one stored first. Both lists end with
// kEndOfList; take no more records than the two hold.
struct RecordMerge {
    const EventRecord *event;
    const EventRecord *noteOff;
    EventRecord Next() {
        const EventRecord e = *event, n = *noteOff;
        const bool takeNoteOff = n < e;
        noteOff += takeNoteOff;
        event += !takeNoteOff;
        return takeNoteOff ? n : e;
    }
};

// A track's events are encoded into a stage of kStageSize bytes on the
// stack and handed to the output a stage at a time. Builds with
// VOK_SMALL_BUFFERS (the fuzz target's) make it small, so that short inputs
// reach its edge.
#ifdef VOK_SMALL_BUFFERS
constexpr size_t kStageSize = 37;
#else
constexpr size_t kStageSize = 16 * 1024;
#endif

// What one track chunk holds.
struct TrackChunk {
    const char *name1;  // the track name (meta event 03), name1Size bytes
    int16_t name1Size;
    const char *name2;  // the instrument name (meta event 04), name2Size bytes
    int16_t name2Size;
    // The program change at time 0 on `channel`, written when both are
    // given: patch not 0 and channel 0..15. Only its low 7 bits go out.
    int16_t patch;
    int16_t channel;
    // The block's records, as OrderEventBlock made them ready for a
    // RecordMerge, and how many the two lists hold; null for a chunk of
    // the names and the end of track alone.
    const EventRecord *events;
    const EventRecord *noteOffs;
    uint32_t count;
};
// Writes the chunk; the bank events among its records write their banks
// from `banks`, whose use they note.
void WriteMidTrack(const TrackChunk &t, BankStore &banks, MidOut &out);
