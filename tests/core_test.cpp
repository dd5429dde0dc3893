// The in-memory interface of the conversion core: a work file in memory
// converts into memory exactly as vok converts it on disk, the progress
// callback sees every track chunk, an output limit is kept to the byte, and
// failures of the caller's reads and writes come back as results.
#include "vok/core.h"

#include <cerrno>

#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

ConverterPtr converter = NewConverter();
Converter &cs = *converter;

// Three tracks, one of them empty, a tempo map and an auto-send bank that a
// bank event calls up again.
std::vector<uint8_t> Song() {
    WrkBuilder w(480);
    w.Sysex(2, 1, "GM on", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    w.TrackPatch(0, 33).TrackOffset(1, -120);
    w.Tempo({{0, 12000}, {1920, 9000}});
    w.Track(0, "Bass", "Fretless", 1, -12, 10);
    w.Events(0, {{0, 0x90, 40, 100, 480}, {480, 0xB0, 7, 90, 0}, {960, 0xF0, 2, 0, 0}});
    w.Track(1, "Lead", "", 2);
    w.Events(1, {{240, 0x90, 72, 80, 120}, {120, 0xE0, 0, 64, 0}});
    w.Events(2, {});
    w.End();
    return w.bytes;
}

// Counts the marks, and checks that each says how much of the file was read.
struct Marks {
    int count = 0;
    uint64_t read = 0;
    uint64_t size = 0;
};
void CountMark(void *context, uint64_t read, uint64_t size) {
    Marks &m = *static_cast<Marks *>(context);
    ++m.count;
    EXPECT_GT(read, m.read);
    EXPECT_LE(read, size);
    m.read = read;
    m.size = size;
}

class CoreTest : public VokTest {};

TEST_F(CoreTest, MemoryIntoMemoryIsWhatVokWrites) {
    const std::vector<uint8_t> song = Song();
    Marks marks;
    std::vector<uint8_t> mid;
    const ConvertResult r = ConvertBytes(cs, song.data(), song.size(), mid, kFileOutputLimit,
                                         ProgressMark{&marks, CountMark});
    EXPECT_EQ(r.outcome, Outcome::Converted);
    EXPECT_EQ(r.outputSize, mid.size());
    EXPECT_TRUE(ResultLines(r, nullptr).empty());
    EXPECT_EQ(marks.size, song.size());
    EXPECT_EQ(CheckSmf(mid), "");
    // One mark per track chunk after the conductor track.
    ASSERT_GE(mid.size(), 14u);
    EXPECT_EQ(marks.count, (mid[10] << 8 | mid[11]) - 1);
    EXPECT_EQ(marks.count, 3);

    WriteFile("song.wrk", song);
    const VokRun run = Run({"song"});
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_TRUE(SameBytes(ReadFile("song.mid"), mid));

    // The listing too.
    for (bool json : {false, true}) {
        std::string text;
        EXPECT_EQ(ListBytes(cs, song.data(), song.size(), "song.wrk", json, text).outcome,
                  Outcome::Converted);
        const VokRun dump = Run(json ? std::vector<std::string>{"--dump", "--json", "song"}
                                     : std::vector<std::string>{"--dump", "song"});
        EXPECT_EQ(dump.out, text) << (json ? "JSON" : "text");
    }
}

// A damaged file and a file that is no work file give their results, and
// the damage its offset and words.
TEST_F(CoreTest, DamageAndNoWorkFileComeBackAsResults) {
    std::vector<uint8_t> song = Song();
    song.resize(song.size() - 20);
    std::vector<uint8_t> mid;
    ConvertResult r = ConvertBytes(cs, song.data(), song.size(), mid);
    EXPECT_EQ(r.outcome, Outcome::Damaged);
    EXPECT_EQ(CheckSmf(mid), "");
    WriteFile("song.wrk", song);
    const VokRun run = Run({"song"});
    char warning[200];
    std::snprintf(warning, sizeof warning, "vok: song.wrk: offset 0x%zx: %s; converted up to there\n",
                  r.places.at(0).offset, r.places.at(0).what.c_str());
    EXPECT_EQ(run.err, warning);
    EXPECT_TRUE(SameBytes(ReadFile("song.mid"), mid));

    r = ConvertBytes(cs, song.data(), 100, mid);
    EXPECT_EQ(r.outcome, Outcome::NotWork);
    EXPECT_EQ(r.notWork, "100 bytes, shorter than the 112-byte header");
    r = ConvertBytes(cs, nullptr, 0, mid);
    EXPECT_EQ(r.outcome, Outcome::NotWork);
}

// The output may take exactly its limit; one byte less is refused, whether
// the bytes come from events or from a bank that a bank event repeats, and
// the memory taken stays near the limit.
TEST(CoreLimit, AnOutputPastItsLimitIsRefused) {
    WrkBuilder w(96);
    w.Sysex(0, 0, "big", [] {
        std::vector<uint8_t> b(60000, 0x11);
        b.front() = 0xF0;
        b.back() = 0xF7;
        return b;
    }());
    std::vector<WrkEv> events;
    for (uint32_t i = 0; i < 200; ++i) events.push_back({i * 10, 0xF0, 0, 0, 0});
    const std::vector<uint8_t> banks = w.Events(0, events).End().bytes;
    const std::vector<uint8_t> song = Song();
    for (const std::vector<uint8_t> *file : {&song, &banks}) {
        std::vector<uint8_t> whole;
        ASSERT_EQ(ConvertBytes(cs, file->data(), file->size(), whole).outcome, Outcome::Converted);
        std::vector<uint8_t> mid;
        EXPECT_EQ(ConvertBytes(cs, file->data(), file->size(), mid, whole.size()).outcome,
                  Outcome::Converted);
        EXPECT_EQ(mid, whole);
        for (uint64_t limit : {uint64_t(whole.size() - 1), uint64_t(100), uint64_t(0)}) {
            const ConvertResult r = ConvertBytes(cs, file->data(), file->size(), mid, limit);
            EXPECT_EQ(r.outcome, Outcome::TooLarge) << limit;
            EXPECT_LE(mid.size(), limit + 65536) << limit;
        }
    }
}

// A work file read through the caller's read function, and the failures of
// that function and of the output's write function.
struct Pieces {
    const std::vector<uint8_t> *bytes;
    uint64_t failAt;  // a read reaching this offset fails
};

size_t ReadPieces(void *context, uint64_t offset, uint8_t *dst, size_t n, int *error) {
    const Pieces &p = *static_cast<const Pieces *>(context);
    size_t got = 0;
    while (got < n && offset + got < p.bytes->size()) {
        if (offset + got >= p.failAt) {
            *error = EIO;
            break;
        }
        dst[got] = (*p.bytes)[offset + got];
        ++got;
    }
    return got;
}

int FailWrites(void *, uint64_t, const uint8_t *, size_t) { return ENOSPC; }

TEST(CoreIo, ReadAndWriteFunctionsOfTheCaller) {
    const std::vector<uint8_t> song = Song();
    std::vector<uint8_t> want;
    ASSERT_EQ(ConvertBytes(cs, song.data(), song.size(), want).outcome, Outcome::Converted);

    Pieces pieces{&song, UINT64_MAX};
    std::vector<uint8_t> mid;
    ConvertRequest request{WorkInput{nullptr, song.size(), &pieces, ReadPieces}, MemorySink(mid),
                           ProgressMark{nullptr, nullptr}, kFileOutputLimit};
    EXPECT_EQ(ConvertWork(cs, request).outcome, Outcome::Converted);
    EXPECT_EQ(mid, want);

    for (uint64_t failAt : {uint64_t(0), uint64_t(song.size() - 30)}) {
        pieces.failAt = failAt;
        const ConvertResult r = ConvertWork(cs, request);
        EXPECT_EQ(r.outcome, Outcome::Unreadable) << failAt;
        EXPECT_EQ(r.readError, EIO) << failAt;
    }

    pieces.failAt = UINT64_MAX;
    request.output = OutputSink{nullptr, FailWrites};
    const ConvertResult r = ConvertWork(cs, request);
    EXPECT_EQ(r.outcome, Outcome::WriteFailed);
    EXPECT_EQ(r.writeError, ENOSPC);
}

}  // namespace
