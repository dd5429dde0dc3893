// The sysex bank encoder as a table: bank bytes in, the events written out,
// and what was mended on the way. A message runs from an F0 to an F7; every
// event carries data bytes only before its F7. sFlag 0 means the caller has
// already written the first message's delta time.
#include "smf/syx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace {

// A message of `n` bytes after its F0: n - 1 data bytes and the F7.
Bytes Body(size_t n, uint8_t fill) {
    Bytes b(n - 1, fill);
    b.push_back(0xF7);
    return b;
}

struct Case {
    std::string name;
    Bytes bank;
    Bytes sFlag0;  // bytes written with sFlag 0; with sFlag 1 a 00 comes first
    SyxMending mending;
};

std::vector<Case> Cases() {
    std::vector<Case> c = {
        // Sound banks, and the bytes that were never written.
        {"one message", {0xF0, 0x41, 0x10, 0xF7}, {0xF0, 0x03, 0x41, 0x10, 0xF7}, {}},
        {"two messages", {0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x42, 0xF7},
         {0xF0, 0x03, 0x41, 0x10, 0xF7, 0x00, 0xF0, 0x02, 0x42, 0xF7}, {}},
        {"empty bank", {}, {}, {}},
        {"no F7", {0xF0, 0x41, 0x10, 0x20}, {}, {}},
        {"bytes after the last F7 are dropped", {0xF0, 0x41, 0xF7, 0x55, 0x66, 0xF0, 0x01},
         {0xF0, 0x02, 0x41, 0xF7}, {}},
        {"bytes between an F7 and the next F0 are dropped",
         {0xF0, 0x41, 0xF7, 0x00, 0x99, 0xF0, 0x42, 0xF7},
         {0xF0, 0x02, 0x41, 0xF7, 0x00, 0xF0, 0x02, 0x42, 0xF7}, {}},
        {"bytes before the first F0 are dropped", {0x00, 0x00, 0xF0, 0x41, 0xF7},
         {0xF0, 0x02, 0x41, 0xF7}, {}},
        {"second F0 starts afresh", {0xF0, 0x41, 0xF0, 0x42, 0xF7}, {0xF0, 0x02, 0x42, 0xF7}, {}},
        {"F0 F7 is a message of length 1", {0xF0, 0xF7}, {0xF0, 0x01, 0xF7}, {}},
        {"high bytes that are not written are not mended",
         {0xF0, 0x90, 0xF0, 0x41, 0xF7, 0x88, 0xF0, 0x99}, {0xF0, 0x02, 0x41, 0xF7}, {}},

        // Banks that are mended.
        {"a byte above 7F in a message loses bit 7", {0xF0, 0x43, 0x90, 0x10, 0xF7},
         {0xF0, 0x04, 0x43, 0x10, 0x10, 0xF7}, {1, 0, 0}},
        {"every byte above 7F but F0 and F7", {0xF0, 0xFF, 0x80, 0xF8, 0x7F, 0xF7},
         {0xF0, 0x05, 0x7F, 0x00, 0x78, 0x7F, 0xF7}, {3, 0, 0}},
        {"a stray F7 after a message", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF7},
         {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0, 1, 0}},
        {"a message without its F0", {0xF0, 0x01, 0xF7, 0x02, 0xF7}, {0xF0, 0x02, 0x01, 0xF7},
         {0, 0, 1}},
        {"a bank that does not begin with F0", {0x41, 0x10, 0xF7}, {}, {0, 0, 1}},
        {"F7 as the only byte", {0xF7}, {}, {0, 1, 0}},
        {"F7 F7 F7", {0xF7, 0xF7, 0xF7}, {}, {0, 3, 0}},
        {"all three", {0xF7, 0xF0, 0xC0, 0xF7, 0x05, 0xF7, 0xF0, 0x42, 0xF7, 0xF7},
         {0xF0, 0x02, 0x40, 0xF7, 0x00, 0xF0, 0x02, 0x42, 0xF7}, {1, 2, 1}},
    };

    // 200 bytes after the F0: a two-byte length.
    const Bytes m200 = Body(200, 0x33);
    c.push_back({"200-byte message", Cat({{0xF0}, m200}), Cat({{0xF0, 0x81, 0x48}, m200}), {}});

    // A bank of 40000 bytes, more than a signed 16-bit count holds: one long
    // message of 39995 bytes after its F0 (length 82 B8 3B), then a short one
    // that ends at the bank's last byte.
    const Bytes mLong = Body(39995, 0x22);
    const Bytes bank40000 = Cat({{0xF0}, mLong, {0xF0, 0x05, 0x06, 0xF7}});
    EXPECT_EQ(bank40000.size(), 40000u);
    c.push_back({"40000-byte bank", bank40000,
                 Cat({{0xF0, 0x82, 0xB8, 0x3B}, mLong, {0x00, 0xF0, 0x03, 0x05, 0x06, 0xF7}}), {}});

    // The largest bank a block can hold, with its only F7 at the very end.
    const Bytes mMax = Body(65534, 0x11);
    c.push_back({"65535-byte bank", Cat({{0xF0}, mMax}), Cat({{0xF0, 0x83, 0xFF, 0x7E}, mMax}), {}});

    // A damaged bank of nothing but F7 bytes writes nothing at all.
    c.push_back({"65535 F7 bytes", Bytes(65535, 0xF7), {}, {0, 65535, 0}});
    return c;
}

Bytes Write(const Bytes &bank, int16_t sFlag) {
    MidOut out;
    OpenMemoryMidOut(out);
    WriteSyx(out, bank.empty() ? nullptr : bank.data(), static_cast<uint32_t>(bank.size()), sFlag);
    return out.buf;
}

TEST(SyxTest, WriteSyxTable) {
    for (const Case &c : Cases()) {
        const uint8_t *bank = c.bank.empty() ? nullptr : c.bank.data();
        const uint32_t size = static_cast<uint32_t>(c.bank.size());
        const Bytes sFlag1 = c.sFlag0.empty() ? Bytes{} : Cat({{0x00}, c.sFlag0});
        EXPECT_EQ(Write(c.bank, 0), c.sFlag0) << c.name << ", sFlag 0";
        EXPECT_EQ(Write(c.bank, 1), sFlag1) << c.name << ", sFlag 1";
        // Any non-zero sFlag asks for a delta time before every message.
        EXPECT_EQ(Write(c.bank, -5), sFlag1) << c.name << ", sFlag -5";
        // A bank yields a message exactly when the encoder writes something.
        EXPECT_EQ(SyxHasMessage(bank, size), !c.sFlag0.empty()) << c.name;
        const SyxMending m = SyxMendingOf(bank, size);
        EXPECT_EQ(m.highBytes, c.mending.highBytes) << c.name;
        EXPECT_EQ(m.strayF7, c.mending.strayF7) << c.name;
        EXPECT_EQ(m.withoutF0, c.mending.withoutF0) << c.name;
        EXPECT_EQ(Mended(m), c.mending.highBytes + c.mending.strayF7 + c.mending.withoutF0 > 0)
            << c.name;
    }
}

// However its bytes lie, a bank's events take at most twice its size: here
// for banks of the shortest message repeated, and of F7 or F0 F7 mixed in
// every way over 12 bytes.
TEST(SyxTest, EventsStayWithinTwiceTheBank) {
    Bytes pairs;
    while (pairs.size() < 65534) pairs = Cat({pairs, {0xF0, 0xF7}});
    EXPECT_EQ(Write(pairs, 1).size(), 4u * 32767);
    for (uint32_t pattern = 0; pattern < (1u << 12); ++pattern) {
        Bytes bank;
        for (int i = 0; i < 12; ++i) bank.push_back(pattern >> i & 1 ? 0xF7 : 0xF0);
        EXPECT_LE(Write(bank, 1).size(), 2 * bank.size()) << pattern;
    }
}

TEST(SyxTest, AppendsAfterWhatIsThere) {
    MidOut out;
    OpenMemoryMidOut(out);
    PutByte(out, 0x64);  // a delta time the caller wrote
    const Bytes bank = {0xF0, 0x42, 0xF7};
    WriteSyx(out, bank.data(), static_cast<uint32_t>(bank.size()), 0);
    EXPECT_EQ(out.buf, (Bytes{0x64, 0xF0, 0x02, 0x42, 0xF7}));
}

// A bank that would carry the output past its limit (for a file 4 GiB,
// and so, perhaps, a chunk past its 32-bit length field) writes nothing and
// marks the output, which is then refused; so does a bank of the bank
// store, as a bank event writes it.
TEST(SyxTest, BankThatWouldTakeTheOutputPastItsLimitIsNotWritten) {
    static BankStore cs;
    const Bytes bank = {0xF0, 0x42, 0xF7};  // 4 bytes with sFlag 0
    NoteStoredBank(cs, 9);
    cs._systemExclusive[9] = BankRecord{9, 3, 0};
    cs._sysExData[9] = bank;
    EncodeBank(cs, 9);
    for (bool fromStore : {false, true}) {
        for (uint64_t used : {0xFFFFFFFFull - 8, 0xFFFFFFFFull - 7}) {
            MidOut out;
            OpenMemoryMidOut(out);
            out.limit = 0xFFFFFFFFull;
            out.flushed = used;  // as if the output already held that much
            auto write = [&] {
                if (fromStore)
                    WriteBank(cs, out, 9, 0);
                else
                    WriteSyx(out, bank.data(), static_cast<uint32_t>(bank.size()), 0);
            };
            write();
            const bool fits = used + 4 + 4 <= 0xFFFFFFFFull;  // the end of track follows
            EXPECT_EQ(out.tooLarge, !fits) << used;
            EXPECT_EQ(out.buf.size(), fits ? 4u : 0u) << used;
            // Once the output is refused, later banks write nothing either.
            if (!fits) {
                write();
                EXPECT_TRUE(out.buf.empty());
            }
        }
    }
    EmptyBankStore(cs);
}

// A caller that holds the output in memory sets a lower limit; a bank is
// refused at that limit as at 4 GiB.
TEST(SyxTest, LowerOutputLimitRefusesABankAtThatLimit) {
    const Bytes bank = {0xF0, 0x42, 0xF7};  // 4 bytes with sFlag 0
    for (uint64_t used : {92u, 93u}) {
        MidOut out;
        OpenMemoryMidOut(out);
        out.limit = 100;
        out.flushed = used;
        WriteSyx(out, bank.data(), static_cast<uint32_t>(bank.size()), 0);
        EXPECT_EQ(out.tooLarge, used == 93u) << used;
        EXPECT_EQ(out.buf.size(), used == 93u ? 0u : 4u) << used;
    }
}

}  // namespace
