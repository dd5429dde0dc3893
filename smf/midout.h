// The output stream of a Standard MIDI File and its encoders; every number
// wider than a byte leaves the program through here, most significant byte
// first.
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vok/core.h"

// Bytes collect in `buf` and go to `sink` when it fills; an output with no
// sink function keeps all of them in `buf`. `flushed` counts the bytes that
// have left the buffer, so flushed + buf.size() is the current offset.
struct MidOut {
    OutputSink sink;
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
void OpenMidOut(MidOut &out, const OutputSink &sink, uint64_t limit);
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
