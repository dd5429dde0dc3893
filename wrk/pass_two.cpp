// The track pass: the third walk over the data blocks. A track block sets the
// track record; every event block becomes one track chunk.
//
//   track (1):   track s16, name 1 length u8, name 1, name 2 length u8,
//                name 2, channel u8, key s8, vel s8, port u8, play switch u8
//   events (2):  track s16, count u16, then count events of 8 bytes
#include "wrk/wrk.h"

#include <cstdio>
#include <new>

#include "events/events.h"
#include "smf/smf.h"

namespace {

// Reads a name of `size` bytes into `text`, zero-terminated.
void ReadName(WrkFile &file, int16_t size, char *text) {
    if (size == 0) return;
    GetBytes(file, reinterpret_cast<uint8_t *>(text), static_cast<size_t>(size));
    if (!file.cut) text[size] = '\0';
}

bool ReadTrack(WrkFile &file) {
    TrackRecord &t = cs._trackInfo;
    cs._ctn = GetWord(file);
    t.name1Size = GetByte(file);
    ReadName(file, t.name1Size, t.name1);
    t.name2Size = GetByte(file);
    ReadName(file, t.name2Size, t.name2);
    t.channel = GetByte(file);
    t.key = static_cast<int8_t>(GetByte(file));
    t.vel = static_cast<int8_t>(GetByte(file));
    t.port = GetByte(file);
    t.playSwitch = static_cast<int8_t>(GetByte(file));
    if (!file.cut) return true;
    BlockCutShort("track");
    return false;
}

// The track's time offset, or 0 for a track number without a table entry.
int32_t TrackOffset() {
    if (cs._trackNumber < 0 || cs._trackNumber >= kTrackSlots) return 0;
    return cs._trkOffset[cs._trackNumber];
}

// Converts one event block into a track chunk. Returns false when the pass
// must end: the block is cut short (the events before the cut still make
// their chunk), the output has no room for another chunk, or the event
// buffer cannot be had.
bool ReadEvents(WrkFile &file) {
    if (cs._numberOfTrack >= kMaxTracks) {
        NoteDamage(cs._blockStart, "more than " + std::to_string(kMaxTracks) + " tracks");
        return false;
    }
    cs._numEvent = 0;
    cs._numNoteOff = 0;
    cs._trackNumber = GetWord(file);
    cs._numberOfEvent = static_cast<uint16_t>(GetWord(file));
    if (file.cut) {
        BlockCutShort("event");
        return false;
    }
    if (cs._numberOfEvent == 0) {
        WriteMidTrack(0);
        ++cs._numberOfTrack;
        return true;
    }

    try {
        ReserveEventRecords(cs._numberOfEvent);
    } catch (const std::bad_alloc &) {
        cs._outOfMemory = true;
        return false;
    }
    const bool whole = ConvertEventBlock(file, cs._numberOfEvent);
    if (!whole) BlockCutShort("event");

    WriteMidTrack(1);
    ++cs._numberOfTrack;
    return whole;
}

}  // namespace

bool ConvertEventBlock(WrkFile &file, uint32_t count) {
    constexpr size_t kWrkEventSize = 8;
    EventTables tables;
    const TrackRecord &t = cs._trackInfo;
    PrepareEventTables(tables, cs._keyMaps, t.channel, t.key, t.vel, cs._ctn == cs._trackNumber);
    UnpackState state;
    uint32_t left = count;
    bool first = true;
    while (left > 0) {
        const uint8_t *bytes = nullptr;
        const size_t n = GetRecords(file, left, kWrkEventSize, bytes);
        if (n == 0) break;
        if (first) {
            // The block's first event settles a negative offset.
            bool prepared = false;
            PrepareBlockOffset(tables, TrackOffset(), Le32(bytes) & 0xFFFFFF, cs._offset, prepared);
            if (prepared) cs._offsetFlag = 1;
            first = false;
        }
        UnpackEvents(bytes, n, tables, cs._midEvent.data(), cs._noteOff.data(), state);
        left -= static_cast<uint32_t>(n);
    }
    OrderEventBlock(cs._midEvent.data(), cs._noteOff.data(), state, cs._sortScratch.data());
    cs._numEvent = state.events;
    cs._numNoteOff = state.noteOffs;
    return left == 0;
}

void PassTwo() {
    WrkFile &file = cs._wrkFile;
    SeekFirstBlock();
    while (NextBlock()) {
        bool more = true;
        switch (cs._dataBlockID) {
        case 1:
            more = ReadTrack(file);
            break;
        case 2:
            more = ReadEvents(file);
            break;
        default:
            more = PassOverBlock();
            break;
        }
        if (!more) break;
    }
    TrimEventRecords();
}
