/*
 * Holds the one conversion state and resets it in two ways: InitVar assigns the per-file members,
 * leaving the bank store alone, and EmptyBankStore walks the list that ListBank builds, so its
 * work follows the banks listed, not all 256.
 */
#include "driver/state.h"

#include <cstring>

ConversionState cs;

const char _maker[] = "Converted by vok from a WRK work file to SMF";
static_assert(sizeof(_maker) == kMakerLength + 1, "the marker text is 44 bytes");

void InitVar() {
    cs._timeBase = 0;
    cs._tempoOffset = 1.0f;
    cs._wrkTempo = 0;
    cs._wrkTempoMapNumber = 0;
    cs._tempoTime = 0;
    cs._tempoDeltaTime = 0;
    cs._midiTempo = 0;
    cs._dataBlockID = 0;
    cs._dataBlockSize = 0;
    cs._blockStart = 0;
    cs._damage = Damage{false, 0, std::string()};
    cs._mended.clear();
    cs._bankLost = false;
    for (Damage &d : cs._passDamage) d = Damage{false, 0, std::string()};
    std::memset(cs._trkPatch, 0, sizeof cs._trkPatch);
    std::memset(cs._trkOffset, 0, sizeof cs._trkOffset);
    cs._chunkStart.clear();
    cs._ctn = 0;
    cs._trackInfo = TrackRecord{};
    cs._trackNumber = 0;
    cs._numberOfEvent = 0;
    cs._isNoteEvent = 0;
    cs._numEvent = 0;
    cs._numNoteOff = 0;
    cs._offset = 0;
    cs._offsetFlag = 0;
    cs._currentStatus = 0;
    cs._numberOfTrack = 0;
    cs._outOfMemory = false;
    cs._outputTooLarge = false;
}

void EmptyBankStore() {
    for (int i = 0; i < cs._numStoredBanks; ++i) {
        const uint8_t b = cs._storedBanks[i];
        cs._systemExclusive[b] = BankRecord{0, 0, 0};
        // Swapping with an empty vector gives up the buffer; clear() would keep its capacity.
        std::vector<uint8_t>().swap(cs._sysExData[b]);
        std::vector<uint8_t>().swap(cs._sysExEvents[b]);
        cs._bankMending[b] = SyxMending{};
        cs._bankNoted[b] = false;
        // Left set, this would make the next ListBank of b return early, and that bank would never
        // be emptied.
        cs._bankListed[b] = false;
    }
    cs._numStoredBanks = 0;
}

void ListBank(uint8_t b) {
    // Listing a number once keeps the count within the 256 entries of _storedBanks.
    if (cs._bankListed[b]) return;
    cs._bankListed[b] = true;
    cs._storedBanks[cs._numStoredBanks++] = b;
}
