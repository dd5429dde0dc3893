// The track chunk writer: one event block of the work file becomes one
// "MTrk" chunk with the track's names, its program change, the events of the
// buffer as delta times with running status, the sysex banks that bank events
// call up, and the end of track.
#include "smf/smf.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Bytes of events staged before they go to the output, and the most that
// one event takes: a 4-byte delta time, a status and two data bytes.
constexpr size_t kStageSize = 16 * 1024;
constexpr size_t kMostEventBytes = 7;
// Bit c set: a channel event of status class c has a second data byte.
constexpr unsigned kSecondData = 0xCF;

// One WHITE CIRCLE per track chunk on the console (standard output, when a
// person watches it on a terminal), never in the output file. Standard
// output goes first so that the marks follow the "Writing" line.
void ShowProgressMark() {
    if (cs._console < 0) return;
    std::fflush(stdout);
    static const char mark[] = "\xE2\x97\x8B";
    ssize_t ignored = write(cs._console, mark, sizeof mark - 1);
    (void)ignored;
}

void WriteName(MidOut &file, uint8_t type, const char *text, int16_t size) {
    if (size <= 0) return;
    const uint8_t head[3] = {0x00, 0xFF, type};
    PutBytes(file, head, 3);
    WriteVarLen(file, static_cast<uint32_t>(size));
    PutBytes(file, text, static_cast<size_t>(size));
}

// The track's patch as a program change at time 0. Only a track with a
// channel of its own (0..15) gets one; the program number loses bit 7 like
// every other data byte.
void WriteProgramChange(MidOut &file) {
    int16_t patch = 0;
    if (cs._trackNumber >= 0 && cs._trackNumber < kTrackSlots) patch = cs._trkPatch[cs._trackNumber];
    if (patch == 0 || cs._trackInfo.channel < 0 || cs._trackInfo.channel > 15) return;
    PutByte(file, 0x00);
    PutByte(file, static_cast<uint8_t>(0xC0 + cs._trackInfo.channel));
    PutByte(file, static_cast<uint8_t>(patch & 0x7F));
}

}  // namespace

void WriteMidTrack(int16_t n) {
    MidOut &file = *cs._midFile;
    ShowProgressMark();
    BeginTrackChunk(file);
    WriteName(file, 0x03, cs._trackInfo.name1, cs._trackInfo.name1Size);
    WriteName(file, 0x04, cs._trackInfo.name2, cs._trackInfo.name2Size);
    if (n == 0) {
        WriteEOT(file);
        return;
    }

    cs._currentStatus = 0;
    WriteProgramChange(file);

    // Events are encoded into `stage` and handed to the output a stage at a
    // time; a bank event's messages go straight out after what is staged.
    uint8_t stage[kStageSize];
    size_t used = 0;
    // Time of the last event written. A bank event that writes nothing leaves
    // it alone, so its delta time is carried into the next event's.
    uint32_t written = 0;
    uint8_t running = 0;  // cs._currentStatus, kept here while the loop runs
    const mid_event *events = cs._midEvent.data();
    const uint32_t count = cs._numEvent;
    for (uint32_t i = 0; i < count; ++i) {
        const mid_event e = events[i];
        int statusClass = (e.status & 0x70) >> 4;
        if (statusClass == 7) {
            const BankRecord &bank = cs._systemExclusive[e.data1];
            const std::vector<uint8_t> &data = cs._sysExData[e.data1];
            uint32_t size = data.empty() ? 0 : bank.dataSize;
            if (!SyxHasMessage(data.data(), size)) continue;
            used += EncodeVarLen(stage + used, e.time - written);
            PutBytes(file, stage, used);
            used = 0;
            written = e.time;
            WriteSyx(file, data.data(), size, 0);
            // No running status survives a sysex event.
            running = 0;
            continue;
        }
        if (used > kStageSize - kMostEventBytes) {
            PutBytes(file, stage, used);
            used = 0;
        }
        used += EncodeVarLen(stage + used, e.time - written);
        written = e.time;
        if (e.status != running) {
            stage[used++] = e.status;
            running = e.status;
        }
        stage[used++] = e.data1;
        // Program change and channel pressure (classes 4 and 5) carry one
        // data byte; the byte after is written but only counted for the rest.
        stage[used] = e.data2;
        used += (kSecondData >> statusClass) & 1;
    }
    cs._currentStatus = running;
    PutBytes(file, stage, used);
    WriteEOT(file);
    cs._offsetFlag = 0;
}
