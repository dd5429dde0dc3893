// The settings pass: the first walk over the data blocks. It stores the
// sysex banks and each track's time offset and patch for the two later
// passes, and sends the auto-send banks into the conductor track, which is
// open at this point, right after its prologue.
#include <new>

#include "wrk/blocks.h"
#include "wrk/passes.h"

namespace {

// Returns false when the block is cut short or its buffer cannot be had;
// either ends the pass.
bool StoreSysexBank(ConversionState &cs, WrkFile &file, const BlockHeader &block, MidOut &out) {
    SysexBankBlock bank{};
    try {
        // The bytes are read aside, so that a bank cut short is not stored.
        if (ReadSysexBank(file, bank) < kSysexBankFields) {
            BlockCutShort(file, block, "sysex bank");
            return false;
        }
        const uint8_t b = bank.bank;
        BankStore &s = cs._banks;
        NoteStoredBank(s, b);
        s._systemExclusive[b] = BankRecord{b, bank.dataSize, bank.autoFlag};
        s._sysExData[b].swap(bank.data);
        EncodeBank(s, b);
    } catch (const std::bad_alloc &) {
        // The bank is left empty; a track that calls it gets nothing. The
        // file is converted without it, which makes it damaged.
        DropBank(cs._banks, bank.bank);
        ++cs._file._banksLost;
        return false;
    }
    if (bank.autoFlag == 1) {
        NoteBankUse(cs._banks, bank.bank);
        WriteBank(cs._banks, out, bank.bank, 1);
    }
    return true;
}

// Reads the two words of a track offset, loop or patch block; false when the
// block is cut short.
bool ReadSetting(WrkFile &file, const BlockHeader &block, PairBlock &pair, const char *kind) {
    if (ReadPair(file, pair) == 2) return true;
    BlockCutShort(file, block, kind);
    return false;
}

bool IsTrackSlot(int16_t track) { return track >= 0 && track < kTrackSlots; }

}  // namespace

void PassSyx(ConversionState &cs, WrkFile &file, MidOut &out) {
    FileState &f = cs._file;
    WalkBlocks(file, WalkLogOf(cs, 0), [&](const BlockHeader &block) {
        PairBlock pair;
        switch (static_cast<BlockId>(block.id)) {
        case BlockId::SysexBank:
            return StoreSysexBank(cs, file, block, out);
        case BlockId::TrackOffset:
            if (!ReadSetting(file, block, pair, "track offset")) return false;
            if (IsTrackSlot(pair.first)) f._trkOffset[pair.first] = pair.second;
            return true;
        case BlockId::TrackLoop:
            // The loop never reaches the output.
            return ReadSetting(file, block, pair, "track loop");
        case BlockId::TrackPatch:
            if (!ReadSetting(file, block, pair, "track patch")) return false;
            if (IsTrackSlot(pair.first)) f._trkPatch[pair.first] = pair.second;
            return true;
        default:
            return PassOverBlock(file, block);
        }
    });
}
