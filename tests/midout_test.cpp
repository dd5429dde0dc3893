// The big-endian and variable-length encoders, pinned to exact bytes, and the
// output stream's patching of a length that was written earlier.
#include "smf/smf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/platform.h"

#include "bytes.h"

namespace {

Bytes Encode(const std::function<void(MidOut &)> &write) {
    MidOut out;
    OpenMidOut(out, -1);
    write(out);
    return out.buf;
}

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

TEST(MidOutTest, BeginTrackChunkRecordsWhereItsLengthGoes) {
    cs._chunkStart.clear();
    MidOut out;
    OpenMidOut(out, -1);
    PutBytes(out, "MThd", 4);
    BeginTrackChunk(out);
    PutByte(out, 0x00);
    BeginTrackChunk(out);
    ASSERT_EQ(cs._chunkStart.size(), 2u);
    EXPECT_EQ(cs._chunkStart[0], 8u);
    EXPECT_EQ(cs._chunkStart[1], 17u);
    PatchLong(out, cs._chunkStart[1], 0x01020304);
    EXPECT_EQ(Bytes(out.buf.begin() + 17, out.buf.end()), (Bytes{1, 2, 3, 4}));
    cs._chunkStart.clear();
}

// A long track leaves the buffer before its length is known: the patch must
// reach bytes that were already handed to the file, and the bytes still
// in the buffer alike. The file is the program's own temporary output,
// put in place as a conversion puts it.
TEST(MidOutTest, PatchLongReachesBytesAlreadyFlushed) {
    const std::string name = "vok_midout_test.mid";
    std::string temp = ".vok_midout_test.mid.XXXXXX";
    KeptAttributes keep;
    int error = 0;
    ASSERT_EQ(OutputProblem(name, keep), 0);
    int fd = CreateTemp(temp, keep, error);
    ASSERT_GE(fd, 0) << ErrorText(error);
    MidOut out;
    OpenMidOut(out, fd);
    const size_t total = 300000;
    for (size_t i = 0; i < total; ++i) PutByte(out, static_cast<uint8_t>(i * 7));
    EXPECT_EQ(OutTell(out), total);
    PatchLong(out, 10, 0xA1B2C3D4);
    PatchLong(out, total - 4, 0x01020304);
    // Straddling: the patched value may lie on both sides of a flush.
    PatchLong(out, 65534, 0x11223344);
    ASSERT_TRUE(FlushMidOut(out));
    EXPECT_EQ(out.error, 0);
    ASSERT_TRUE(CommitTemp(fd, name, error)) << ErrorText(error);
    EXPECT_EQ(KindOf(temp), PathKind::Missing);

    Bytes expected(total);
    for (size_t i = 0; i < total; ++i) expected[i] = static_cast<uint8_t>(i * 7);
    const auto put = [&](size_t at, Bytes v) {
        for (size_t i = 0; i < 4; ++i) expected[at + i] = v[i];
    };
    put(10, {0xA1, 0xB2, 0xC3, 0xD4});
    put(total - 4, {0x01, 0x02, 0x03, 0x04});
    put(65534, {0x11, 0x22, 0x33, 0x44});

    Bytes got;
    FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int ch;
    while ((ch = std::fgetc(f)) != EOF) got.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    std::remove(name.c_str());
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == expected);
}

}  // namespace
