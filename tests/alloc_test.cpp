// Memory that cannot be had. The test binary's operator new fails, when
// asked to, for one size of request; a conversion in memory then meets the
// failure where that size is allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bytes.h"
#include "vok/core.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

size_t failSize = 0;  // a request of this many bytes fails; 0: none does
// When not 0, the request of this number (counting from 1) fails, and
// every request counts.
size_t failAt = 0;
size_t requests = 0;

}  // namespace

// Every form that allocates and frees plainly is replaced, so that memory
// always goes back the way it came (a sanitizer runtime checks that).
void *operator new(size_t n) {
    if (failSize != 0 && n == failSize) throw std::bad_alloc();
    if (failAt != 0 && ++requests == failAt) throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](size_t n, const std::nothrow_t &tag) noexcept { return operator new(n, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// A bank whose buffer cannot be had stays empty, the settings pass ends
// there (bank 2 after it is neither stored nor sent), the rest of the file
// is converted, and the file counts as damaged: the run's status is 2.
TEST(AllocTest, ABankWithoutMemoryMakesTheFileDamaged) {
    const Bytes big = Cat({{0xF0}, Bytes(39999, 0x11), {0xF7}});
    WrkBuilder w(120);
    w.Sysex(1, 1, "", big)
        .Sysex(2, 1, "", {0xF0, 0x42, 0xF7})
        .Tempo({{0, 12000}})
        .Track(0, "", "", 0)
        .Events(0, {{0, 0xF0, 1, 0, 0}, {0, 0xF0, 2, 0, 0}, {10, 0xB0, 7, 1, 0}})
        .End();
    static Converter &cs = *NewConverter().release();
    std::vector<uint8_t> mid;
    failSize = big.size();
    const ConvertResult result = ConvertBytes(cs, w.bytes.data(), w.bytes.size(), mid);
    failSize = 0;
    // The core prints nothing; the message comes back for the program.
    EXPECT_EQ(result.banksLost, 1u);
    const std::vector<ResultLine> lines = ResultLines(result, nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].about, LineAbout::Aside);
    EXPECT_EQ(lines[0].text, "Memory allocation error..");
    EXPECT_EQ(result.outcome, Outcome::Damaged);
    EXPECT_EQ(CheckSmf(mid), "");
    const std::vector<SmfChunk> chunks = SmfChunks(mid);
    ASSERT_EQ(chunks.size(), 2u);
    const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_TRUE(std::equal(tempo.rbegin(), tempo.rend(), chunks[0].data.rbegin()));
    EXPECT_EQ(chunks[1].data, (Bytes{0x0A, 0xB0, 0x07, 0x01, 0x00, 0xFF, 0x2F, 0x00}));

    // With memory, the same file converts cleanly.
    EXPECT_EQ(ConvertBytes(cs, w.bytes.data(), w.bytes.size(), mid).outcome, Outcome::Converted);
}

// A listing learns what the conversion says beyond the damage (here a
// mended sysex bank) by converting the file first. Memory that fails at
// any one request, in that conversion or in the listing, never gives a
// listing that is wrong: the listing is whole and damaged, or the outcome
// is OutOfMemory, or the failure comes out of the listing (the program
// reports both as "Memory allocation error....." and exit status 1).
TEST(AllocTest, AListingNeverHidesWhatItsConversionRanShortOf) {
    WrkBuilder w(120);
    w.Sysex(1, 0, "", {0xF0, 0x43, 0x90, 0x10, 0xF7})
        .Track(0, "", "", 0)
        .Events(0, {{0, 0xF0, 1, 0, 0}, {10, 0x90, 60, 100, 5}})
        .End();
    static Converter &cs = *NewConverter().release();
    std::string want;
    const ConvertResult whole = ListBytes(cs, w.bytes.data(), w.bytes.size(), "song.wrk", false, want);
    ASSERT_EQ(whole.outcome, Outcome::Damaged);
    ASSERT_EQ(whole.mended.size(), 1u);
    size_t ranShort = 0, step = 1;
    for (;; ++step) {
        SCOPED_TRACE("request " + std::to_string(step));
        std::string text;
        requests = 0;
        failAt = step;
        bool thrown = false;
        ConvertResult r;
        try {
            r = ListBytes(cs, w.bytes.data(), w.bytes.size(), "song.wrk", false, text);
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
        const bool reached = requests >= step;
        failAt = 0;
        if (!reached) {
            EXPECT_EQ(r.outcome, Outcome::Damaged);
            EXPECT_EQ(text, want);
            break;
        }
        ++ranShort;
        if (thrown) continue;
        EXPECT_NE(r.outcome, Outcome::Converted);
        if (r.outcome != Outcome::OutOfMemory) {
            EXPECT_EQ(r.outcome, Outcome::Damaged);
            EXPECT_EQ(r.mended, whole.mended);
            EXPECT_EQ(text, want);
        }
    }
    EXPECT_GT(ranShort, 10u);
    std::printf("a listing of %zu bytes: %zu of its memory requests made to fail\n", w.bytes.size(),
                ranShort);
}

}  // namespace
