/*
 * Resets per-file members and empties the bank store by walking the list of bank numbers that
 * ListBank builds.
 */
#include "state/state.h"

void InitVar(ConversionState &cs) { cs._file = FileState{}; }

void EmptyBankStore(ConversionState &cs) {
    for (int i = 0; i < cs._numStoredBanks; ++i) {
        const uint8_t b = cs._storedBanks[i];
        cs._systemExclusive[b] = BankRecord{0, 0, 0};
        // Swapping with a temporary frees the memory; clear() would keep the capacity.
        std::vector<uint8_t>().swap(cs._sysExData[b]);
        std::vector<uint8_t>().swap(cs._sysExEvents[b]);
        cs._bankMending[b] = SyxMending{};
        cs._bankNoted[b] = false;
        cs._bankListed[b] = false;
    }
    cs._numStoredBanks = 0;
}

void ListBank(ConversionState &cs, uint8_t b) {
    // A bank stored again adds no second entry, so 256 slots suffice.
    if (cs._bankListed[b]) return;
    cs._bankListed[b] = true;
    cs._storedBanks[cs._numStoredBanks++] = b;
}
