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
    cs._orderDeferred = false;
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
        ReserveEventRecords(2 * static_cast<size_t>(cs._numberOfEvent));
    } catch (const std::bad_alloc &) {
        cs._outOfMemory = true;
        return false;
    }
    bool whole = true;
    for (uint32_t i = 0; i < cs._numberOfEvent && whole; ++i) whole = ConvertOneEvent();
    if (!whole) BlockCutShort("event");
    FinishEventOrder();

    WriteMidTrack(1);
    ++cs._numberOfTrack;
    return whole;
}

}  // namespace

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
