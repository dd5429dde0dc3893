// System-exclusive banks. A bank holds raw messages, each from an F0 to an
// F7 byte, as the work file stores them. Each message becomes one sysex event
// F0 <length> <bytes after the F0, up to and including the F7>, and all the
// messages of a bank lie at one time: the delta time between them is 0.
//
// Every event written carries data bytes only (below 80 hex) before its
// final F7, as readers of MIDI files demand. A bank's bytes are walked once,
// outside or inside a message:
//
//   - an F0 opens a message; a second F0 before the F7 opens it afresh, and
//     the bytes after the first are not written;
//   - an F7 inside a message ends it, and the message is written;
//   - a byte above 7F inside a message (any but F0 and F7) is written
//     without its bit 7, as channel data is: mended;
//   - an F7 outside a message ends nothing and is left out: mended, as is a
//     run of bytes that ends in such an F7, a message without its F0;
//   - other bytes outside a message (between an F7 and the next F0, before
//     the first F0) and an unfinished message at the bank's end are not
//     written either; they never were, so that is no mending.
//
// F0 41 10 F7 gives F0 03 41 10 F7; F0 43 90 10 F7 gives F0 04 43 10 10 F7;
// F0 7E 7F 09 01 F7 F7 gives F0 05 7E 7F 09 01 F7 alone; F0 01 F7 02 F7
// gives F0 02 01 F7 alone. A bank's events therefore take at most about
// twice its size, however often its bytes repeat.
#include "smf/syx.h"

namespace {

// Walks the bank's messages as above, and appends their events to `events`
// when it is given, in the form a bank event writes: no delta time before
// the first message, 00 before every later one. Returns the bytes of the
// events; `mending` gets what had to be mended.
size_t EncodeSyx(const uint8_t *buf, uint32_t num, SyxMending &mending,
                 std::vector<uint8_t> *events) {
    mending = SyxMending{};
    size_t size = 0;
    bool open = false;     // inside a message
    uint32_t start = 0;    // its first byte after the F0
    uint32_t high = 0;     // its bytes above 7F so far
    uint32_t loose = 0;    // bytes outside a message since the last F7 or F0
    for (uint32_t i = 0; i < num; ++i) {
        const uint8_t b = buf[i];
        if (b == 0xF0) {
            open = true;
            start = i + 1;
            high = 0;
            loose = 0;
        } else if (b == 0xF7 && !open) {
            if (loose > 0)
                ++mending.withoutF0;
            else
                ++mending.strayF7;
            loose = 0;
        } else if (b == 0xF7) {
            const uint32_t length = i - start + 1;  // the F7 included
            uint8_t head[6] = {0x00, 0xF0};  // the length takes up to 4, all stored
            const size_t headSize = 2 + EncodeVarLen(head + 2, length);
            const size_t skip = size == 0 ? 1 : 0;  // no delta time before the first
            size += headSize - skip + length;
            if (events) {
                events->insert(events->end(), head + skip, head + headSize);
                for (uint32_t j = start; j <= i; ++j)
                    events->push_back(j < i ? buf[j] & 0x7F : 0xF7);
            }
            mending.highBytes += high;
            open = false;
            loose = 0;
        } else if (open) {
            if (b & 0x80) ++high;
        } else {
            ++loose;
        }
    }
    return size;
}

// The events of a bank's bytes, measured first so that they take one
// allocation of their exact size (which may throw std::bad_alloc).
std::vector<uint8_t> SyxEvents(const uint8_t *buf, uint32_t num, SyxMending &mending) {
    std::vector<uint8_t> events;
    events.reserve(EncodeSyx(buf, num, mending, nullptr));
    EncodeSyx(buf, num, mending, &events);
    return events;
}

// Banks are the one part of a work file that the output can repeat: every
// bank event writes its whole bank again. A file of a few hundred kilobytes
// could so ask for hundreds of gigabytes, and one chunk for more than its
// 32-bit length field holds. Sysex output therefore never carries the
// output past its limit (for a file 4 GiB, which keeps every chunk length
// in range too), and is measured before it is written.
bool RoomInOutput(const MidOut &out, uint64_t n) {
    return OutTell(out) + n + 4 <= out.limit;  // the end of track still follows
}

// Writes a bank's events as EncodeSyx gave them; sFlag not 0: with a delta
// time before the first message too.
void PutSyxEvents(MidOut &out, const std::vector<uint8_t> &events, int16_t sFlag) {
    if (out.tooLarge || events.empty()) return;
    const uint64_t n = events.size() + (sFlag != 0 ? 1 : 0);
    if (!RoomInOutput(out, n)) {
        out.tooLarge = true;
        return;
    }
    if (sFlag != 0) PutByte(out, 0x00);
    PutBytes(out, events.data(), events.size());
}

}  // namespace

bool SyxHasMessage(const uint8_t *buf, uint32_t num) {
    bool open = false;
    for (uint32_t i = 0; i < num; ++i) {
        if (buf[i] == 0xF0) open = true;
        if (buf[i] == 0xF7 && open) return true;
    }
    return false;
}

SyxMending SyxMendingOf(const uint8_t *buf, uint32_t num) {
    SyxMending m;
    EncodeSyx(buf, num, m, nullptr);
    return m;
}

bool Mended(const SyxMending &m) { return m.highBytes != 0 || m.strayF7 != 0 || m.withoutF0 != 0; }

void WriteSyx(MidOut &out, const uint8_t *buf, uint32_t num, int16_t sFlag) {
    SyxMending m;
    PutSyxEvents(out, SyxEvents(buf, num, m), sFlag);
}

void EncodeBank(BankStore &s, uint8_t b) {
    const std::vector<uint8_t> &data = s._sysExData[b];
    const uint32_t num = data.empty() ? 0 : s._systemExclusive[b].dataSize;
    s._sysExEvents[b] = SyxEvents(data.data(), num, s._bankMending[b]);
}

void NoteBankUse(BankStore &s, uint8_t b) {
    if (s._bankNoted[b] || !Mended(s._bankMending[b])) return;
    s._bankNoted[b] = true;
    s._mendedInUse.push_back(b);
}

bool BankHasMessage(const BankStore &s, uint8_t b) { return !s._sysExEvents[b].empty(); }

void WriteBank(const BankStore &s, MidOut &out, uint8_t b, int16_t sFlag) {
    PutSyxEvents(out, s._sysExEvents[b], sFlag);
}

void EmptyBankStore(BankStore &s) {
    for (int i = 0; i < s._numStoredBanks; ++i) {
        const uint8_t b = s._storedBanks[i];
        DropBank(s, b);
        s._systemExclusive[b] = BankRecord{0, 0, 0};
        s._bankNoted[b] = false;
        s._bankStored[b] = false;
    }
    s._numStoredBanks = 0;
    s._mendedInUse.clear();
}

void DropBank(BankStore &s, uint8_t b) {
    s._systemExclusive[b] = BankRecord{b, 0, 0};
    std::vector<uint8_t>().swap(s._sysExData[b]);
    std::vector<uint8_t>().swap(s._sysExEvents[b]);
    s._bankMending[b] = SyxMending{};
}

void NoteStoredBank(BankStore &s, uint8_t b) {
    if (s._bankStored[b]) return;
    s._bankStored[b] = true;
    s._storedBanks[s._numStoredBanks++] = b;
}
