// The track chunk writer: one event block of the work file becomes one
// "MTrk" chunk with the track's names, its program change, the events of the
// buffer as delta times with running status, the sysex banks that bank events
// call up, and the end of track.
#include "smf/smf.h"

#include <array>
#include <cstdio>
#include <unistd.h>

namespace {

// Bytes of events staged before they go to the output, and the most that
// one event takes: a 4-byte delta time, a status and two data bytes.
constexpr size_t kStageSize = 16 * 1024;
constexpr size_t kMostEventBytes = 7;
// The data bytes of a channel event by its status: program change and
// channel pressure (C0..DF) carry one, every other channel event two.
constexpr std::array<uint8_t, 256> MakeDataBytes() {
    std::array<uint8_t, 256> n{};
    for (int s = 0; s < 256; ++s) n[s] = s >= 0xC0 && s <= 0xDF ? 1 : 2;
    return n;
}
constexpr std::array<uint8_t, 256> kDataBytes = MakeDataBytes();

// One WHITE CIRCLE per track chunk on the terminal, never in the output or
// on standard output. Standard output goes first so that the marks follow
// the "Writing" line on the screen.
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
    // Every record is staged after one room check, for the most it takes.
    uint8_t stage[kStageSize];
    size_t used = 0;
    // Time of the last event written. A bank event that writes nothing leaves
    // it alone, so its delta time is carried into the next event's.
    uint32_t written = 0;
    uint32_t running = 0;  // cs._currentStatus, kept here while the loop runs
    RecordMerge merge{cs._midEvent.data(), cs._noteOff.data()};
    const uint32_t count = cs._numEvent + cs._numNoteOff;
    for (uint32_t i = 0; i < count; ++i) {
        const EventRecord r = merge.Next();
        const uint32_t time = RecordTime(r);
        const uint32_t status = RecordStatus(r);
        if (used > kStageSize - kMostEventBytes) {
            PutBytes(file, stage, used);
            used = 0;
        }
        if (status >= 0xF0) {
            const uint8_t bank = RecordData1(r);
            if (!BankHasMessage(bank)) continue;
            used += EncodeVarLen(stage + used, time - written);
            PutBytes(file, stage, used);
            used = 0;
            written = time;
            WriteBank(file, bank, 0);
            // No running status survives a sysex event.
            running = 0;
            continue;
        }
        // Most delta times take one byte.
        const uint32_t delta = time - written;
        if (delta < 0x80)
            stage[used++] = static_cast<uint8_t>(delta);
        else
            used += EncodeVarLen(stage + used, delta);
        written = time;
        // The status byte is stored always and counted only when it differs
        // from the running status.
        stage[used] = static_cast<uint8_t>(status);
        used += status != running;
        running = status;
        // Both data bytes are stored; a second one is counted only where
        // the status has one.
        stage[used] = RecordData1(r);
        stage[used + 1] = RecordData2(r);
        used += kDataBytes[status];
    }
    cs._currentStatus = static_cast<uint8_t>(running);
    PutBytes(file, stage, used);
    WriteEOT(file);
    cs._offsetFlag = 0;
}
