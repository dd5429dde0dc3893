// System-exclusive banks: the bank store that the settings pass fills and
// the writers read, and the sysex events of a bank's bytes (smf/syx.cpp
// gives the rules by which a bank's bytes become events of data bytes, and
// what is mended on the way).
//
//   BankRecord, BankStore  one bank, and the store of all of them
//   EmptyBankStore   releases every bank buffer and leaves all banks empty
//   NoteStoredBank   notes a bank being stored, for EmptyBankStore
//   SyxHasMessage    whether a bank holds a message that it writes
//   SyxMending, SyxMendingOf, Mended
//                    what writing a bank mends
//   WriteSyx         the sysex events of a bank's bytes
//   EncodeBank, BankHasMessage, NoteBankUse, WriteBank
//                    the same for a bank of the bank store, encoded once
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smf/midout.h"

// Banks a sysex bank block or a bank event can name (the number is one byte).
constexpr int kBankCount = 256;

// One sysex bank; its bytes live in the matching _sysExData entry.
struct BankRecord {
    uint8_t bankNumber;
    uint16_t dataSize;  // number of bank bytes; 0 with no data means empty
    uint8_t autoFlag;   // 1: sent into the conductor track at time 0
};

// What the sysex encoder mended in a bank so that every event it writes
// carries data bytes only.
struct SyxMending {
    uint32_t highBytes;  // bytes above 7F inside a message: written without bit 7
    uint32_t strayF7;    // F7 bytes that end no message: left out
    uint32_t withoutF0;  // runs of bytes that end in an F7 but have no F0: left out
};

// The banks of one file, filled by the settings pass, read by the track
// writer, emptied for the next file.
struct BankStore {
    BankRecord _systemExclusive[kBankCount] = {};
    std::vector<uint8_t> _sysExData[kBankCount];
    // Each bank's sysex events, encoded once when it is stored, what that
    // mended, and whether its use has been noted in this file.
    std::vector<uint8_t> _sysExEvents[kBankCount];
    SyxMending _bankMending[kBankCount] = {};
    bool _bankNoted[kBankCount] = {};
    // The banks that needed mending, in the order the output first used them.
    std::vector<uint8_t> _mendedInUse;
    uint8_t _storedBanks[kBankCount] = {};  // the numbers of the banks stored, once each
    int _numStoredBanks = 0;                // so that emptying the store visits only them
    bool _bankStored[kBankCount] = {};      // whether a number is in _storedBanks
};

// Releases every bank buffer and leaves all banks empty.
void EmptyBankStore(BankStore &s);
// Notes that bank b is being stored, so that EmptyBankStore empties it.
void NoteStoredBank(BankStore &s, uint8_t b);
// Empties bank b alone: a bank that could not be stored whole.
void DropBank(BankStore &s, uint8_t b);

// Whether the bank holds a message that it writes.
bool SyxHasMessage(const uint8_t *buf, uint32_t num);
// What writing the bank mends.
SyxMending SyxMendingOf(const uint8_t *buf, uint32_t num);
bool Mended(const SyxMending &m);
// Writes the bank's messages; sFlag 0: the caller has written the first
// message's delta time. A bank that would carry the output past its limit
// writes nothing and sets out.tooLarge.
void WriteSyx(MidOut &out, const uint8_t *buf, uint32_t num, int16_t sFlag);

// The banks of the bank store. EncodeBank turns the bytes just stored for
// bank b into its events, once (it may throw std::bad_alloc); WriteBank
// writes them as WriteSyx would. NoteBankUse, called wherever a bank goes to
// the output, notes a bank that needed mending in _mendedInUse, once per
// bank and file.
void EncodeBank(BankStore &s, uint8_t b);
bool BankHasMessage(const BankStore &s, uint8_t b);
void NoteBankUse(BankStore &s, uint8_t b);
void WriteBank(const BankStore &s, MidOut &out, uint8_t b, int16_t sFlag);
