// The little-endian readers of work files, on exact bytes, and their bounds:
// a read that would pass the end of the file yields 0, sets `cut` and never
// moves the read position beyond the end.
#include "wrk/wrkfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "wrk_builder.h"

namespace {

WrkFile Over(const std::vector<uint8_t> &b) { return WrkFile{b.data(), b.size(), 0, false}; }

TEST(WrkFileTest, GetWordIsLittleEndianAndSigned) {
    struct Case {
        std::vector<uint8_t> bytes;
        int16_t value;
    } cases[] = {
        {{0xE8, 0x03}, 1000}, {{0xFF, 0xFF}, -1},    {{0x00, 0x80}, -32768},
        {{0xFF, 0x7F}, 32767}, {{0x10, 0xFF}, -240}, {{0x00, 0x00}, 0},
    };
    for (const Case &c : cases) {
        WrkFile f = Over(c.bytes);
        EXPECT_EQ(GetWord(f), c.value) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(f.pos, 2u);
        EXPECT_FALSE(f.cut);
    }
}

TEST(WrkFileTest, GetLongIsLittleEndianAndSigned) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t value;
    } cases[] = {
        {{0x20, 0xA1, 0x07, 0x00}, 500000},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
    };
    for (const Case &c : cases) {
        WrkFile f = Over(c.bytes);
        EXPECT_EQ(GetLong(f), c.value) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(f.pos, 4u);
        EXPECT_FALSE(f.cut);
    }
}

TEST(WrkFileTest, ReadsFollowOneAnother) {
    const std::vector<uint8_t> b = {0xE8, 0x03, 0x20, 0xA1, 0x07, 0x00, 0xC8, 1, 2, 3, 4, 5, 0x7F};
    WrkFile f = Over(b);
    EXPECT_EQ(GetWord(f), 1000);
    EXPECT_EQ(GetLong(f), 500000);
    EXPECT_EQ(GetByte(f), 0xC8);  // a byte is 0..255, not signed
    uint8_t two[2] = {0, 0};
    GetBytes(f, two, 2);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    SkipBytes(f, 3);
    EXPECT_EQ(GetByte(f), 0x7F);
    EXPECT_EQ(f.pos, b.size());
    EXPECT_FALSE(f.cut);
}

// Each read starts with `left` bytes before the end of the file.
TEST(WrkFileTest, ReadsPastTheEndYieldZeroAndSetCut) {
    const std::vector<uint8_t> b = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    struct Case {
        const char *name;
        size_t left;
        int64_t (*read)(WrkFile &);
    } cases[] = {
        {"GetByte with none left", 0, [](WrkFile &f) -> int64_t { return GetByte(f); }},
        {"GetWord with one left", 1, [](WrkFile &f) -> int64_t { return GetWord(f); }},
        {"GetWord with none left", 0, [](WrkFile &f) -> int64_t { return GetWord(f); }},
        {"GetLong with three left", 3, [](WrkFile &f) -> int64_t { return GetLong(f); }},
        {"GetLong with one left", 1, [](WrkFile &f) -> int64_t { return GetLong(f); }},
    };
    for (const Case &c : cases) {
        WrkFile f = Over(b);
        f.pos = b.size() - c.left;
        EXPECT_EQ(c.read(f), 0) << c.name;
        EXPECT_TRUE(f.cut) << c.name;
        EXPECT_LE(f.pos, b.size()) << c.name;
        // Still short: a second read is cut the same way.
        EXPECT_EQ(GetLong(f), 0) << c.name;
        EXPECT_LE(f.pos, b.size()) << c.name;
        EXPECT_TRUE(f.cut) << c.name;
    }
}

TEST(WrkFileTest, GetBytesAndSkipBytesPastTheEnd) {
    const std::vector<uint8_t> b = {1, 2, 3, 4};
    {
        WrkFile f = Over(b);
        f.pos = 2;
        uint8_t dst[8] = {};
        GetBytes(f, dst, 3);
        EXPECT_TRUE(f.cut);
        EXPECT_LE(f.pos, b.size());
    }
    {
        WrkFile f = Over(b);
        f.pos = 1;
        SkipBytes(f, 4);
        EXPECT_TRUE(f.cut);
        EXPECT_LE(f.pos, b.size());
    }
    {
        // A huge count must not wrap the position around.
        WrkFile f = Over(b);
        f.pos = 1;
        SkipBytes(f, SIZE_MAX);
        EXPECT_TRUE(f.cut);
        EXPECT_LE(f.pos, b.size());
    }
    {
        // Reading or skipping exactly to the end is no cut.
        WrkFile f = Over(b);
        uint8_t dst[4] = {};
        GetBytes(f, dst, 2);
        SkipBytes(f, 2);
        EXPECT_FALSE(f.cut);
        EXPECT_EQ(f.pos, b.size());
        EXPECT_EQ(dst[1], 2);
    }
}

TEST(WrkFileTest, ReadHeaderTakesTheFieldsAtTheirOffsets) {
    WrkBuilder w(480, 2, 64, 32, 100);
    std::vector<uint8_t> b = w.bytes;
    // The eight signature bytes at 0, and rewindStartPoint at 23 and markEnd
    // at 31, both unaligned 32-bit fields.
    b[0] = 's', b[7] = 'g';
    b[23] = 0x20, b[24] = 0xA1, b[25] = 0x07, b[26] = 0x00;
    b[31] = 0xFF, b[32] = 0xFF, b[33] = 0xFF, b[34] = 0xFF;
    WrkHeader h;
    ReadHeader(b.data(), h);
    EXPECT_EQ(h.initial[0], 's');
    EXPECT_EQ(h.initial[7], 'g');
    EXPECT_EQ(h.timeBase, 480);
    EXPECT_EQ(h.rewindStartPoint, 500000);
    EXPECT_EQ(h.markEnd, -1);
    EXPECT_EQ(h.tempoOffsetNumber, 2);
    EXPECT_EQ(h.tempoOffset[0], 64);
    EXPECT_EQ(h.tempoOffset[1], 32);
    EXPECT_EQ(h.tempoOffset[2], 100);
}

}  // namespace
