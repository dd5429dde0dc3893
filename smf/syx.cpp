// System-exclusive banks. A bank holds raw messages, each from an F0 to an
// F7 byte, as the work file stores them. Each message becomes one sysex event
// F0 <length> <bytes after the F0, up to and including the F7>, and all the
// messages of a bank lie at one time: the delta time between them is 0.
//
// The bytes are counted from the last F0 (or from the start of the bank, as
// if it began with one) to each F7, so bytes after the last F7 are dropped,
// and a bank without an F7 writes nothing at all.
//
// A bank is encoded once per file, when the settings pass stores it: its
// size in the output is worked out then, and when its messages take little
// more room than the bank itself (as they do but for odd runs of F7 bytes),
// the store keeps them ready to be copied by every bank event that calls the
// bank up.
#include "smf/smf.h"

#include <cstring>
#include <new>

bool SyxHasMessage(const uint8_t *buf, uint32_t num) {
    return num > 0 && buf != nullptr && std::memchr(buf, 0xF7, num) != nullptr;
}

namespace {

// Calls message(first, length) for each message of the bank: its `length`
// bytes from buf + first end with its F7.
template <class Message>
void ForEachMessage(const uint8_t *buf, uint32_t num, Message message) {
    uint32_t lastF0 = 0;
    for (uint32_t i = 0; i < num; ++i) {
        if (buf[i] == 0xF0)
            lastF0 = i;
        else if (buf[i] == 0xF7)
            message(lastF0 + 1, i - lastF0);
    }
}

// The bytes the bank's messages take in the output; sFlag 0: without the
// first message's delta time.
uint64_t SyxSize(const uint8_t *buf, uint32_t num, int16_t sFlag) {
    uint64_t size = 0;
    uint8_t length[4];
    ForEachMessage(buf, num, [&](uint32_t, uint32_t n) {
        size += 1 + 1 + EncodeVarLen(length, n) + n;
    });
    return size > 0 && sFlag == 0 ? size - 1 : size;
}

// Writes the bank's messages, each with its delta time 00 but for the
// first when sFlag is 0.
void EncodeSyx(MidOut &file, const uint8_t *buf, uint32_t num, int16_t sFlag) {
    bool delta = sFlag != 0;
    ForEachMessage(buf, num, [&](uint32_t first, uint32_t n) {
        if (delta) PutByte(file, 0x00);
        delta = true;
        PutByte(file, 0xF0);
        WriteVarLen(file, n);
        PutBytes(file, buf + first, n);
    });
}

// Banks are the one part of a work file that the output can repeat: every
// bank event writes its whole bank again, and repeated F7 bytes make a
// bank's messages grow with the square of its size. A damaged file of a few
// kilobytes could so ask for terabytes, and one chunk for more than its
// 32-bit length field holds. Sysex output therefore never carries the file
// past 4 GiB, which keeps every chunk length in range too; everything else
// the output holds is no larger than the work file it comes from.
bool RoomInOutput(const MidOut &file, uint64_t n) {
    if (cs._outputTooLarge) return false;
    if (OutTell(file) + n + 4 <= 0xFFFFFFFFu) return true;  // the end of track still follows
    cs._outputTooLarge = true;
    return false;
}

}  // namespace

void WriteSyx(MidOut &file, const uint8_t *buf, uint32_t num, int16_t sFlag) {
    if (RoomInOutput(file, SyxSize(buf, num, sFlag))) EncodeSyx(file, buf, num, sFlag);
}

void StoreBankEncoding(uint8_t b) {
    BankRecord &bank = cs._systemExclusive[b];
    std::vector<uint8_t> &data = cs._sysExData[b];
    const uint32_t num = data.empty() ? 0 : bank.dataSize;
    bank.outSize = SyxSize(data.data(), num, 0);
    bank.encoded = false;
    // Kept ready only when that costs at most about twice the bank.
    if (bank.outSize == 0 || bank.outSize > 2 * uint64_t{num} + 16) return;
    MidOut out;
    OpenMidOut(out, -1);
    try {
        out.buf.reserve(bank.outSize);
        EncodeSyx(out, data.data(), num, 0);
    } catch (const std::bad_alloc &) {
        return;  // the bank stays as stored and is encoded at each use
    }
    data.swap(out.buf);
    bank.encoded = true;
}

bool BankHasMessage(uint8_t b) { return cs._systemExclusive[b].outSize > 0; }

void WriteBank(MidOut &file, uint8_t b, int16_t sFlag) {
    const BankRecord &bank = cs._systemExclusive[b];
    const std::vector<uint8_t> &data = cs._sysExData[b];
    if (bank.outSize == 0) return;
    if (!RoomInOutput(file, bank.outSize + (sFlag != 0))) return;
    if (!bank.encoded) {
        EncodeSyx(file, data.data(), bank.dataSize, sFlag);
        return;
    }
    if (sFlag != 0) PutByte(file, 0x00);
    PutBytes(file, data.data(), data.size());
}
