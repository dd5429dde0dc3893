// Work files larger than the reading window: vok reads them from disk a
// window at a time, and must give exactly what the conversion (and the
// listing) of the same bytes held in memory gives, whole or cut anywhere,
// with the same warning.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "vok/core.h"
#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

ConverterPtr converter = NewConverter();
Converter &cs = *converter;

// Reads the open file whose descriptor is the context, as vok reads a work
// file from disk.
size_t ReadFd(void *context, uint64_t offset, uint8_t *dst, size_t n, int *error) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(context));
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, dst + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) *error = errno;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

class WindowTest : public VokTest {
protected:
    // Writes `song` as song.wrk, opens it for reading, cuts it to `cut`
    // bytes and only then converts it into `mid`; the file is then damaged,
    // at the offset that `damage` gets.
    void ConvertCutAfterOpening(const std::vector<uint8_t> &song, size_t cut,
                                std::vector<uint8_t> &mid, size_t &damage) {
        WriteFile("song.wrk", song);
        int fd = open(Path("song.wrk").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const WorkInput input{nullptr, song.size(), reinterpret_cast<void *>(intptr_t{fd}), ReadFd};
        ConvertResult started;
        ASSERT_TRUE(StartWork(cs, input, started));
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cut)), 0);
        mid.clear();
        const ConvertResult r =
            ConvertStarted(cs, MemorySink(mid), ProgressMark{nullptr, nullptr}, kFileOutputLimit);
        EXPECT_EQ(r.outcome, Outcome::Damaged);
        ASSERT_FALSE(r.places.empty());
        damage = r.places.front().offset;
        close(fd);
    }
};

// About 1.6 MB: several windows. The settings and the tempo map come after
// the event blocks, so that every pass reads far into the file; the blocks
// are in rising, falling and shuffled time order.
std::vector<uint8_t> LargeSong() {
    WrkBuilder w(480);
    uint32_t x = 7;
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int16_t t = 0; t < 3; ++t) {
        w.Track(t, "Track " + std::to_string(t), "Inst", static_cast<uint8_t>(t), t == 1 ? 5 : 0);
        std::vector<WrkEv> events(65535);
        for (uint32_t i = 0; i < events.size(); ++i) {
            uint32_t step = t == 1 ? 65534 - i : i;
            uint32_t time = t == 2 ? next() % 500000 : step * 6;
            events[i] = i % 3 ? WrkEv{time, 0x90, static_cast<uint8_t>(next() % 128), 90,
                                      static_cast<uint16_t>(next() % 700)}
                              : WrkEv{time, 0xB0, 7, static_cast<uint8_t>(next() % 128), 0};
        }
        events[100] = {600, 0xF0, 1, 0, 0};  // a bank event
        w.Events(t, events);
    }
    w.Sysex(1, 0, "Late", {0xF0, 0x43, 0x10, 0xF7}).Sysex(2, 1, "Auto", {0xF0, 0x7E, 0xF7});
    w.TrackPatch(0, 9).TrackOffset(1, -30).TrackOffset(2, 45);
    w.Tempo({{0, 12000}, {48000, 9000}, {96000, 15000}});
    w.End();
    return w.bytes;
}

struct InMemory {
    Outcome result;
    std::vector<uint8_t> mid;
    std::string warning;  // the line vok prints for the damage, or ""
    size_t damage;        // its offset
};

InMemory ConvertInMemory(const std::vector<uint8_t> &bytes) {
    InMemory m;
    const ConvertResult r = ConvertBytes(cs, bytes.data(), bytes.size(), m.mid);
    m.result = r.outcome;
    m.damage = r.places.empty() ? 0 : r.places.front().offset;
    if (m.result == Outcome::Damaged) {
        char at[32];
        std::snprintf(at, sizeof at, "0x%zx", r.places.at(0).offset);
        m.warning = "vok: song.wrk: offset " + std::string(at) + ": " + r.places.at(0).what +
                    "; converted up to there\n";
    }
    return m;
}

TEST_F(WindowTest, LargeFilesWholeOrCutConvertAsFromMemory) {
    const std::vector<uint8_t> song = LargeSong();
    ASSERT_GT(song.size(), 1500000u);
    const size_t kWindow = 256 * 1024;
    // Cuts inside event blocks at window edges and between them, inside the
    // late settings and tempo map, and inside block headers.
    std::vector<size_t> cuts = {song.size(), song.size() - 1, song.size() - 5,
                                song.size() - 20, song.size() - 60, kWindow - 1, kWindow,
                                kWindow + 3, 3 * kWindow + 5, 5 * kWindow + 2, 524301, 1048603};
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> bytes(song.begin(), song.begin() + static_cast<long>(cut));
        InMemory want = ConvertInMemory(bytes);
        ASSERT_NE(want.result, Outcome::NotWork);
        WriteFile("song.wrk", bytes);
        VokRun r = Run({"song"});
        EXPECT_EQ(r.status, want.warning.empty() ? 0 : 2) << r;
        EXPECT_EQ(r.err, want.warning);
        EXPECT_TRUE(SameBytes(want.mid, ReadFile("song.mid")));
        // The listing, which steps back and forth over the blocks, too.
        for (bool json : {false, true}) {
            std::string listing;
            ListBytes(cs, bytes.data(), bytes.size(), "song.wrk", json, listing);
            VokRun d = Run(json ? std::vector<std::string>{"--dump", "--json", "song"}
                                : std::vector<std::string>{"--dump", "song"});
            EXPECT_EQ(d.out, listing) << (json ? "JSON" : "text");
        }
    }
}

// A file cut shorter after it was opened, while it is read: the readers find
// its new end and the conversion ends there as for any file cut short, with
// a valid output and the damage at the block where the reading stopped.
TEST_F(WindowTest, FileCutShorterWhileReadEndsWhereItNowEnds) {
    const std::vector<uint8_t> song = LargeSong();
    const size_t cut = 1000003;  // inside the second event block
    std::vector<uint8_t> mid;
    size_t damage = 0;
    ConvertCutAfterOpening(song, cut, mid, damage);
    EXPECT_EQ(CheckSmf(mid), "");

    // The same offset as for the bytes that are left, read from memory.
    std::vector<uint8_t> left(song.begin(), song.begin() + static_cast<long>(cut));
    InMemory want = ConvertInMemory(left);
    EXPECT_EQ(want.result, Outcome::Damaged);
    EXPECT_EQ(damage, want.damage);
}

// A file cut inside its tempo map after it was opened. Reading the map
// again reaches the new end in the middle of an entry; the entries before
// it are written and that one is not, as for the same bytes in memory.
TEST_F(WindowTest, FileCutShorterInsideTheTempoMapKeepsOnlyWholeEntries) {
    // A block larger than the window first, so that the map is read anew
    // after the settings pass has jumped past it.
    WrkBuilder w(96);
    w.Block(3, std::vector<uint8_t>(300000, 0x55));
    std::vector<WrkTempo> entries;
    for (int32_t i = 0; i < 400; ++i) entries.push_back({i * 96, static_cast<int16_t>(6000 + i)});
    w.Tempo(entries).End();
    const std::vector<uint8_t> song = w.bytes;
    const size_t map = 112 + 5 + 300000;  // the tempo map's id byte
    // Cuts around the entry where a read first runs past the 4 KB read
    // after the jump, and inside other entries.
    for (size_t cut = map + 4080; cut < map + 4120; cut += 3) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> mid;
        size_t damage = 0;
        ConvertCutAfterOpening(song, cut, mid, damage);
        EXPECT_EQ(CheckSmf(mid), "");
        std::vector<uint8_t> left(song.begin(), song.begin() + static_cast<long>(cut));
        EXPECT_TRUE(SameBytes(ConvertInMemory(left).mid, mid));
    }
}

}  // namespace
