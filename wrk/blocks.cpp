// The framing of the data blocks, and the decoders of the blocks' fields.
#include "wrk/blocks.h"
#include "text/format.h"

// Splits a work file's block stream into framed blocks and decodes the fields inside them. A walk
// starts with SeekFirstBlock, then alternates NextBlock with either a decoder or PassOverBlock,
// and all of them share the read position and the cut flag of one WrkFile. The framing functions
// note damage themselves, while the decoders only return how far the fields were whole and leave
// it to the caller to report, for which BlockCutShort supplies the wording.
const BlockKind kBlockKinds[8] = {
    {BlockId::Track, "track", kTrackPass},
    {BlockId::Events, "events", kTrackPass},
    {BlockId::SysexBank, "sysex bank", kSettingsPass},
    {BlockId::TrackOffset, "track offset", kSettingsPass},
    {BlockId::TrackLoop, "track loop", kSettingsPass},
    {BlockId::TrackPatch, "track patch", kSettingsPass},
    {BlockId::TempoMap, "tempo map", kTempoPass},
    {BlockId::End, "end", 0},
};

const BlockKind *FindBlockKind(uint8_t id) {
    for (const BlockKind &k : kBlockKinds)
        if (static_cast<uint8_t>(k.id) == id) return &k;
    return nullptr;
}

// The result 0 covers both an unknown id and the end block; FindBlockKind tells them apart.
unsigned Handler(uint8_t id) {
    const BlockKind *kind = FindBlockKind(id);
    return kind ? kind->pass : 0;
}

// ---------------------------------------------------------------- framing

void SeekFirstBlock(WrkFile &file) {
    // A file shorter than the header is left at its end, so NextBlock reports a missing end block.
    MoveTo(file, file.size < kWrkHeaderSize ? file.size : kWrkHeaderSize);
    // A flag left by an earlier walk would make NextBlock take its first header for a cut one.
    file.cut = false;
}

bool NextBlock(WrkFile &file, BlockHeader &block) {
    block.start = file.pos;
    if (file.pos == file.size) {
        NoteDamage(file, file.pos, "the file ends without an end block");
        return false;
    }
    block.id = GetByte(file);
    // Returns before the size is read, so block.size keeps its previous value here.
    if (Is(block, BlockId::End)) return false;
    block.size = GetLong(file);
    if (file.cut) {
        NoteDamage(file, block.start, "block header cut short by the end of the file");
        return false;
    }
    return true;
}

bool BlockFits(WrkFile &file, const BlockHeader &block) {
    // Tested before the cast below, which would turn -1 into a huge size and report it as running
    // past the end.
    if (block.size < 0) {
        NoteDamage(file, block.start, Format("block size %d is negative", block.size));
        return false;
    }
    // Counts from the read position, which must still be at the start of the body.
    size_t left = file.size - file.pos;
    if (static_cast<size_t>(block.size) > left) {
        NoteDamage(file, block.start,
                   Format("block size %d runs past the end of the file (%zu byte%s left)",
                          block.size, left, Plural(left)));
        return false;
    }
    return true;
}

bool PassOverBlock(WrkFile &file, const BlockHeader &block) {
    if (!BlockFits(file, block)) return false;
    file.pos += static_cast<size_t>(block.size);
    return true;
}

void BlockCutShort(WrkFile &file, const BlockHeader &block, const char *kind) {
    NoteDamage(file, block.start, std::string(kind) + " block cut short by the end of the file");
}

// ---------------------------------------------------------------- decoders

namespace {

// A name of a length byte and that many bytes; false when it is cut.
bool ReadName(WrkFile &file, std::string &name) {
    uint8_t length = GetByte(file);
    if (file.cut) return false;
    // Sized first because GetBytes writes straight into the string; after a cut, its content is
    // not a whole name.
    name.assign(length, '\0');
    if (length > 0) GetBytes(file, reinterpret_cast<uint8_t *>(&name[0]), length);
    return !file.cut;
}

}  // namespace

int ReadSysexBank(WrkFile &file, SysexBankBlock &b) {
    b.bank = GetByte(file);
    // The word is read as signed: 40000 arrives as -25536 and the cast restores it.
    b.dataSize = static_cast<uint16_t>(GetWord(file));
    b.autoFlag = GetByte(file);
    if (file.cut) return 0;
    if (!ReadName(file, b.name)) return 3;
    b.data.clear();
    b.data.reserve(b.dataSize);
    // Byte by byte, so that a bank cut short keeps what the file holds of it.
    for (uint32_t i = 0; i < b.dataSize; ++i) {
        uint8_t x = GetByte(file);
        // Checked before the append, so a failed read adds no byte to the data.
        if (file.cut) return 4;
        b.data.push_back(x);
    }
    return kSysexBankFields;
}

int ReadPair(WrkFile &file, PairBlock &b) {
    b.first = GetWord(file);
    if (file.cut) return 0;
    b.second = GetWord(file);
    return file.cut ? 1 : 2;
}

int ReadTrack(WrkFile &file, TrackBlock &b) {
    b.track = GetWord(file);
    if (file.cut) return 0;
    if (!ReadName(file, b.name1)) return 1;
    if (!ReadName(file, b.name2)) return 2;
    // Five bytes, each set as soon as it is read.
    const uint8_t channel = GetByte(file);
    // The local keeps a cut read out of b: a file ending after vel returns 6 and leaves b.port as
    // it was.
    if (file.cut) return 3;
    b.channel = channel;
    const uint8_t key = GetByte(file);
    if (file.cut) return 4;
    b.key = static_cast<int8_t>(key);
    const uint8_t vel = GetByte(file);
    if (file.cut) return 5;
    b.vel = static_cast<int8_t>(vel);
    const uint8_t port = GetByte(file);
    if (file.cut) return 6;
    b.port = port;
    const uint8_t playSwitch = GetByte(file);
    if (file.cut) return 7;
    b.playSwitch = static_cast<int8_t>(playSwitch);
    return kTrackFields;
}

bool ReadEventsHead(WrkFile &file, EventsHead &h) {
    h.track = GetWord(file);
    h.count = static_cast<uint16_t>(GetWord(file));
    return !file.cut;
}

size_t ReadWorkEventBytes(WrkFile &file, size_t count, const uint8_t *&bytes) {
    return GetRecords(file, count, kWrkEventSize, bytes);
}

bool ReadWorkEvent(WrkFile &file, WorkEvent &w) {
    uint8_t bytes[kWrkEventSize];
    GetBytes(file, bytes, kWrkEventSize);
    if (file.cut) return false;
    GetEvent(bytes, w);
    return true;
}

bool ReadTempoMapHead(WrkFile &file, uint16_t &count) {
    count = static_cast<uint16_t>(GetWord(file));
    return !file.cut;
}

bool ReadTempoEntry(WrkFile &file, TempoEntry &e) {
    e.time = GetLong(file);
    SkipBytes(file, 4);
    e.tempo = GetWord(file);
    SkipBytes(file, 8);
    // One check covers all 18 bytes, so e counts only when this returns true.
    return !file.cut;
}

namespace {
constexpr int32_t kSlowestTempo = 0xFFFFFF;  // the most that 24 bits carry
}

// Whole beats per minute only: 12050 is 120 bpm.
int32_t MidiTempo(int16_t wrkTempo, float tempoOffset) {
    // Division drops the fraction, so a stored 99 gives 0 and takes the slowest tempo instead of
    // dividing by zero.
    int32_t q = wrkTempo / 100;
    if (q <= 0) return kSlowestTempo;
    // 64 bits, since 60000000 x 64 overflows 32. At 120 bpm, 500000 with ratio 32/64 becomes
    // 1000000. The ratio must be at least 1/64, or the divisor is 0.
    int64_t us = 60000000 / q;
    // The ratio is k/64, so dividing by it is exact in integers: x 64 / k.
    if (tempoOffset != 1.0f) us = us * 64 / static_cast<int64_t>(tempoOffset * 64.0f);
    // At ratio 1, 3 bpm gives 20000000 and is clamped, while 4 bpm gives 15000000 and fits.
    return us > kSlowestTempo ? kSlowestTempo : static_cast<int32_t>(us);
}
