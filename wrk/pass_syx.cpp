// The settings pass: the first walk over the data blocks. It stores the
// sysex banks and each track's time offset and patch for the two later
// passes, and sends the auto-send banks into the conductor track, which is
// open at this point, right after its prologue.
//
//   sysex bank (6):    bank u8, size u16, auto flag u8, name length u8,
//                      name, data
//   track offset (9):  track s16, offset s16 (ticks)
//   track loop (12):   unused s16, loop s16
//   track patch (14):  track s16, patch s16
#include "wrk/wrk.h"

#include <new>

#include "driver/console.h"
#include "smf/smf.h"

namespace {

// Returns false when the block is cut short or its buffer cannot be had;
// either ends the pass.
bool ReadSysexBank(WrkFile &file) {
    uint8_t b = GetByte(file);
    uint16_t dataSize = static_cast<uint16_t>(GetWord(file));
    uint8_t autoFlag = GetByte(file);
    uint8_t nameLength = GetByte(file);
    SkipBytes(file, nameLength);
    // The bytes are read aside, so that a bank cut short is not stored.
    std::vector<uint8_t> data;
    ListBank(b);
    try {
        if (!file.cut && dataSize > 0) {
            data.resize(dataSize);
            GetBytes(file, data.data(), dataSize);
        }
        if (file.cut) {
            BlockCutShort("sysex bank");
            return false;
        }
        cs._systemExclusive[b] = BankRecord{b, dataSize, autoFlag};
        cs._sysExData[b].swap(data);
        EncodeBank(b);
    } catch (const std::bad_alloc &) {
        // The bank is left empty; a track that calls it gets nothing. The
        // file is converted without it, which makes it damaged.
        cs._systemExclusive[b] = BankRecord{b, 0, 0};
        std::vector<uint8_t>().swap(cs._sysExData[b]);
        std::vector<uint8_t>().swap(cs._sysExEvents[b]);
        cs._bankMending[b] = SyxMending{};
        cs._bankLost = true;
        Message("Memory allocation error..\n");
        return false;
    }
    if (autoFlag == 1) {
        NoteBankUse(b);
        WriteBank(*cs._midFile, b, 1);
    }
    return true;
}

// Reads the two words of a track offset, loop or patch block; false when the
// block is cut short.
bool ReadPair(WrkFile &file, int16_t &first, int16_t &second, const char *kind) {
    first = GetWord(file);
    second = GetWord(file);
    if (!file.cut) return true;
    BlockCutShort(kind);
    return false;
}

bool IsTrackSlot(int16_t track) { return track >= 0 && track < kTrackSlots; }

}  // namespace

void PassSyx() {
    WrkFile &file = cs._wrkFile;
    // The header read leaves the file at the first block; start there.
    SeekFirstBlock();
    int16_t value = 0;
    while (NextBlock()) {
        bool more = true;
        switch (cs._dataBlockID) {
        case 6:
            more = ReadSysexBank(file);
            break;
        case 9:
            more = ReadPair(file, cs._trackNumber, value, "track offset");
            if (more && IsTrackSlot(cs._trackNumber)) cs._trkOffset[cs._trackNumber] = value;
            break;
        case 12:
            more = ReadPair(file, value, cs._trackInfo.loop, "track loop");
            break;
        case 14:
            more = ReadPair(file, cs._trackNumber, value, "track patch");
            if (more && IsTrackSlot(cs._trackNumber)) cs._trkPatch[cs._trackNumber] = value;
            break;
        default:
            more = PassOverBlock();
            break;
        }
        if (!more) return;
    }
}
