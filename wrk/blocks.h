// The data blocks of a work file: their framing, the walk over them, and one
// decoder per kind of block, which the passes and the listing share.
//
//   BlockId, kBlockKinds  the ids of the blocks and what each is
//   BlockHeader    the frame of one block
//   SeekFirstBlock, NextBlock, BlockFits, PassOverBlock, BlockCutShort
//                  the framing, and the damage it can meet
//   WalkBlocks     the walk of a pass from the first block to the end block
//   ReadSysexBank, ReadPair, ReadTrack, ReadEventsHead, ReadWorkEvent,
//   ReadTempoMapHead, ReadTempoEntry
//                  the decoders: each reads the fields of its block in file
//                  order and says how far they are whole
//
// After the 112-byte header record a work file is a stream of data blocks,
// each in the same frame:
//
//   offset  size  what
//   0       1     id (BlockId)
//   1       4     size: signed, the number of body bytes that follow
//   5       size  body
//
// The end block has no size. A pass reads the body of a block it handles
// field by field and takes the next block to begin after the last field; a
// block it does not handle is passed over by its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "events/event.h"
#include "wrk/stops.h"
#include "wrk/walk_log.h"
#include "wrk/wrkfile.h"

enum class BlockId : uint8_t {
    Track = 1,         // a track's names and settings
    Events = 2,        // a track's events
    SysexBank = 6,     // one sysex bank
    TrackOffset = 9,   // a track's time offset
    TrackLoop = 12,    // a loop setting, never written
    TrackPatch = 14,   // a track's patch
    TempoMap = 15,     // tempo changes
    End = 255,         // the end of the blocks
};

struct BlockKind {
    BlockId id;
    const char *name;  // as the listing names it
    unsigned pass;     // the pass that reads it by its fields (stops.h), or 0
};
// Every known kind of block.
extern const BlockKind kBlockKinds[8];
// The kind of an id; null for an unknown block.
const BlockKind *FindBlockKind(uint8_t id);
// The pass that reads a block of this id by its fields, or 0 for none.
unsigned Handler(uint8_t id);

struct BlockHeader {
    size_t start;  // file offset of the id byte
    uint8_t id;    // a BlockId, or an unknown id
    int32_t size;  // the size field
};

inline bool Is(const BlockHeader &b, BlockId id) { return b.id == static_cast<uint8_t>(id); }

// Puts the read position on the first data block.
void SeekFirstBlock(WrkFile &file);
// Reads the next block header and returns true, or returns false at the end
// block or when the file ends (noting the damage).
bool NextBlock(WrkFile &file, BlockHeader &block);
// Whether the block just read can be passed over by its size; notes the
// damage when its size is negative or runs past the end of the file.
bool BlockFits(WrkFile &file, const BlockHeader &block);
// Passes over the body of the block just read by its size; false (with the
// damage noted) when it does not fit.
bool PassOverBlock(WrkFile &file, const BlockHeader &block);
// Notes that the fields of the block run past the end of the file.
void BlockCutShort(WrkFile &file, const BlockHeader &block, const char *kind);

// The walk of a pass: `handle(block)` is called with the read position at
// the body of each block up to the end block, and returns false to end the
// walk. With a `log`, every block and the walk's end are recorded in it.
template <class Handle>
void WalkBlocks(WrkFile &file, WalkLog *log, Handle handle) {
    SeekFirstBlock(file);
    BlockHeader block{};
    while (NextBlock(file, block)) {
        const bool more = handle(block);
        if (log) log->visits.push_back(Visit{block.start, more ? FileOffset(file) : kStoppedHere});
        if (!more) {
            if (log) log->end = block.start;
            return;
        }
    }
    if (log) {
        log->end = block.start;
        log->endBlock = Is(block, BlockId::End) && !file.cut;
    }
}

// The decoders. Each reads at the read position and stops at the first
// field that the file does not hold whole; the fields before it are set.
// A cut field also marks the file as cut (file.cut).

// Sysex bank block (6): bank u8, data size u16, auto flag u8, name length
// u8, name, data. Returns the fields whole: 3 once bank, data size and auto
// flag are (they are read together), 4 with the name, kSysexBankFields with
// the data. A bank cut in its data keeps the bytes that are there. Throws
// std::bad_alloc when the data's buffer cannot be had.
struct SysexBankBlock {
    uint8_t bank;
    uint16_t dataSize;
    uint8_t autoFlag;
    std::string name;
    std::vector<uint8_t> data;
};
constexpr int kSysexBankFields = 5;
int ReadSysexBank(WrkFile &file, SysexBankBlock &b);

// Track offset (9): track s16, offset s16 (ticks). Track loop (12): unused
// s16, loop s16. Track patch (14): track s16, patch s16. Returns the words
// whole, 0 to 2.
struct PairBlock {
    int16_t first;
    int16_t second;
};
int ReadPair(WrkFile &file, PairBlock &b);

// Track block (1): track s16, name 1 length u8, name 1, name 2 length u8,
// name 2, channel u8, key s8, vel s8, port u8, play switch u8. Returns the
// fields whole in that order (a name with its length), 0 to kTrackFields.
struct TrackBlock {
    int16_t track;
    std::string name1;
    std::string name2;
    uint8_t channel;
    int8_t key;
    int8_t vel;
    uint8_t port;
    int8_t playSwitch;
};
constexpr int kTrackFields = 8;
int ReadTrack(WrkFile &file, TrackBlock &b);

// Event block (2): track s16, count u16 (false when they are not both
// whole), then count WRK events of 8 bytes (ReadWorkEvent: false when the
// file ends inside the event).
struct EventsHead {
    int16_t track;
    uint16_t count;
};
bool ReadEventsHead(WrkFile &file, EventsHead &h);
bool ReadWorkEvent(WrkFile &file, WorkEvent &w);
// The next WRK events of the block as their bytes, for the track pass: at
// most `count`, as many as are in memory at once; 0 (file.cut set) when the
// file ends before a whole one.
size_t ReadWorkEventBytes(WrkFile &file, size_t count, const uint8_t *&bytes);

// Tempo map block (15): count u16, then count entries of 18 bytes: time s32
// (ticks), 4 unused, tempo s16 (bpm x 100), 8 unused. Each is false when the
// file does not hold it whole.
struct TempoEntry {
    int32_t time;
    int16_t tempo;
};
bool ReadTempoMapHead(WrkFile &file, uint16_t &count);
bool ReadTempoEntry(WrkFile &file, TempoEntry &e);
// Microseconds per quarter note for a stored tempo (beats per minute x 100)
// with the tempo ratio `tempoOffset`, as the tempo map pass writes it.
int32_t MidiTempo(int16_t wrkTempo, float tempoOffset);
