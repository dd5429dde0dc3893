// Writing Standard MIDI Files: the output stream, the big-endian and
// variable-length encoders, system-exclusive banks and track chunks.
#pragma once

#include "driver/state.h"

// Output stream. OpenMidOut starts an output on fd (-1: in memory only).
void OpenMidOut(MidOut &file, int fd);
void PutByte(MidOut &file, uint8_t b);
void PutBytes(MidOut &file, const void *p, size_t n);
uint64_t OutTell(const MidOut &file);
// Hands the buffered bytes to the file; false (and file.error set) on failure.
bool FlushMidOut(MidOut &file);
// Write a big-endian value over bytes written before, at `offset`.
void PatchWord(MidOut &file, uint64_t offset, uint16_t v);
void PatchLong(MidOut &file, uint64_t offset, uint32_t v);

// Encoders: most significant byte first.
void WriteWord(MidOut &file, int16_t n);
void WriteLong(MidOut &file, int32_t n);
// Variable-length quantity; values above 0x0FFFFFFF are written as 0x0FFFFFFF.
void WriteVarLen(MidOut &file, uint32_t t);
// The same encoding into p, without a branch: all 4 bytes at p are written;
// returns how many of them the value takes.
size_t EncodeVarLen(uint8_t *p, uint32_t t);
void WriteEOT(MidOut &file);
// Starts a chunk "MTrk" with a zero length and records where its length goes.
void BeginTrackChunk(MidOut &file);

// System-exclusive banks (smf/syx.cpp gives the rules by which a bank's
// bytes become events of data bytes, and what is mended on the way).
// Whether the bank holds a message that it writes.
bool SyxHasMessage(const uint8_t *buf, uint32_t num);
// What writing the bank mends, and that as a phrase for a warning.
SyxMending SyxMendingOf(const uint8_t *buf, uint32_t num);
bool Mended(const SyxMending &m);
std::string MendingText(const SyxMending &m);
// Writes the bank's messages; sFlag 0: the caller has written the first
// message's delta time. A bank that would carry the output past 4 GiB
// writes nothing and sets cs._outputTooLarge.
void WriteSyx(MidOut &file, const uint8_t *buf, uint32_t num, int16_t sFlag);
// The banks of the bank store. EncodeBank turns the bytes just stored for
// bank b into its events, once (it may throw std::bad_alloc); WriteBank
// writes them as WriteSyx would. NoteBankUse, called wherever a bank goes to
// the output, adds the warning for a bank that needed mending to
// cs._mended, once per bank and file.
void EncodeBank(uint8_t b);
bool BankHasMessage(uint8_t b);
void NoteBankUse(uint8_t b);
void WriteBank(MidOut &file, uint8_t b, int16_t sFlag);

// The records of a block's two lists (event list and note-off list) in
// stable time order, one at a time, without a branch: the smaller record
// first, which at equal times is the one stored first. Both lists end with
// kEndOfList; take no more records than the two hold.
struct RecordMerge {
    const EventRecord *event;
    const EventRecord *noteOff;
    EventRecord Next() {
        const EventRecord e = *event, n = *noteOff;
        const bool takeNoteOff = n < e;
        noteOff += takeNoteOff;
        event += !takeNoteOff;
        return takeNoteOff ? n : e;
    }
};

// One track chunk from _trackInfo and the block's records (n = 0: no
// events), which OrderEventBlock has made ready for a RecordMerge. Its
// events are encoded into a stage of kStageSize bytes on the stack and
// handed to the output a stage at a time. Builds with VOK_SMALL_BUFFERS
// (the fuzz target's) make it small, so that short inputs reach its edge.
#ifdef VOK_SMALL_BUFFERS
constexpr size_t kStageSize = 37;
#else
constexpr size_t kStageSize = 16 * 1024;
#endif
void WriteMidTrack(int16_t n);
