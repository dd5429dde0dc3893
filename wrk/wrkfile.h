// Reading work files: the header record and the little-endian readers that
// every pass and the listing read the file's bytes with.
//
//   WrkHeader      the 112-byte header record
//   ReadHeader     fills a WrkHeader from its bytes
//   CheckHeader    reads the header when it makes the bytes a work file
//   TempoRatio64   the header's tempo ratio in force, in 64ths
//   WrkFile        the work file being read and the read position
//   OpenWrkFile    starts reading a work file from a WorkInput
//   GetByte, GetWord, GetLong, GetBytes, SkipBytes, GetRecords
//                  the readers; a read past the end reads nothing and marks
//                  the file as cut
//   NoteDamage     keeps the earliest damage met in the file
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vok/core.h"

// Size of the fixed header record at the start of every work file.
constexpr size_t kWrkHeaderSize = 112;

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

// Fills `h` from the first kWrkHeaderSize bytes at `p`.
void ReadHeader(const uint8_t *p, WrkHeader &h);
// Reads the header record of data[0..size) into `h` when it makes the data a
// work file; if not, returns false and `why` says what is wrong.
bool CheckHeader(const uint8_t *data, size_t size, WrkHeader &h, std::string &why);
// The tempo ratio in force, in 64ths. An index outside the three ratios or a
// ratio of 0 or below means no change (64).
int32_t TempoRatio64(const WrkHeader &h);

// The first sign of damage met in a work file.
struct Damage {
    bool found;
    size_t offset;     // file offset where the damage starts
    std::string what;  // what is wrong there
};

// The work file being read and a read position. Every read goes through the
// readers below, which never step past `size` and set `cut` instead. Either
// the whole file is in memory at `data`, or `data` is a window onto it:
// `have` bytes from file offset `base`, refilled through `input` as the
// readers advance.
struct WrkFile {
    const uint8_t *data;
    size_t size;
    size_t pos;
    bool cut;                 // a read wanted bytes past the end of the file
    bool windowed = false;    // data is a window refilled through `input`
    WorkInput input = {};
    uint8_t *window = nullptr;
    size_t base = 0;          // file offset of data[0]
    size_t have = 0;          // bytes of the window at data
    int error = 0;            // code of a read that failed
    Damage damage = {};       // the earliest damage met by any pass
};

// Starts reading the work file of `input`: in place when its bytes are in
// memory, else through `window` (grown to the window size), which is read at
// offset 0 at once (the header record and, for a small file, all of it).
// False, with file.error set, when that read fails.
bool OpenWrkFile(WrkFile &file, const WorkInput &input, std::vector<uint8_t> &window);

uint8_t GetByte(WrkFile &file);
int16_t GetWord(WrkFile &file);
int32_t GetLong(WrkFile &file);
void GetBytes(WrkFile &file, uint8_t *dst, size_t n);
void SkipBytes(WrkFile &file, size_t n);
// Points `records` at whole records of `size` bytes (at most the window's
// size) at the read position, at most `count` of them, and moves past them.
// Returns how many: as many as are in memory at once, at least one while
// any is left in the file; 0 (and file.cut set) when not one whole record
// is left.
size_t GetRecords(WrkFile &file, size_t count, size_t size, const uint8_t *&records);
// The file offset of the next byte to be read, and a move of the read
// position to an offset (at most the end of the file), which clears the
// mark of a read past the end.
inline size_t FileOffset(const WrkFile &file) { return file.pos; }
void SeekOffset(WrkFile &file, size_t offset);
// Moves the read position to `pos` as SeekOffset does, but leaves the mark
// of a read past the end. Every move of the position other than onward by
// a read goes through here: a window that begins after `pos` is given up,
// so that the position never lies before the window.
void MoveTo(WrkFile &file, size_t pos);

// Keeps the earliest damage of the file.
void NoteDamage(WrkFile &file, size_t offset, const std::string &what);
// What damage the file holds since the last call, which forgets it, so that
// the next damage is noted even where it lies after an earlier one.
Damage TakeDamage(WrkFile &file);
