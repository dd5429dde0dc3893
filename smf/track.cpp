// The track chunk writer: one event block of the work file becomes one
// "MTrk" chunk with the track's names, its program change, the events of the
// buffer as delta times with running status, the sysex banks that bank events
// call up, and the end of track.
#include "smf/smf.h"

namespace {

// The most that one event puts on the stage: a 4-byte delta time, a status
// and two data bytes.
constexpr size_t kMostEventBytes = 7;
static_assert(kStageSize >= kMostEventBytes, "the stage holds at least one event");
// Bit c set: a channel event of status class c has a second data byte.
constexpr unsigned kSecondData = 0xCF;

// The event section of a chunk on its way to the output. Every byte goes on
// the stage behind Room, the one check of the space left, so no kind of event
// can write past its end.
struct Stage {
    explicit Stage(MidOut &o) : out(o), used(0) {}
    MidOut &out;
    size_t used;
    uint8_t bytes[kStageSize];
};

void FlushStage(Stage &s) {
    PutBytes(s.out, s.bytes, s.used);
    s.used = 0;
}

// Where the next n bytes go (n at most kMostEventBytes); what is staged is
// handed to the output first when fewer than n bytes are left.
inline uint8_t *Room(Stage &s, size_t n) {
    if (kStageSize - s.used < n) FlushStage(s);
    return s.bytes + s.used;
}

// A delta time alone: a bank event's, before its messages.
inline void StageDelta(Stage &s, uint32_t delta) {
    uint8_t *p = Room(s, 4);
    s.used += EncodeVarLen(p, delta);
}

// A channel event: its delta time, its status unless running status
// carries it, and its data bytes. Program change and channel pressure
// (classes 4 and 5) carry one data byte; the byte after it is written but
// only counted for the other classes.
inline void StageChannelEvent(Stage &s, uint32_t delta, const mid_event &e, bool withStatus) {
    uint8_t *p = Room(s, kMostEventBytes);
    size_t n = EncodeVarLen(p, delta);
    p[n] = e.status;
    n += withStatus;
    p[n++] = e.data1;
    p[n] = e.data2;
    n += (kSecondData >> ((e.status & 0x70) >> 4)) & 1;
    s.used += n;
}

void ShowProgressMark(const MidOut &out) {
    if (out.progress.show) out.progress.show(out.progress.context);
}

void WriteName(MidOut &out, uint8_t type, const char *text, int16_t size) {
    if (size <= 0) return;
    const uint8_t head[3] = {0x00, 0xFF, type};
    PutBytes(out, head, 3);
    WriteVarLen(out, static_cast<uint32_t>(size));
    PutBytes(out, text, static_cast<size_t>(size));
}

// The track's patch as a program change at time 0. Only a track with a
// channel of its own (0..15) gets one; the program number loses bit 7 like
// every other data byte.
void WriteProgramChange(const FileState &f, MidOut &out) {
    int16_t patch = 0;
    if (f._trackNumber >= 0 && f._trackNumber < kTrackSlots) patch = f._trkPatch[f._trackNumber];
    if (patch == 0 || f._trackInfo.channel < 0 || f._trackInfo.channel > 15) return;
    PutByte(out, 0x00);
    PutByte(out, static_cast<uint8_t>(0xC0 + f._trackInfo.channel));
    PutByte(out, static_cast<uint8_t>(patch & 0x7F));
}

// The event buffer as delta times with running status.
void WriteEvents(ConversionState &cs, MidOut &out) {
    Stage stage(out);
    // Time of the last event written. A bank event that writes nothing leaves
    // it alone, so its delta time is carried into the next event's.
    uint32_t written = 0;
    uint8_t currentStatus = 0;  // running status; 0 is none
    const mid_event *events = cs._events._midEvent.data();
    const uint32_t count = cs._events._numEvent;
    for (uint32_t i = 0; i < count; ++i) {
        const mid_event e = events[i];
        if ((e.status & 0x70) == 0x70) {
            const uint8_t b = e.data1;
            NoteBankUse(cs, b);
            if (!BankHasMessage(cs, b)) continue;
            // The bank's messages go straight to the output, after what is
            // staged.
            StageDelta(stage, e.time - written);
            FlushStage(stage);
            written = e.time;
            WriteBank(cs, out, b, 0);
            // No running status survives a sysex event.
            currentStatus = 0;
            continue;
        }
        StageChannelEvent(stage, e.time - written, e, e.status != currentStatus);
        written = e.time;
        currentStatus = e.status;
    }
    FlushStage(stage);
}

}  // namespace

void WriteMidTrack(ConversionState &cs, MidOut &out, bool withEvents) {
    const FileState &f = cs._file;
    ShowProgressMark(out);
    BeginTrackChunk(out);
    WriteName(out, 0x03, f._trackInfo.name1, f._trackInfo.name1Size);
    WriteName(out, 0x04, f._trackInfo.name2, f._trackInfo.name2Size);
    if (withEvents) {
        WriteProgramChange(f, out);
        WriteEvents(cs, out);
    }
    WriteEOT(out);
}
