// The header record and the readers that every pass uses.
//
// All numbers in a work file are little-endian: the bytes E8 03 are 1000,
// FF FF is -1 as a signed 16-bit word, 20 A1 07 00 is 500000.
//
//   offset  size  what
//   0       112   header record (only timeBase at 16 and the tempo ratio
//                 fields at 81..84 are used)
//   112     ...   data blocks, up to and including an end block (blocks.h)
//
// The readers below are the only code that touches the file's bytes: a read
// that would go past the end reads nothing and marks the file as cut, and
// the pass that made it notes where the damage starts and ends as at an end
// block.
//
// A work file is either wholly in memory or read through a window of
// kWindowSize bytes, so that memory does not grow with the file. The window
// is refilled through the WorkInput at the read position when a read needs
// bytes outside it; passing over a block only moves the position, so the
// passes that skip event blocks read little more than the block headers.
// The size is the file's size when it was opened; a file that turns out
// shorter while it is read (it was cut meanwhile) ends where the read found
// its end, and is damaged there like any file cut short.
#include "wrk/wrkfile.h"

#include "text/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The window onto a work file read from disk, and what a refill reads after
// the position jumped (a block passed over): the next block's header, and
// the start of its body. Builds with VOK_SMALL_BUFFERS (the fuzz target's)
// make both small and odd, so that short inputs cross the window's edges at
// every alignment. The first window holds the header record.
#ifdef VOK_SMALL_BUFFERS
constexpr size_t kWindowSize = 131;
constexpr size_t kSeekRead = 13;
#else
constexpr size_t kWindowSize = 256 * 1024;
constexpr size_t kSeekRead = 4096;
#endif
static_assert(kSeekRead <= kWindowSize, "a refill after a jump fits the window");
static_assert(kWindowSize >= kWrkHeaderSize, "the first window holds the header record");

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads up to n bytes at `offset` into dst; the count read, short only at
// the end of the file or on an error (file.error set).
size_t ReadAt(WrkFile &file, uint8_t *dst, size_t n, size_t offset) {
    int error = 0;
    size_t got = file.input.read(file.input.context, offset, dst, n, &error);
    if (error != 0 && file.error == 0) file.error = error;
    return got;
}

// Fills the window from file.pos so that it holds the next n bytes
// (n <= kWindowSize). False when the file ends sooner than its size said or
// cannot be read: it then ends where the read stopped.
bool Refill(WrkFile &file, size_t n) {
    // Reading on from within the window reads a whole window; after a jump
    // only what the next block's header needs.
    bool onward = file.have > 0 && file.pos >= file.base && file.pos <= file.base + file.have;
    size_t want = onward ? kWindowSize : (n > kSeekRead ? n : kSeekRead);
    if (want > file.size - file.pos) want = file.size - file.pos;
    size_t got = ReadAt(file, file.window, want, file.pos);
    file.data = file.window;
    file.base = file.pos;
    file.have = got;
    if (got == want) return true;
    file.size = file.pos + got;
    return got >= n;
}

// Whether n bytes are left before the end of the file; sets `cut` when not.
bool Left(WrkFile &file, size_t n) {
    if (file.size - file.pos >= n) return true;
    file.cut = true;
    return false;
}

// Whether the n bytes at the read position are in memory now: one compare.
// The read position never lies before the window (MoveTo sees to it), and
// the window never reaches past the end of the file, so this says too that
// the bytes are in the file. A file in memory is one window of all its
// bytes.
inline bool InWindow(const WrkFile &file, size_t n) { return file.pos - file.base + n <= file.have; }

// Whether the n bytes at the read position are in the file; sets `cut` when
// they are not. In a file read in pieces they are then in the window.
bool Have(WrkFile &file, size_t n) {
    if (InWindow(file, n)) return true;
    if (Left(file, n) && (!file.windowed || Refill(file, n))) return true;
    file.cut = true;
    return false;
}

// The byte at the read position; Have must have said yes.
inline const uint8_t *At(const WrkFile &file) { return file.data + (file.pos - file.base); }

}  // namespace


void ReadHeader(const uint8_t *p, WrkHeader &h) {
    std::memcpy(h.initial, p + 0, 8);
    std::memcpy(h.unknown1, p + 8, 8);
    h.timeBase = static_cast<int16_t>(Le16(p + 16));
    std::memcpy(h.unknown2, p + 18, 5);
    h.rewindStartPoint = static_cast<int32_t>(Le32(p + 23));
    h.markStart = static_cast<int32_t>(Le32(p + 27));
    h.markEnd = static_cast<int32_t>(Le32(p + 31));
    h.keySinature = static_cast<int8_t>(p[35]);
    h.clockSource = static_cast<int8_t>(p[36]);
    h.unknown3 = static_cast<int8_t>(p[37]);
    std::memcpy(h.midiOutOption, p + 38, 6);
    h.autoShuttleStopSwitch = static_cast<int8_t>(p[44]);
    h.autoShuttleEnd = static_cast<int32_t>(Le32(p + 45));
    h.autoShuttleRewindSwitch = static_cast<int8_t>(p[49]);
    h.autoShuttleStart = static_cast<int32_t>(Le32(p + 50));
    std::memcpy(h.metronome, p + 54, 4);
    std::memcpy(h.midiInOption, p + 58, 2);
    h.midiThru = static_cast<int8_t>(p[60]);
    h.recordFilter = static_cast<int8_t>(p[61]);
    h.unknown4 = static_cast<int8_t>(p[62]);
    std::memcpy(h.channelToTrackTable, p + 63, 17);
    h.autoShuttleRestart = static_cast<int8_t>(p[80]);
    h.tempoOffsetNumber = static_cast<int8_t>(p[81]);
    for (int i = 0; i < 3; ++i) h.tempoOffset[i] = static_cast<int8_t>(p[82 + i]);
    std::memcpy(h.unknown5, p + 85, 27);
}

bool CheckHeader(const uint8_t *data, size_t size, WrkHeader &h, std::string &why) {
    if (size < kWrkHeaderSize) {
        why = Format("%zu byte%s, shorter than the 112-byte header", size, Plural(size));
        return false;
    }
    // A division of 0, or one with its top bit set, is no ticks-per-quarter
    // value; such a header is not a work file's.
    ReadHeader(data, h);
    if (h.timeBase < 1) {
        why = Format("time base %d is not 1 to 32767", h.timeBase);
        return false;
    }
    return true;
}

int32_t TempoRatio64(const WrkHeader &h) {
    if (h.tempoOffsetNumber < 0 || h.tempoOffsetNumber > 2) return 64;
    int32_t k = h.tempoOffset[h.tempoOffsetNumber];
    return k > 0 ? k : 64;
}

bool OpenWrkFile(WrkFile &file, const WorkInput &input, std::vector<uint8_t> &window) {
    const size_t size = static_cast<size_t>(input.size);
    if (input.bytes) {
        file = WrkFile{input.bytes, size, 0, false};
        file.have = size;
        return true;
    }
    if (window.size() < kWindowSize) window.resize(kWindowSize);
    file = WrkFile{window.data(), size, 0, false};
    file.windowed = true;
    file.input = input;
    file.window = window.data();
    // Reading a whole window at 0 gives the header record, and all of a
    // small file.
    Refill(file, kWindowSize);
    return file.error == 0;
}

uint8_t GetByte(WrkFile &file) {
    if (!InWindow(file, 1) && !Have(file, 1)) return 0;
    uint8_t v = *At(file);
    ++file.pos;
    return v;
}

int16_t GetWord(WrkFile &file) {
    if (!InWindow(file, 2) && !Have(file, 2)) return 0;
    uint16_t v = Le16(At(file));
    file.pos += 2;
    return static_cast<int16_t>(v);
}

int32_t GetLong(WrkFile &file) {
    if (!InWindow(file, 4) && !Have(file, 4)) return 0;
    uint32_t v = Le32(At(file));
    file.pos += 4;
    return static_cast<int32_t>(v);
}

namespace {

// GetBytes beyond the window, window by window; a file found shorter on the
// way reads nothing.
__attribute__((noinline)) void GetBytesAcross(WrkFile &file, uint8_t *dst, size_t n) {
    size_t start = file.pos, done = 0;
    while (done < n) {
        size_t part = n - done < kWindowSize ? n - done : kWindowSize;
        if (!Have(file, part)) {
            MoveTo(file, start);
            return;
        }
        std::memcpy(dst + done, At(file), part);
        file.pos += part;
        done += part;
    }
}

}  // namespace

void GetBytes(WrkFile &file, uint8_t *dst, size_t n) {
    if (InWindow(file, n) || (!file.windowed && Left(file, n))) {
        std::memcpy(dst, At(file), n);
        file.pos += n;
        return;
    }
    if (Left(file, n)) GetBytesAcross(file, dst, n);
}

size_t GetRecords(WrkFile &file, size_t count, size_t size, const uint8_t *&records) {
    if (count == 0 || !Have(file, size)) return 0;
    // Have leaves at least one record in memory at the read position.
    const size_t inMemory = file.windowed ? file.base + file.have - file.pos : file.size - file.pos;
    size_t n = inMemory / size;
    if (n > count) n = count;
    records = At(file);
    file.pos += n * size;
    return n;
}

void SkipBytes(WrkFile &file, size_t n) {
    if (Left(file, n)) file.pos += n;
}

void MoveTo(WrkFile &file, size_t pos) {
    file.pos = pos;
    if (pos < file.base) {
        file.base = pos;
        file.have = 0;
    }
}

void SeekOffset(WrkFile &file, size_t offset) {
    MoveTo(file, offset < file.size ? offset : file.size);
    file.cut = false;
}

void NoteDamage(WrkFile &file, size_t offset, const std::string &what) {
    if (file.damage.found && file.damage.offset <= offset) return;
    file.damage = Damage{true, offset, what};
}

Damage TakeDamage(WrkFile &file) {
    Damage d = file.damage;
    file.damage = Damage{false, 0, std::string()};
    return d;
}
