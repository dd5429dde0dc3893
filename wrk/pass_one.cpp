// The tempo map pass: the second walk over the data blocks. Each tempo entry
// becomes a Set Tempo event of the conductor track, and the end block closes
// the conductor track.
//
//   tempo map (15):  count u16, then count entries of 18 bytes:
//                    time s32 (ticks), 4 unused, tempo s16 (bpm x 100),
//                    8 unused
#include "wrk/wrk.h"

#include "smf/smf.h"

namespace {

constexpr int32_t kSlowestTempo = 0xFFFFFF;  // the most that 24 bits carry

// The entry just read (cs._tempoTime, cs._wrkTempo) as a Set Tempo event.
void ConvertTempoEntry() {
    // An entry earlier than the one before it goes at that one's time; the
    // conductor track's time never runs backwards.
    int64_t delta = static_cast<int64_t>(cs._tempoTime) - cs._tempoDeltaTime;
    if (delta < 0) delta = 0;
    else cs._tempoDeltaTime = cs._tempoTime;
    cs._midiTempo = MidiTempo(cs._wrkTempo);

    MidOut &out = *cs._midFile;
    WriteVarLen(out, static_cast<uint32_t>(delta));
    const uint8_t event[6] = {0xFF, 0x51, 0x03, static_cast<uint8_t>(cs._midiTempo >> 16),
                              static_cast<uint8_t>(cs._midiTempo >> 8),
                              static_cast<uint8_t>(cs._midiTempo)};
    PutBytes(out, event, sizeof event);
}

// False when the block is cut short; the entries before the cut are kept.
bool ReadTempoMap(WrkFile &file) {
    cs._wrkTempoMapNumber = static_cast<uint16_t>(GetWord(file));
    if (file.cut) {
        BlockCutShort("tempo map");
        return false;
    }
    for (uint32_t i = 0; i < cs._wrkTempoMapNumber; ++i) {
        if (!ReadTempoEntry(file, cs._tempoTime, cs._wrkTempo)) {
            BlockCutShort("tempo map");
            return false;
        }
        ConvertTempoEntry();
    }
    return true;
}

}  // namespace

bool ReadTempoEntry(WrkFile &file, int32_t &time, int16_t &tempo) {
    time = GetLong(file);
    SkipBytes(file, 4);
    tempo = GetWord(file);
    SkipBytes(file, 8);
    return !file.cut;
}

// Whole beats per minute only: 12050 is 120 bpm.
int32_t MidiTempo(int16_t wrkTempo) {
    int32_t q = wrkTempo / 100;
    if (q <= 0) return kSlowestTempo;
    int64_t us = 60000000 / q;
    // The ratio is k/64, so dividing by it is exact in integers: x 64 / k.
    if (cs._tempoOffset != 1.0f) us = us * 64 / static_cast<int64_t>(cs._tempoOffset * 64.0f);
    return us > kSlowestTempo ? kSlowestTempo : static_cast<int32_t>(us);
}

void PassOne() {
    WrkFile &file = cs._wrkFile;
    SeekFirstBlock();
    while (NextBlock()) {
        bool more = cs._dataBlockID == 15 ? ReadTempoMap(file) : PassOverBlock();
        if (!more) break;
    }
    WriteEOT(*cs._midFile);
}
