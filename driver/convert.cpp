// Converting one work file into a Standard MIDI File of
// format 1: the header chunk and the conductor track's prologue, the three
// passes over the data blocks, and the patching of the track count and the
// chunk lengths.
#include "driver/convert.h"

#include "smf/smf.h"
#include "wrk/wrk.h"

namespace {

// The conductor track's opening events, all at time 0: key signature C
// major, time signature 4/4 (24 clocks a click, 8 32nds a quarter), and a
// marker carrying _maker.
const uint8_t kPrologue[] = {
    0x00, 0xFF, 0x59, 0x02, 0x00, 0x00,
    0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
    0x00, 0xFF, 0x06, static_cast<uint8_t>(kMakerLength),
};

void WriteHeaderChunk(MidOut &out) {
    PutBytes(out, "MThd", 4);
    WriteLong(out, 6);
    WriteWord(out, 1);           // format 1
    WriteWord(out, 0);           // track count, patched at the end
    WriteWord(out, cs._timeBase);  // division: ticks per quarter note
}

void WriteConductorPrologue(MidOut &out) {
    BeginTrackChunk(out);
    PutBytes(out, kPrologue, sizeof kPrologue);
    PutBytes(out, _maker, kMakerLength);
}

// Each pass stops at the first damage it meets, if any; it is kept as that
// pass's, so that the warnings can tell which passes stopped where.
void KeepStop(int pass) {
    cs._passDamage[pass] = cs._damage;
    cs._damage = Damage{false, 0, std::string()};
}

}  // namespace

int32_t TempoRatio64(const WrkHeader &h) {
    if (h.tempoOffsetNumber < 0 || h.tempoOffsetNumber > 2) return 64;
    int32_t k = h.tempoOffset[h.tempoOffsetNumber];
    return k > 0 ? k : 64;
}

bool StartWork(const WrkFile &file, std::string &why) {
    // The bank store was emptied at the end of the file before.
    InitVar();
    if (!CheckHeader(file.data, file.size, cs._wrkHeader, why)) return false;
    cs._timeBase = cs._wrkHeader.timeBase;
    cs._tempoOffset = static_cast<float>(TempoRatio64(cs._wrkHeader)) / 64.0f;
    cs._wrkFile = file;
    cs._wrkFile.pos = kWrkHeaderSize;
    if (file.fd < 0) {
        // A file in memory is one window of all its bytes.
        cs._wrkFile.base = 0;
        cs._wrkFile.have = file.size;
    }
    return true;
}

ConvertResult ConvertWork(const uint8_t *data, size_t size, MidOut &out, std::string &why) {
    if (!StartWork(WrkFile{data, size, 0, false}, why)) return ConvertResult::NotWork;
    return ConvertStarted(out);
}

ConvertResult ConvertStarted(MidOut &out) {
    cs._midFile = &out;

    WriteHeaderChunk(out);
    WriteConductorPrologue(out);
    PassSyx();
    KeepStop(0);
    PassOne();
    KeepStop(1);
    PassTwo();
    KeepStop(2);
    EmptyBankStore();
    // The first damage of any pass, as the listing and the tests see it.
    std::vector<DamagePlace> places = DamagePlaces();
    if (!places.empty()) cs._damage = Damage{true, places.front().offset, places.front().what};

    const bool damaged = cs._damage.found || !cs._mended.empty() || cs._bankLost;
    ConvertResult result = damaged ? ConvertResult::Damaged : ConvertResult::Ok;
    if (cs._wrkFile.error != 0)
        result = ConvertResult::Unreadable;
    else if (cs._outOfMemory)
        result = ConvertResult::OutOfMemory;
    else if (cs._outputTooLarge)
        result = ConvertResult::TooLarge;
    else
        WriteTrackSize(cs._numberOfTrack + 1);
    cs._midFile = nullptr;
    return result;
}
