// The big-endian and variable-length encoders, pinned to exact bytes, and the
// output stream's writing of a chunk length over bytes written earlier.
#include "smf/midout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/chunk_lengths.h"

#include "bytes.h"

namespace {

// Returns the buffer as the whole output, which holds for the few bytes each case writes to a
// memory stream.
Bytes Encode(const std::function<void(MidOut &)> &write) {
    MidOut out;
    OpenMemoryMidOut(out);
    write(out);
    return out.buf;
}

// Seven bits go in each byte, highest first, with the top bit set on all but the last. 0x1F4 is
// 500, or 3 * 128 + 116, giving 0x83 0x74. The cases sit on both sides of each change of length,
// such as 0x7F and 0x80.
TEST(MidOutTest, WriteVarLenIsTheShortestQuantity) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {0x40, {0x40}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x1F4, {0x83, 0x74}},
        {0x2000, {0xC0, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0x08000000, {0xC0, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        // No encoding exists above 28 bits: the largest one is written.
        {0x10000000, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Encode([&](MidOut &o) { WriteVarLen(o, c.value); }), c.bytes)
            << "value 0x" << std::hex << c.value;
    }
}

// Negative values come out in two's complement, so -2 as a long ends in 0xFE after three 0xFF. The
// end of track carries its own delta time, the leading 0x00, and a new track chunk has a length of
// four zero bytes to be filled in later.
TEST(MidOutTest, FixedWidthWritersAreBigEndian) {
    struct Case {
        const char *name;
        std::function<void(MidOut &)> write;
        Bytes bytes;
    } cases[] = {
        {"WriteWord 480", [](MidOut &o) { WriteWord(o, 480); }, {0x01, 0xE0}},
        {"WriteWord -1", [](MidOut &o) { WriteWord(o, -1); }, {0xFF, 0xFF}},
        {"WriteWord -32768", [](MidOut &o) { WriteWord(o, INT16_MIN); }, {0x80, 0x00}},
        {"WriteLong 6", [](MidOut &o) { WriteLong(o, 6); }, {0x00, 0x00, 0x00, 0x06}},
        {"WriteLong 0", [](MidOut &o) { WriteLong(o, 0); }, {0x00, 0x00, 0x00, 0x00}},
        {"WriteLong 0x12345678", [](MidOut &o) { WriteLong(o, 0x12345678); },
         {0x12, 0x34, 0x56, 0x78}},
        {"WriteLong -2", [](MidOut &o) { WriteLong(o, -2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"WriteEOT", [](MidOut &o) { WriteEOT(o); }, {0x00, 0xFF, 0x2F, 0x00}},
        {"WriteEOT after other bytes",
         [](MidOut &o) {
             PutByte(o, 0x90);
             WriteEOT(o);
         },
         {0x90, 0x00, 0xFF, 0x2F, 0x00}},
        {"BeginTrackChunk", [](MidOut &o) { BeginTrackChunk(o); },
         {0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) EXPECT_EQ(Encode(c.write), c.bytes) << c.name;
}

// The place recorded is that of the length, after the chunk's name: 4 bytes of "MThd" and 4 of
// "MTrk" give 8. The length ends at 12, one byte follows, and the next name ends at 17.
TEST(MidOutTest, BeginTrackChunkRecordsWhereItsLengthGoes) {
    MidOut out;
    OpenMemoryMidOut(out);
    PutBytes(out, "MThd", 4);
    BeginTrackChunk(out);
    PutByte(out, 0x00);
    BeginTrackChunk(out);
    ASSERT_EQ(out.chunkStart.size(), 2u);
    EXPECT_EQ(out.chunkStart[0], 8u);
    EXPECT_EQ(out.chunkStart[1], 17u);
    WriteLongAt(out, out.chunkStart[1], 0x01020304);
    EXPECT_EQ(Bytes(out.buf.begin() + 17, out.buf.end()), (Bytes{1, 2, 3, 4}));
}

// A long track leaves the buffer before its length is known: the length
// must reach bytes that were already handed to the sink, and the bytes still
// in the buffer alike.
TEST(MidOutTest, WriteLongAtReachesBytesAlreadyFlushed) {
    // Receives what the sink is given; declared before `out` so that it outlives the stream.
    Bytes got;
    MidOut out;
    OpenMidOut(out, MemorySink(got), UINT64_MAX);
    const size_t total = 300000;
    // Multiplying by 7 gives 256 different values in a row before repeating, so bytes shifted by a
    // few places do not match.
    for (size_t i = 0; i < total; ++i) PutByte(out, static_cast<uint8_t>(i * 7));
    EXPECT_EQ(OutTell(out), total);
    // Proves that some bytes have left the buffer; without that, the early write would test
    // nothing.
    EXPECT_LT(out.buf.size(), total);
    WriteLongAt(out, 10, 0xA1B2C3D4);
    WriteLongAt(out, total - 4, 0x01020304);
    // Straddling: the value may lie on both sides of a flush.
    WriteLongAt(out, 65534, 0x11223344);
    // The tail is still in the buffer until this flush, so `got` is complete only after it.
    ASSERT_TRUE(FlushMidOut(out));
    EXPECT_EQ(out.error, 0);

    Bytes expected(total);
    for (size_t i = 0; i < total; ++i) expected[i] = static_cast<uint8_t>(i * 7);
    // Applies the same values to a plain copy, high byte first. The one at 65534 covers two bytes
    // on each side of 65536.
    const auto put = [&](size_t at, Bytes v) {
        for (size_t i = 0; i < 4; ++i) expected[at + i] = v[i];
    };
    put(10, {0xA1, 0xB2, 0xC3, 0xD4});
    put(total - 4, {0x01, 0x02, 0x03, 0x04});
    put(65534, {0x11, 0x22, 0x33, 0x44});

    // Writing over earlier bytes must not lengthen the output.
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == expected);
}

}  // namespace
