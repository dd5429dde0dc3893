// The conversion state: one record, passed by reference to every operation
// that reads or writes it; one conversion at a time.
//
//   ConversionState  the record: the members of the file being converted
//                    in `_file`, and beside them the buffers that live
//                    from file to file (bank store, event buffer, window)
//   FileState        the members of one file; a file starts with a fresh
//                    one (InitVar)
//   EventRecord      one output event in 64 bits, and its fields
//   EventBuffer      the records of one event block: filled and ordered by
//                    events/, written by smf/
//   InitVar          starts the members of a new file
//   EmptyBankStore   releases every bank buffer and leaves all banks empty
//   ListBank         notes a bank being stored, for EmptyBankStore
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Banks a sysex bank block or a bank event can name (the number is one byte).
constexpr int kBankCount = 256;
// Entries of the per-track tables, indexed by work-file track number.
constexpr int kTrackSlots = 256;
// Most track chunks besides the conductor track. The output header's track
// count is 16 bits, and widely used readers take it as signed: 32767 chunks
// in all is the most that every reader sees.
constexpr int32_t kMaxTracks = 32766;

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

struct TrackRecord {
    int16_t name1Size;   // track name length, 0..255
    int16_t name2Size;   // instrument name length, 0..255
    char name1[256];     // track name bytes, zero-terminated
    char name2[256];     // instrument name bytes, zero-terminated
    int16_t channel;     // 0..15, or 255 (above 15): events keep their own
    int16_t key;         // transposition in semitones, -128..127
    int16_t vel;         // velocity offset, -128..127
    int16_t port;        // not written
    int16_t loop;        // from the track loop block; not written
    int8_t playSwitch;   // not written
};

// One sysex bank; its bytes live in the matching _sysExData entry.
struct BankRecord {
    uint8_t bankNumber;
    uint16_t dataSize;  // number of bank bytes; 0 with no data means empty
    uint8_t autoFlag;   // 1: sent into the conductor track at time 0
};

// What the sysex encoder mended in a bank so that every event it writes
// carries data bytes only (smf/syx.cpp).
struct SyxMending {
    uint32_t highBytes;  // bytes above 7F inside a message: written without bit 7
    uint32_t strayF7;    // F7 bytes that end no message: left out
    uint32_t withoutF0;  // runs of bytes that end in an F7 but have no F0: left out
};

// Records of an event block. The buffer grows and is never cleared, so that
// only the pages written to are resident.
struct RecordBuffer {
    std::unique_ptr<EventRecord[]> records;
    size_t size = 0;
    EventRecord *data() const { return records.get(); }
    // Makes room for n records, keeping none of those held; throws
    // std::bad_alloc.
    void Reserve(size_t n) {
        if (n <= size) return;
        records.reset();
        size = 0;
        records.reset(new EventRecord[n]);
        size = n;
    }
    void Release() {
        records.reset();
        size = 0;
    }
};

// The tables of the event unpacking, each made once per run when a block
// first needs it: the transposition and velocity maps of a track's own
// event blocks, for each transposition and velocity offset that a track asks
// for, the status entries for each channel, and the block of maps that a
// block's events read their data bytes through.
struct KeyMaps {
    bool keyMade[256] = {}, velMade[256] = {};  // by the value + 128
    uint8_t key[256][256];                      // note-on key -> transposed key
    uint8_t vel[256][256];                      // note-on velocity -> 127 - velocity with the offset
    // The status entries of the event unpacking, by channel (16: each
    // event keeps its own) and whether the block is its track's own.
    bool statusMade[17][2] = {};
    uint32_t status[17][2][256];
    // The maps of the data bytes of a block by kind (channel event, note-on
    // of the track's own block, bank event): data1's, then data2's. The
    // note-on's are set for each block of a track's own events.
    bool blockMade = false;
    uint8_t block[3][512];
};

// The records of the current event block, in two lists (events/events.h
// says how they are filled and ordered): the storage grows to the largest
// block and is used again by the blocks after it.
struct EventBuffer {
    RecordBuffer _midEvent;       // the event list
    uint32_t _numEvent = 0;       // records in it
    RecordBuffer _noteOff;        // note-offs later than their note-ons
    uint32_t _numNoteOff = 0;     // records in it
    RecordBuffer _sortScratch;    // the second buffer of the sorts
    std::unique_ptr<KeyMaps> _keyMaps;  // the unpacking's tables made so far
};

// The members of the file being converted.
struct FileState {
    float _tempoOffset = 1.0f;             // tempo ratio in force, k/64 for k 1..127
    int16_t _trkPatch[kTrackSlots] = {};   // patch per track; 0 is none
    int16_t _trkOffset[kTrackSlots] = {};  // time offset per track in ticks
    int16_t _ctn = 0;                      // track number of the last track block
    TrackRecord _trackInfo = {};           // settings of the last track block
    int16_t _trackNumber = 0;              // track number of the current event block
    int32_t _offset = 0;                   // prepared magnitude of a negative offset
    int16_t _offsetFlag = 0;               // 1 once _offset is prepared for the block
    int32_t _numberOfTrack = 0;            // track chunks after the conductor track
    bool _outOfMemory = false;             // an event buffer could not be allocated
    bool _bankLost = false;                // a sysex bank could not be allocated
    std::vector<std::string> _mended;      // one warning per mended bank written
    std::vector<std::string> _warnings;    // messages for the user, in the order met
};

struct ConversionState {
    FileState _file;

    // Bank store, filled by the settings pass, read by the track writer.
    BankRecord _systemExclusive[kBankCount] = {};
    std::vector<uint8_t> _sysExData[kBankCount];
    // Each bank's sysex events, encoded once when it is stored, what that
    // mended, and whether the warning for it has been given in this file.
    std::vector<uint8_t> _sysExEvents[kBankCount];
    SyxMending _bankMending[kBankCount] = {};
    bool _bankNoted[kBankCount] = {};
    uint8_t _storedBanks[kBankCount] = {};  // the numbers of the banks stored, once each
    int _numStoredBanks = 0;                // so that emptying the store visits only them
    bool _bankListed[kBankCount] = {};      // whether a number is in _storedBanks

    EventBuffer _events;
    // The window onto a work file that is read in pieces.
    std::vector<uint8_t> _wrkWindow;
};

// Starts the members of a new file: every file converts as if it were the
// first.
void InitVar(ConversionState &cs);
// Releases every bank buffer and leaves all banks empty.
void EmptyBankStore(ConversionState &cs);
// Notes that bank b is being stored, so that EmptyBankStore empties it.
void ListBank(ConversionState &cs, uint8_t b);
