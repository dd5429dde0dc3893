// The track pass: the third walk over the data blocks. A track block sets the
// track record; every event block becomes one track chunk.
#include <cstring>
#include <new>

#include "events/events.h"
#include "wrk/blocks.h"
#include "wrk/passes.h"

namespace {

void SetName(const std::string &name, int16_t &size, char *text) {
    size = static_cast<int16_t>(name.size());
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
}

bool SetTrack(FileState &f, WrkFile &file, const BlockHeader &block) {
    TrackBlock b{};
    if (ReadTrack(file, b) < kTrackFields) {
        BlockCutShort(file, block, "track");
        return false;
    }
    TrackRecord &t = f._trackInfo;
    f._ctn = b.track;
    SetName(b.name1, t.name1Size, t.name1);
    SetName(b.name2, t.name2Size, t.name2);
    t.channel = b.channel;
    t.key = b.key;
    t.vel = b.vel;
    t.port = b.port;
    t.playSwitch = b.playSwitch;
    return true;
}

// Converts one event block into a track chunk. Returns false when the pass
// must end: the block is cut short (the events before the cut still make
// their chunk), the output has no room for another chunk, or the event
// buffer cannot be had.
bool ConvertEventBlock(ConversionState &cs, WrkFile &file, const BlockHeader &block, MidOut &out) {
    FileState &f = cs._file;
    if (f._numberOfTrack >= kMaxTracks) {
        NoteDamage(file, block.start, "more than " + std::to_string(kMaxTracks) + " tracks");
        return false;
    }
    EventsHead head;
    if (!ReadEventsHead(file, head)) {
        BlockCutShort(file, block, "event");
        return false;
    }
    f._trackNumber = head.track;
    f._offsetFlag = 0;  // a negative offset is prepared anew for each block
    StartEventOrder(cs._events, head.count);
    if (head.count == 0) {
        WriteMidTrack(cs, out, kNoEvents);
        ++f._numberOfTrack;
        return true;
    }

    try {
        ReserveEventRecords(cs._events, 2 * static_cast<size_t>(head.count));
    } catch (const std::bad_alloc &) {
        f._outOfMemory = true;
        return false;
    }
    bool whole = true;
    WorkEvent w;
    for (uint32_t i = 0; i < head.count && whole; ++i) {
        whole = ReadWorkEvent(file, w);
        if (whole) ConvertOneEvent(cs, w);
    }
    if (!whole) BlockCutShort(file, block, "event");
    FinishEventOrder(cs._events);

    WriteMidTrack(cs, out, kWithEvents);
    ++f._numberOfTrack;
    return whole;
}

}  // namespace

void PassTwo(ConversionState &cs, WrkFile &file, MidOut &out) {
    WalkBlocks(file, [&](const BlockHeader &block) {
        switch (static_cast<BlockId>(block.id)) {
        case BlockId::Track:
            return SetTrack(cs._file, file, block);
        case BlockId::Events:
            return ConvertEventBlock(cs, file, block, out);
        default:
            return PassOverBlock(file, block);
        }
    });
    TrimEventRecords(cs._events);
}
