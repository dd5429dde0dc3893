// The conversion state: one record, passed by reference to every operation
// that reads or writes it; one conversion at a time.
//
//   ConversionState  the record: the members of the file being converted
//                    in `_file`, and beside them the buffers that live
//                    from file to file (bank store, event buffer, window)
//   FileState        the members of one file; a file starts with a fresh
//                    one (InitVar)
//   EventBuffer      the records of one event block: filled and ordered by
//                    events/, written by smf/
//   InitVar          starts the members of a new file
//   EmptyBankStore   releases every bank buffer and leaves all banks empty
#pragma once

#include <cstddef>
#include <cstdint>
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

// One output event: absolute time in ticks, status and two data bytes.
// A status from F0 to FF stands for the sysex bank numbered data1.
struct mid_event {
    uint32_t time;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// The settings of the last track block read.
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

// The event buffer: the records of the current event block. The storage
// grows to the largest block and is used again by the blocks after it.
struct EventBuffer {
    std::vector<mid_event> _midEvent;  // the records
    uint32_t _numEvent = 0;            // records stored so far
    // The ordering's bookkeeping (events/order.cpp says how it works).
    std::vector<mid_event> _orderScratch;  // pending records; the sort's second buffer
    mid_event _tempMidEvent{};             // the record stored last
    bool _orderDeferred = false;           // the buffer is sorted once at block end
    uint32_t _orderDone = 0;               // leading records already in final order
    uint32_t _pendingHead = 0;             // pending records: _orderScratch[head..end)
    uint32_t _pendingEnd = 0;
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

    EventBuffer _events;
    // The window onto a work file that is read in pieces.
    std::vector<uint8_t> _wrkWindow;
};

// Starts the members of a new file: every file converts as if it were the
// first.
void InitVar(ConversionState &cs);
// Releases every bank buffer and leaves all banks empty.
void EmptyBankStore(ConversionState &cs);
