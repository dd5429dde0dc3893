// The sysex bank encoder as a table: bank bytes in, the events written out.
// Each message is counted from its F0 (or from the bank's start, as if the
// bank began with one) up to an F7; sFlag 0 means the caller has already
// written the first message's delta time.
#include "smf/smf.h"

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
    Bytes sFlag0;  // bytes written with sFlag 0
    Bytes sFlag1;  // bytes written with sFlag 1
};

std::vector<Case> Cases() {
    std::vector<Case> c = {
        {"one message", {0xF0, 0x41, 0x10, 0xF7}, {0xF0, 0x03, 0x41, 0x10, 0xF7},
         {0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7}},
        {"two messages",
         {0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x42, 0xF7},
         {0xF0, 0x03, 0x41, 0x10, 0xF7, 0x00, 0xF0, 0x02, 0x42, 0xF7},
         {0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7, 0x00, 0xF0, 0x02, 0x42, 0xF7}},
        {"empty bank", {}, {}, {}},
        {"no F7", {0xF0, 0x41, 0x10, 0x20}, {}, {}},
        {"bytes after the last F7 are dropped",
         {0xF0, 0x41, 0xF7, 0x55, 0x66, 0xF0, 0x01},
         {0xF0, 0x02, 0x41, 0xF7},
         {0x00, 0xF0, 0x02, 0x41, 0xF7}},
        {"first byte not F0 is counted as one", {0x41, 0x10, 0xF7}, {0xF0, 0x02, 0x10, 0xF7},
         {0x00, 0xF0, 0x02, 0x10, 0xF7}},
        {"second F0 starts afresh", {0xF0, 0x41, 0xF0, 0x42, 0xF7}, {0xF0, 0x02, 0x42, 0xF7},
         {0x00, 0xF0, 0x02, 0x42, 0xF7}},
        {"repeated F7 reaches back to the last F0",
         {0xF0, 0x41, 0xF7, 0x42, 0xF7},
         {0xF0, 0x02, 0x41, 0xF7, 0x00, 0xF0, 0x04, 0x41, 0xF7, 0x42, 0xF7},
         {0x00, 0xF0, 0x02, 0x41, 0xF7, 0x00, 0xF0, 0x04, 0x41, 0xF7, 0x42, 0xF7}},
        {"F7 as the first byte", {0xF7}, {0xF0, 0x00}, {0x00, 0xF0, 0x00}},
        {"F0 F7 is a message of length 1", {0xF0, 0xF7}, {0xF0, 0x01, 0xF7},
         {0x00, 0xF0, 0x01, 0xF7}},
        {"F7 F7 F7", {0xF7, 0xF7, 0xF7},
         {0xF0, 0x00, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x02, 0xF7, 0xF7},
         {0x00, 0xF0, 0x00, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x02, 0xF7, 0xF7}},
    };

    // 200 bytes after the F0: a two-byte length.
    const Bytes m200 = Body(200, 0x33);
    c.push_back({"200-byte message", Cat({{0xF0}, m200}), Cat({{0xF0, 0x81, 0x48}, m200}),
                 Cat({{0x00, 0xF0, 0x81, 0x48}, m200})});

    // A bank of 40000 bytes, more than a signed 16-bit count holds: one long
    // message of 39995 bytes after its F0 (length 82 B8 3B), then a short one
    // that ends at the bank's last byte.
    const Bytes mLong = Body(39995, 0x22);
    const Bytes bank40000 = Cat({{0xF0}, mLong, {0xF0, 0x05, 0x06, 0xF7}});
    EXPECT_EQ(bank40000.size(), 40000u);
    const Bytes mShort = {0x00, 0xF0, 0x03, 0x05, 0x06, 0xF7};
    c.push_back({"40000-byte bank", bank40000, Cat({{0xF0, 0x82, 0xB8, 0x3B}, mLong, mShort}),
                 Cat({{0x00, 0xF0, 0x82, 0xB8, 0x3B}, mLong, mShort})});

    // The largest bank a block can hold, with its only F7 at the very end.
    const Bytes mMax = Body(65534, 0x11);
    c.push_back({"65535-byte bank", Cat({{0xF0}, mMax}), Cat({{0xF0, 0x83, 0xFF, 0x7E}, mMax}),
                 Cat({{0x00, 0xF0, 0x83, 0xFF, 0x7E}, mMax})});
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
        EXPECT_EQ(Write(c.bank, 0), c.sFlag0) << c.name << ", sFlag 0";
        EXPECT_EQ(Write(c.bank, 1), c.sFlag1) << c.name << ", sFlag 1";
        // Any non-zero sFlag asks for a delta time before every message.
        EXPECT_EQ(Write(c.bank, -5), c.sFlag1) << c.name << ", sFlag -5";
        // A bank yields a message exactly when the encoder writes something.
        EXPECT_EQ(SyxHasMessage(c.bank.empty() ? nullptr : c.bank.data(),
                                static_cast<uint32_t>(c.bank.size())),
                  !c.sFlag0.empty())
            << c.name;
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
// marks the output, which is then refused.
TEST(SyxTest, BankThatWouldTakeTheOutputPastItsLimitIsNotWritten) {
    const Bytes bank = {0xF0, 0x42, 0xF7};  // 4 bytes with sFlag 0
    for (uint64_t used : {0xFFFFFFFFull - 8, 0xFFFFFFFFull - 7}) {
        MidOut out;
        OpenMemoryMidOut(out);
        out.limit = 0xFFFFFFFFull;
        out.flushed = used;  // as if the output already held that much
        WriteSyx(out, bank.data(), static_cast<uint32_t>(bank.size()), 0);
        const bool fits = used + 4 + 4 <= 0xFFFFFFFFull;  // the end of track follows
        EXPECT_EQ(out.tooLarge, !fits) << used;
        EXPECT_EQ(out.buf.size(), fits ? 4u : 0u) << used;
        // Once the output is refused, later banks write nothing either.
        if (!fits) {
            WriteSyx(out, bank.data(), static_cast<uint32_t>(bank.size()), 0);
            EXPECT_TRUE(out.buf.empty());
        }
    }
}

}  // namespace
