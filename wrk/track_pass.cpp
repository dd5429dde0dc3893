// The track pass: the third walk over the data blocks. A track block sets the
// track record; every event block becomes one track chunk.
#include <cstring>
#include <new>

#include "smf/track.h"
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

// The track's time offset, or 0 for a track number without a table entry.
int32_t TrackOffset(const FileState &f) {
    if (f._trackNumber < 0 || f._trackNumber >= kTrackSlots) return 0;
    return f._trkOffset[f._trackNumber];
}

void ShowProgress(const ProgressMark &progress, const WrkFile &file) {
    if (progress.show) progress.show(progress.context, FileOffset(file), file.size);
}

// The chunk of the current event block: the track record's names and
// channel, the patch of the block's track, and, withEvents, the block's
// records.
void WriteTrackChunk(ConversionState &cs, MidOut &out, bool withEvents) {
    const FileState &f = cs._file;
    const TrackRecord &t = f._trackInfo;
    const bool slot = f._trackNumber >= 0 && f._trackNumber < kTrackSlots;
    const EventBuffer &b = cs._events;
    const TrackChunk chunk{t.name1, t.name1Size, t.name2, t.name2Size,
                           slot ? f._trkPatch[f._trackNumber] : int16_t{0}, t.channel,
                           withEvents ? b._midEvent.data() : nullptr,
                           withEvents ? b._noteOff.data() : nullptr,
                           withEvents ? b._numEvent + b._numNoteOff : 0};
    WriteMidTrack(chunk, cs._banks, out);
}

// Converts one event block into a track chunk. Returns false when the pass
// must end: the block is cut short (the events before the cut still make
// their chunk), the output has no room for another chunk, or the event
// buffer cannot be had.
bool ConvertEventBlock(ConversionState &cs, WrkFile &file, const BlockHeader &block, MidOut &out,
                       const ProgressMark &progress) {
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
    cs._events._numEvent = 0;
    cs._events._numNoteOff = 0;
    if (head.count == 0) {
        ShowProgress(progress, file);
        WriteTrackChunk(cs, out, false);
        ++f._numberOfTrack;
        return true;
    }

    try {
        ReserveEventRecords(cs._events, head.count);
    } catch (const std::bad_alloc &) {
        f._outOfMemory = true;
        return false;
    }
    const bool whole = ConvertEvents(cs, file, head.count);
    if (!whole) BlockCutShort(file, block, "event");

    ShowProgress(progress, file);
    WriteTrackChunk(cs, out, true);
    ++f._numberOfTrack;
    return whole;
}

}  // namespace

bool ConvertEvents(ConversionState &cs, WrkFile &file, uint32_t count) {
    FileState &f = cs._file;
    EventBuffer &b = cs._events;
    EventTables tables;
    const TrackRecord &t = f._trackInfo;
    PrepareEventTables(tables, *b._keyMaps, t.channel, t.key, t.vel, f._ctn == f._trackNumber);
    UnpackState state;
    uint32_t left = count;
    bool first = true;
    while (left > 0) {
        const uint8_t *bytes = nullptr;
        const size_t n = ReadWorkEventBytes(file, left, bytes);
        if (n == 0) break;
        if (first) {
            // The block's first event settles a negative offset.
            WorkEvent w;
            GetEvent(bytes, w);
            PrepareBlockOffset(tables, TrackOffset(f), w.time);
            first = false;
        }
        UnpackEvents(bytes, n, tables, b._midEvent.data(), b._noteOff.data(), state);
        left -= static_cast<uint32_t>(n);
    }
    OrderEventBlock(b._midEvent.data(), b._noteOff.data(), state, b._sortScratch.data());
    b._numEvent = state.events;
    b._numNoteOff = state.noteOffs;
    return left == 0;
}

void PassTwo(ConversionState &cs, WrkFile &file, MidOut &out, const ProgressMark &progress) {
    WalkBlocks(file, WalkLogOf(cs, 2), [&](const BlockHeader &block) {
        switch (static_cast<BlockId>(block.id)) {
        case BlockId::Track:
            return SetTrack(cs._file, file, block);
        case BlockId::Events:
            return ConvertEventBlock(cs, file, block, out, progress);
        default:
            return PassOverBlock(file, block);
        }
    });
    TrimEventRecords(cs._events);
}
