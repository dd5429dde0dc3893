#include "state/state.h"

void InitVar(ConversionState &cs) { cs._file = FileState{}; }

void EmptyBankStore(ConversionState &cs) {
    for (int b = 0; b < kBankCount; ++b) {
        cs._systemExclusive[b] = BankRecord{0, 0, 0};
        std::vector<uint8_t>().swap(cs._sysExData[b]);
        std::vector<uint8_t>().swap(cs._sysExEvents[b]);
        cs._bankMending[b] = SyxMending{};
        cs._bankNoted[b] = false;
    }
}
