// The track chunk writer: one event block of the work file becomes one
// "MTrk" chunk with the track's names, its program change, the events of the
// buffer as delta times with running status, the sysex banks that bank events
// call up, and the end of track.
#include "smf/smf.h"

namespace {

// Bytes of events staged before they go to the output, and the most that
// one event takes: a 4-byte delta time, a status and two data bytes.
constexpr size_t kStageSize = 16 * 1024;
constexpr size_t kMostEventBytes = 7;
// Bit c set: a channel event of status class c has a second data byte.
constexpr unsigned kSecondData = 0xCF;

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
void WriteEvents(const ConversionState &cs, MidOut &out) {
    // Events are encoded into `stage` and handed to the output a stage at a
    // time; a bank event's messages go straight out after what is staged.
    uint8_t stage[kStageSize];
    size_t used = 0;
    // Time of the last event written. A bank event that writes nothing leaves
    // it alone, so its delta time is carried into the next event's.
    uint32_t written = 0;
    uint8_t currentStatus = 0;  // running status; 0 is none
    const mid_event *events = cs._events._midEvent.data();
    const uint32_t count = cs._events._numEvent;
    for (uint32_t i = 0; i < count; ++i) {
        const mid_event e = events[i];
        int statusClass = (e.status & 0x70) >> 4;
        if (statusClass == 7) {
            const BankRecord &bank = cs._systemExclusive[e.data1];
            const std::vector<uint8_t> &data = cs._sysExData[e.data1];
            uint32_t size = data.empty() ? 0 : bank.dataSize;
            if (!SyxHasMessage(data.data(), size)) continue;
            used += EncodeVarLen(stage + used, e.time - written);
            PutBytes(out, stage, used);
            used = 0;
            written = e.time;
            WriteSyx(out, data.data(), size, 0);
            // No running status survives a sysex event.
            currentStatus = 0;
            continue;
        }
        if (used > kStageSize - kMostEventBytes) {
            PutBytes(out, stage, used);
            used = 0;
        }
        used += EncodeVarLen(stage + used, e.time - written);
        written = e.time;
        if (e.status != currentStatus) {
            stage[used++] = e.status;
            currentStatus = e.status;
        }
        stage[used++] = e.data1;
        // Program change and channel pressure (classes 4 and 5) carry one
        // data byte; the byte after is written but only counted for the rest.
        stage[used] = e.data2;
        used += (kSecondData >> statusClass) & 1;
    }
    PutBytes(out, stage, used);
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
