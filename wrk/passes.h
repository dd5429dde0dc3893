// The state that the three passes over the data blocks share, and the
// passes, in the order they run; each walks the blocks from the first to the
// end block (WalkBlocks).
//
//   ConversionState  the passes' record: the members of the file being
//                    converted in `_file`, and beside them the records of
//                    the floors below that live from file to file (bank
//                    store, event buffer, window)
//   FileState        the members of one file; a file starts with a fresh
//                    one (InitVar)
//   TrackRecord      the settings of a track block
//   InitVar          starts the members of a new file
//   PassSyx  the settings pass (settings_pass.cpp): sysex banks, track
//            offsets and patches; the auto-send banks into the conductor
//            track
//   PassOne  the tempo map pass (tempo_map_pass.cpp): the tempo map into
//            the conductor track, then its end
//   PassTwo  the track pass (track_pass.cpp): one track chunk per event
//            block
//   ConvertEvents  the track pass's work on one event block's events
#pragma once

#include <cstdint>
#include <vector>

#include "events/order.h"
#include "smf/midout.h"
#include "smf/syx.h"
#include "vok/core.h"
#include "wrk/walk_log.h"
#include "wrk/wrkfile.h"

// Entries of the per-track tables, indexed by work-file track number.
constexpr int kTrackSlots = 256;
// Most track chunks besides the conductor track. The output header's track
// count is 16 bits, and widely used readers take it as signed: 32767 chunks
// in all is the most that every reader sees.
constexpr int32_t kMaxTracks = 32766;

// The settings of a track block. Its loop, port and play switch never
// reach the output; the loop is read from a track loop block and dropped.
struct TrackRecord {
    int16_t name1Size;   // track name length, 0..255
    int16_t name2Size;   // instrument name length, 0..255
    char name1[256];     // track name bytes, zero-terminated
    char name2[256];     // instrument name bytes, zero-terminated
    int16_t channel;     // 0..15, or 255 (above 15): events keep their own
    int16_t key;         // transposition in semitones, -128..127
    int16_t vel;         // velocity offset, -128..127
    int16_t port;        // not written
    int8_t playSwitch;   // not written
};

// The members of the file being converted.
struct FileState {
    float _tempoOffset = 1.0f;             // tempo ratio in force, k/64 for k 1..127
    int16_t _trkPatch[kTrackSlots] = {};   // patch per track; 0 is none
    int16_t _trkOffset[kTrackSlots] = {};  // time offset per track in ticks
    int16_t _ctn = 0;                      // track number of the last track block
    TrackRecord _trackInfo = {};           // settings of the last track block
    int16_t _trackNumber = 0;              // track number of the current event block
    int32_t _numberOfTrack = 0;            // track chunks after the conductor track
    bool _outOfMemory = false;             // an event buffer could not be allocated
    uint32_t _banksLost = 0;               // sysex banks that could not be allocated
};

struct ConversionState {
    FileState _file;
    BankStore _banks;  // filled by the settings pass, read by the track writer
    EventBuffer _events;
    // The window onto a work file that is read in pieces.
    std::vector<uint8_t> _wrkWindow;
    // When a listing asks: where each pass records its walk, by pass
    // (settings, tempo map, track); else null.
    WalkLog *_walkLogs = nullptr;
};

// The log of the pass numbered `index` (0: settings), or null.
inline WalkLog *WalkLogOf(ConversionState &cs, int index) {
    return cs._walkLogs ? &cs._walkLogs[index] : nullptr;
}

// Starts the members of a new file: every file converts as if it were the
// first.
void InitVar(ConversionState &cs);

void PassSyx(ConversionState &cs, WrkFile &file, MidOut &out);
void PassOne(ConversionState &cs, WrkFile &file, MidOut &out);
// `progress` is shown before each track chunk with the share of the file
// read so far.
void PassTwo(ConversionState &cs, WrkFile &file, MidOut &out, const ProgressMark &progress);
// The track pass's work on one event block: reads its `count` events at the
// read position into the event lists (ReserveEventRecords must have made
// room) and makes them ready for the track chunk writer. False when the
// file ends inside them: the whole events before the end are kept.
bool ConvertEvents(ConversionState &cs, WrkFile &file, uint32_t count);
