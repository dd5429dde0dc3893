// The tempo map pass: the second walk over the data blocks. Each tempo entry
// becomes a Set Tempo event of the conductor track, and the end block closes
// the conductor track.
#include "wrk/blocks.h"
#include "wrk/passes.h"

namespace {

// The entry as a Set Tempo event. `previous` is the time of the entry
// before it (of any tempo map block of the file), which the delta time is
// counted from.
void ConvertTempoEntry(const FileState &f, const TempoEntry &e, int32_t &previous, MidOut &out) {
    // An entry earlier than the one before it goes at that one's time; the
    // conductor track's time never runs backwards.
    int64_t delta = static_cast<int64_t>(e.time) - previous;
    if (delta < 0) delta = 0;
    else previous = e.time;
    const int32_t midiTempo = MidiTempo(e.tempo, f._tempoOffset);

    WriteVarLen(out, static_cast<uint32_t>(delta));
    const uint8_t event[6] = {0xFF, 0x51, 0x03, static_cast<uint8_t>(midiTempo >> 16),
                              static_cast<uint8_t>(midiTempo >> 8),
                              static_cast<uint8_t>(midiTempo)};
    PutBytes(out, event, sizeof event);
}

// False when the block is cut short; the entries before the cut are kept.
bool ConvertTempoMap(const FileState &f, WrkFile &file, const BlockHeader &block,
                     int32_t &previous, MidOut &out) {
    uint16_t count;
    bool whole = ReadTempoMapHead(file, count);
    TempoEntry e;
    for (uint32_t i = 0; whole && i < count; ++i) {
        whole = ReadTempoEntry(file, e);
        if (whole) ConvertTempoEntry(f, e, previous, out);
    }
    if (!whole) BlockCutShort(file, block, "tempo map");
    return whole;
}

}  // namespace

void PassOne(ConversionState &cs, WrkFile &file, MidOut &out) {
    int32_t previous = 0;
    WalkBlocks(file, WalkLogOf(cs, 1), [&](const BlockHeader &block) {
        return Is(block, BlockId::TempoMap) ? ConvertTempoMap(cs._file, file, block, previous, out)
                                            : PassOverBlock(file, block);
    });
    WriteEOT(out);
}
