// The output event record: what the event conversion makes of each WRK
// event and the track chunk writer writes, in 64 bits.
//
//   EventRecord    the record, and its fields
//   MakeRecord     a record from its fields
//   kEndOfList     greater than every record: the end of a list
#pragma once

#include <cstdint>

// One output event in 64 bits, laid out so that comparing two records
// compares what the ordering needs, time first, and so that the low bytes
// are the event's MIDI bytes as they go out:
//
//   bits 63..39  time in ticks (below 2^25: 24-bit times plus a 16-bit
//                duration and a 15-bit offset)
//   bits 38..23  the number of the WRK event it came from in its block
//   bits 22..16  127 minus data2, so that a note-on comes before its own
//                note-off (velocity 0) at the same time
//   bit  15      set for a note-off (a bank event's: bit 7 of its bank)
//   bits 14..8   data1
//   bits  7..0   status
//
// A status from F0 to FF stands for the sysex bank numbered by bits 15..8.
// Two records of one time and WRK event are a note and its note-off, which
// follows it: its data2 is 0, and its bit 15 is set where the note's
// velocity is 0 too, so that no two records of a block are ever equal.
using EventRecord = uint64_t;

constexpr int kTimeShift = 39;
constexpr int kIndexShift = 23;
constexpr int kData2Shift = 16;
constexpr EventRecord kNoteOffRecord = EventRecord{1} << 15;
// Greater than every record, so it ends a list.
constexpr EventRecord kEndOfList = ~EventRecord{0};

inline uint32_t RecordTime(EventRecord r) { return static_cast<uint32_t>(r >> kTimeShift); }
inline uint8_t RecordStatus(EventRecord r) { return static_cast<uint8_t>(r); }
inline uint8_t RecordData1(EventRecord r) { return static_cast<uint8_t>((r >> 8) & 0x7F); }
inline uint8_t RecordData2(EventRecord r) {
    return static_cast<uint8_t>(0x7F - ((r >> kData2Shift) & 0x7F));
}
inline uint8_t RecordBank(EventRecord r) { return static_cast<uint8_t>(r >> 8); }
// The status and data bytes of a channel event record as they go out, the
// status lowest: a little-endian word of three bytes.
inline uint32_t RecordBytes(EventRecord r) {
    return (static_cast<uint32_t>(r) ^ (0x7Fu << kData2Shift)) & 0x7F7FFFu;
}
// A record of the event numbered `index`: a channel event (status 80..EF,
// data bytes below 80) or, status F0..FF, the bank event of bank data1.
inline EventRecord MakeRecord(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2,
                              uint32_t index = 0) {
    const bool bank = status >= 0xF0;
    return (EventRecord{time} << kTimeShift) | (EventRecord{index} << kIndexShift) |
           (EventRecord{0x7Fu - (data2 & 0x7Fu)} << kData2Shift) |
           (uint32_t{bank ? data1 : data1 & 0x7Fu} << 8) | status;
}

