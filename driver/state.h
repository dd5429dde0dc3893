// The conversion state: every record and member that the driver, the WRK
// reader, the event pipeline and the MIDI writer share. There is one
// instance, `cs`, and one conversion at a time. The code that works on it is
// procedural: each folder holds the operations of one stage and reads and
// writes the members named here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Size of the fixed header record at the start of every work file.
constexpr size_t kWrkHeaderSize = 112;
// Banks a sysex bank block or a bank event can name (the number is one byte).
constexpr int kBankCount = 256;
// Entries of the per-track tables, indexed by work-file track number.
constexpr int kTrackSlots = 256;
// Most track chunks besides the conductor track. The output header's track
// count is 16 bits, and widely used readers take it as signed: 32767 chunks
// in all is the most that every reader sees.
constexpr int32_t kMaxTracks = 32766;

// The 112-byte header record of a work file. Multi-byte fields are
// little-endian in the file. Only timeBase, tempoOffsetNumber and tempoOffset
// are used; the rest are kept so that the record reads as the file does.
struct WrkHeader {
    uint8_t initial[8];                // 0: signature, never examined
    uint8_t unknown1[8];               // 8
    int16_t timeBase;                  // 16: ticks per quarter note
    uint8_t unknown2[5];               // 18
    int32_t rewindStartPoint;          // 23
    int32_t markStart;                 // 27
    int32_t markEnd;                   // 31
    int8_t keySinature;                // 35
    int8_t clockSource;                // 36
    int8_t unknown3;                   // 37
    uint8_t midiOutOption[6];          // 38
    int8_t autoShuttleStopSwitch;      // 44
    int32_t autoShuttleEnd;            // 45
    int8_t autoShuttleRewindSwitch;    // 49
    int32_t autoShuttleStart;          // 50
    uint8_t metronome[4];              // 54
    uint8_t midiInOption[2];           // 58
    int8_t midiThru;                   // 60
    int8_t recordFilter;               // 61
    int8_t unknown4;                   // 62
    uint8_t channelToTrackTable[17];   // 63
    int8_t autoShuttleRestart;         // 80
    int8_t tempoOffsetNumber;          // 81: which tempoOffset is in force (0..2)
    int8_t tempoOffset[3];             // 82: tempo ratios in 64ths (64 = 1.0)
    uint8_t unknown5[27];              // 85
};

// One output event in 64 bits, laid out so that comparing two records
// compares what the ordering needs, time first:
//
//   bits 63..39  time in ticks (below 2^25: 24-bit times plus a 16-bit
//                duration and a 15-bit offset)
//   bits 38..23  the number of the WRK event it came from in its block
//   bit  22      set for a note-off, which follows its note-on
//   bits 21..15  status without its bit 7 (every kept status has it)
//   bits 14..7   data1 (all 8 bits: a bank event's names the bank)
//   bits  6..0   data2 (a bank event's is never written)
//
// A status from F0 to FF stands for the sysex bank numbered data1.
using EventRecord = uint64_t;

constexpr int kTimeShift = 39;
constexpr int kIndexShift = 23;
constexpr EventRecord kNoteOffRecord = EventRecord{1} << 22;
// Greater than every record, so it ends a list.
constexpr EventRecord kEndOfList = ~EventRecord{0};

inline uint32_t RecordTime(EventRecord r) { return static_cast<uint32_t>(r >> kTimeShift); }
inline uint8_t RecordStatus(EventRecord r) { return static_cast<uint8_t>(0x80 | ((r >> 15) & 0x7F)); }
inline uint8_t RecordData1(EventRecord r) { return static_cast<uint8_t>(r >> 7); }
inline uint8_t RecordData2(EventRecord r) { return static_cast<uint8_t>(r & 0x7F); }
// A record of the event numbered `index`; status from 80, data2 below 80.
inline EventRecord MakeRecord(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2,
                              uint32_t index = 0) {
    return (EventRecord{time} << kTimeShift) | (EventRecord{index} << kIndexShift) |
           (uint32_t{status & 0x7Fu} << 15) | (uint32_t{data1} << 7) | (data2 & 0x7Fu);
}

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

// A WRK event unpacked from its 8 bytes.
struct WorkEvent {
    uint32_t time;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint16_t duration;  // ticks; used only by notes
};

// The transposition and velocity maps of a track's own event blocks, made
// once per run for each transposition and velocity offset that a track
// asks for.
struct KeyMaps {
    bool keyMade[256], velMade[256];  // by the value + 128
    uint8_t key[256][256];            // note-on key -> transposed key
    uint8_t vel[256][256];            // note-on velocity -> velocity with the offset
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

// The work file being read and a read position. Every read goes through the
// readers in wrk/, which never step past `size` and set `cut` instead.
// Either the whole file is in memory at `data` (fd -1), or the file is open
// on `fd` and `data` is a window onto it: `have` bytes from file offset
// `base`, refilled by the readers as they advance.
struct WrkFile {
    const uint8_t *data;
    size_t size;
    size_t pos;
    bool cut;        // a read wanted bytes past the end of the file
    int fd = -1;     // the open work file, or -1: data holds all of it
    size_t base = 0; // file offset of data[0]
    size_t have = 0; // bytes of the window at data (fd mode only)
    int error = 0;   // errno of a read that failed (fd mode only)
};

// The output being written: bytes collect in `buf` and go out to `fd` when it
// fills (fd -1 keeps everything in memory). `flushed` counts the bytes that
// have left the buffer, so flushed + buf.size() is the current offset.
struct MidOut {
    int fd;
    std::vector<uint8_t> buf;
    uint64_t flushed;
    int error;  // errno of the first failed write, 0 while all is well
};

// The first sign of damage that a pass met in the current work file.
struct Damage {
    bool found;
    size_t offset;     // file offset where the damage starts
    std::string what;  // what is wrong there
};

// The passes over the data blocks, as members of a set, in the order in
// which they run.
constexpr unsigned kSettingsPass = 1;
constexpr unsigned kTempoPass = 2;
constexpr unsigned kTrackPass = 4;
constexpr unsigned kEveryPass = 7;
constexpr int kPassCount = 3;

// A place where one or more passes stopped at damage.
struct DamagePlace {
    size_t offset;
    std::string what;  // in the words of the first pass that stopped there
    unsigned passes;   // the passes that stopped there
};

struct ConversionState {
    // Files and names of the current conversion.
    std::string _wrkFileName;  // work file as opened
    std::string _midFileName;  // output as it will be named
    WrkFile _wrkFile;          // the work file
    std::unique_ptr<uint8_t[]> _wrkWindow;  // the window of a work file read from disk
    MidOut *_midFile;          // the output being written
    WrkHeader _wrkHeader;      // header record of the work file

    // Tempo.
    int16_t _timeBase;           // ticks per quarter note; the output division
    float _tempoOffset;          // tempo ratio in force, k/64 for k 1..127
    uint16_t _wrkTempoMapNumber; // entries of the tempo map block being read
    int32_t _tempoTime;          // time of the tempo entry being read
    int32_t _tempoDeltaTime;     // output time of the previous tempo entry
    int16_t _wrkTempo;           // stored tempo, hundredths of a beat per minute
    int32_t _midiTempo;          // microseconds per quarter note, as written

    // Data-block reading.
    uint16_t _dataBlockID;  // id of the block being read
    int32_t _dataBlockSize; // size field of the block being read
    size_t _blockStart;     // file offset of that block's id byte
    Damage _damage;         // first damage met by any pass
    std::vector<std::string> _mended;  // one warning per mended bank written
    bool _bankLost;         // a sysex bank could not be allocated
    Damage _passDamage[kPassCount];  // where each pass stopped at damage,
                                     // the settings pass first

    // Bank store and per-track tables, filled by the settings pass.
    BankRecord _systemExclusive[kBankCount];
    std::vector<uint8_t> _sysExData[kBankCount];
    // Each bank's sysex events, encoded once when it is stored, what that
    // mended, and whether the warning for it has been given in this file.
    std::vector<uint8_t> _sysExEvents[kBankCount];
    SyxMending _bankMending[kBankCount];
    bool _bankNoted[kBankCount];
    uint8_t _storedBanks[kBankCount];  // the numbers of the banks stored, once each
    int _numStoredBanks;               // so that emptying the store visits only them
    bool _bankListed[kBankCount];      // whether a number is in _storedBanks
    int16_t _trkPatch[kTrackSlots];   // patch per track; 0 is none
    int16_t _trkOffset[kTrackSlots];  // time offset per track in ticks

    // Chunks of the output: offset of each chunk's length field, conductor
    // track first, recorded as the chunks are begun.
    std::vector<uint64_t> _chunkStart;

    // Tracks and events.
    int16_t _ctn;                    // track number of the last track block
    TrackRecord _trackInfo;          // settings of the last track block
    int16_t _trackNumber;            // track number of the current event block
    uint16_t _numberOfEvent;         // WRK events in the current event block
    uint8_t _event[8];               // raw bytes of the WRK event being read
    WorkEvent _tempEvent;            // the unpacked WRK event
    int16_t _isNoteEvent;            // 1 while a note still owes its note-off
    RecordBuffer _midEvent;          // the event list of the current block
    uint32_t _numEvent;              // records in the event list
    RecordBuffer _noteOff;           // note-offs later than their note-ons
    uint32_t _numNoteOff;            // records in the note-off list
    RecordBuffer _sortScratch;       // the second buffer of the sorts
    KeyMaps _keyMaps;                // the transposition maps made so far
    int32_t _offset;                 // prepared magnitude of a negative offset
    int16_t _offsetFlag;             // 1 once _offset is prepared for the block
    uint8_t _currentStatus;          // running status in the chunk; 0 is none
    int32_t _numberOfTrack;          // track chunks after the conductor track
    bool _outOfMemory;               // an event buffer could not be allocated
    bool _outputTooLarge;            // sysex would carry the output past the limit
    uint64_t _outputLimit = 0xFFFFFFFFu;  // most bytes an output may take: 4 GiB, or less in memory

    // Console: the terminal that shows progress marks, or -1.
    int _console = -1;
};

extern ConversionState cs;

// The text of the conductor track's marker event; all 44 bytes are written.
extern const char _maker[];
constexpr size_t kMakerLength = 44;

// Returns the per-file members to their initial values, the track record
// and _ctn included, so that every file converts as if it were the first.
void InitVar();
// Releases every bank buffer and leaves all banks empty.
void EmptyBankStore();
// Notes that bank b is being stored, so that EmptyBankStore empties it.
void ListBank(uint8_t b);
