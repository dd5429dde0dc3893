// Reading work files: the header record, the little-endian readers, the
// data-block walk shared by the three passes, and the passes themselves.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver/state.h"

// Little-endian numbers of a work file at p: all its reading goes through
// these. A compiler makes each one a single load on a little-endian machine.
inline uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t *p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Fills `h` from the first kWrkHeaderSize bytes at `p`.
void ReadHeader(const uint8_t *p, WrkHeader &h);
// Reads the header record of data[0..size) into `h` when it makes the data a
// work file; if not, returns false and `why` says what is wrong.
bool CheckHeader(const uint8_t *data, size_t size, WrkHeader &h, std::string &why);

// Opens the work file on fd for the readers, through a window of
// cs._wrkWindow, and reads the window at offset 0 (the header record and,
// for a small file, all of it). False with errno set when it cannot be read.
bool OpenWrkFile(WrkFile &file, int fd);
// The same for a file whose size the caller has just taken.
bool OpenWrkFile(WrkFile &file, int fd, size_t size);

// Little-endian readers over a work file. A read that would pass the end of
// the file reads nothing, returns 0 and sets file.cut.
uint8_t GetByte(WrkFile &file);
int16_t GetWord(WrkFile &file);
int32_t GetLong(WrkFile &file);
void GetBytes(WrkFile &file, uint8_t *dst, size_t n);
void SkipBytes(WrkFile &file, size_t n);
// Points `records` at whole records of `size` bytes (size <= 4096) at the
// read position, at most `count` of them, and moves past them. Returns how
// many: as many as are in memory at once, at least one while any is left in
// the file; 0 (and file.cut set) when not one whole record is left.
size_t GetRecords(WrkFile &file, size_t count, size_t size, const uint8_t *&records);

// The block walk. SeekFirstBlock puts the read position on the first data
// block. NextBlock reads the next block header into _dataBlockID and
// _dataBlockSize and returns true, or returns false at the end block or when
// the file ends (noting the damage). PassOverBlock skips the body of the
// block just read by its size and returns false (noting the damage) when the
// size is negative or runs past the end of the file. BlockCutShort notes that
// the fields of the block just read run past the end of the file.
void SeekFirstBlock();
bool NextBlock();
bool PassOverBlock();
// Whether the block just read can be passed over by its size, which is what
// PassOverBlock checks (noting the same damage) before it moves on.
bool BlockFits();
// The file offset of the next byte to be read, and a move of the read
// position to an offset (at most the end of the file), which like
// SeekFirstBlock clears the mark of a read past the end.
size_t FileOffset();
void SeekOffset(size_t offset);
void BlockCutShort(const char *kind);
// "s" after a count other than 1, for the words of messages: "1 byte", "2 bytes".
const char *Plural(size_t n);
// Keeps the earliest damage of the current file.
void NoteDamage(size_t offset, const std::string &what);

// Adds the damage `d` at which `pass` stopped (if any) to `places`, which
// stay in file order. A pass that stopped where another one did joins that
// place, which keeps the words of the pass that runs first.
void AddStop(std::vector<DamagePlace> &places, unsigned pass, const Damage &d);
// The places where the passes of the last conversion or listing stopped at
// damage (cs._passDamage), in file order.
std::vector<DamagePlace> DamagePlaces();
// What a place cost, for its warning: "converted up to there" when every
// pass stopped there, else the passes that did, as in "the tempo map pass
// stopped there".
std::string StopWords(unsigned passes);
// A pass's name as the listing's JSON gives it: "settings", "tempo map",
// "track".
const char *PassName(unsigned pass);

// Reads one 18-byte entry of a tempo map: its time in ticks and its stored
// tempo. False when the file ends inside it; nothing of it is then to be used.
bool ReadTempoEntry(WrkFile &file, int32_t &time, int16_t &tempo);
// Microseconds per quarter note for a stored tempo (beats per minute x 100)
// with the tempo ratio cs._tempoOffset, as the tempo map pass writes it.
int32_t MidiTempo(int16_t wrkTempo);

// The three passes over the data blocks.
void PassSyx();  // sysex banks, track offsets and patches; auto-send banks
void PassOne();  // tempo map into the conductor track, then its end
void PassTwo();  // one track chunk per event block
// Reads the `count` events of an event block at the read position into the
// event lists (ReserveEventRecords must have made room) and makes them ready
// for the track chunk writer. False when the file ends inside them: the
// whole events before the end are kept.
bool ConvertEventBlock(WrkFile &file, uint32_t count);

// The listing of a work file (vok --dump). It goes to `file` in pieces as it
// grows, or stays in `text` when `file` is null.
struct DumpOut {
    std::FILE *file;
    std::string text;
    int error = 0;  // errno of the first write to `file` that failed
};

enum class DumpResult {
    Clean,    // listed to its end block
    Damaged,  // listed as far as the data allows; the damage is in the listing
    NotWork,  // not a work file: nothing listed; `why` tells
};

// Lists the work file data[0..size), named `name` in the listing, as text or
// as one line of JSON. The file is read through the same readers and block
// walk as a conversion, so that damage is found and described as there.
DumpResult DumpWork(const uint8_t *data, size_t size, const std::string &name, bool json,
                    DumpOut &out, std::string &why);
// The same for a work file just opened by OpenWrkFile, read from disk
// through its window.
DumpResult DumpWrkFile(const WrkFile &file, const std::string &name, bool json, DumpOut &out,
                       std::string &why);
