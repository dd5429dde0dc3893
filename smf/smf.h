// Writing Standard MIDI Files.
//
//   MidOut           the output being written: a buffer in front of a sink
//   OpenMidOut       starts an output
//   PutByte/PutBytes append bytes
//   OutTell          the offset of the next byte
//   FlushMidOut      hands the buffered bytes to the sink
//   WriteWordAt/WriteLongAt  write a value over bytes written before (a
//                    chunk length that is known only at the end)
//   WriteWord, WriteLong, WriteVarLen, EncodeVarLen, WriteEOT
//                    the big-endian and variable-length encoders
//   BeginTrackChunk  "MTrk" with a zero length, whose offset it records
//   SyxHasMessage    whether a bank holds a message that it writes
//   SyxMendingOf, Mended, MendingText
//                    what writing a bank mends, and the words for it
//   WriteSyx         the sysex events of a bank's bytes
//   EncodeBank, BankHasMessage, NoteBankUse, WriteBank
//                    the same for a bank of the bank store, encoded once
//   RecordMerge      the records of a block's two lists in stable time order
//   WriteMidTrack    one track chunk from the track record and the event
//                    buffer
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state/io.h"
#include "state/state.h"

// Bytes collect in `buf` and go to `sink` when it fills; an output with no
// sink function keeps all of them in `buf`. `flushed` counts the bytes that
// have left the buffer, so flushed + buf.size() is the current offset.
struct MidOut {
    OutputSink sink;
    ProgressMark progress;
    std::vector<uint8_t> buf;
    uint64_t flushed;
    // The most bytes the output may take. Past it nothing more goes to the
    // sink and `tooLarge` is set: the output is to be refused.
    uint64_t limit;
    bool tooLarge;
    int error;  // code of the first failed write, 0 while all is well
    // Offset of each chunk's length field, conductor track first.
    std::vector<uint64_t> chunkStart;
};

// Starts an output into `sink` (a sink without a function: in memory only).
void OpenMidOut(MidOut &out, const OutputSink &sink, uint64_t limit,
                const ProgressMark &progress = ProgressMark{nullptr, nullptr});
// An output kept whole in out.buf, with no limit.
void OpenMemoryMidOut(MidOut &out);
void PutByte(MidOut &out, uint8_t b);
void PutBytes(MidOut &out, const void *p, size_t n);
inline uint64_t OutTell(const MidOut &out) { return out.flushed + out.buf.size(); }
// False (out.error set) when a write failed, now or before.
bool FlushMidOut(MidOut &out);
void WriteWordAt(MidOut &out, uint64_t offset, uint16_t v);
void WriteLongAt(MidOut &out, uint64_t offset, uint32_t v);

// Encoders: most significant byte first.
void WriteWord(MidOut &out, int16_t n);
void WriteLong(MidOut &out, int32_t n);
// Variable-length quantity; values above 0x0FFFFFFF are written as 0x0FFFFFFF.
void WriteVarLen(MidOut &out, uint32_t t);
// The same encoding into p, without a branch: all 4 bytes at p are written;
// returns how many of them the value takes.
size_t EncodeVarLen(uint8_t *p, uint32_t t);
void WriteEOT(MidOut &out);
void BeginTrackChunk(MidOut &out);

// System-exclusive banks (smf/syx.cpp gives the rules by which a bank's
// bytes become events of data bytes, and what is mended on the way).
// Whether the bank holds a message that it writes.
bool SyxHasMessage(const uint8_t *buf, uint32_t num);
// What writing the bank mends, and that as a phrase for a warning.
SyxMending SyxMendingOf(const uint8_t *buf, uint32_t num);
bool Mended(const SyxMending &m);
std::string MendingText(const SyxMending &m);
// Writes the bank's messages; sFlag 0: the caller has written the first
// message's delta time. A bank that would carry the output past its limit
// writes nothing and sets out.tooLarge.
void WriteSyx(MidOut &out, const uint8_t *buf, uint32_t num, int16_t sFlag);

// The banks of the bank store. EncodeBank turns the bytes just stored for
// bank b into its events, once (it may throw std::bad_alloc); WriteBank
// writes them as WriteSyx would. NoteBankUse, called wherever a bank goes to
// the output, adds the warning for a bank that needed mending to the file's
// _mended, once per bank and file.
void EncodeBank(ConversionState &cs, uint8_t b);
bool BankHasMessage(const ConversionState &cs, uint8_t b);
void NoteBankUse(ConversionState &cs, uint8_t b);
void WriteBank(const ConversionState &cs, MidOut &out, uint8_t b, int16_t sFlag);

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

// A track's events are encoded into a stage of kStageSize bytes on the
// stack and handed to the output a stage at a time. Builds with
// VOK_SMALL_BUFFERS (the fuzz target's) make it small, so that short inputs
// reach its edge.
#ifdef VOK_SMALL_BUFFERS
constexpr size_t kStageSize = 37;
#else
constexpr size_t kStageSize = 16 * 1024;
#endif
// What WriteMidTrack writes after the names.
constexpr bool kNoEvents = false;    // only the end of track
constexpr bool kWithEvents = true;   // the program change and the event buffer
// One track chunk from the track record and, withEvents, the event buffer,
// which OrderEventBlock has made ready for a RecordMerge.
void WriteMidTrack(ConversionState &cs, MidOut &out, bool withEvents);
