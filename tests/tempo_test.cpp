// The tempo map in the conductor track, end to end: stored tempos, the
// tempo ratio of the header record, delta times, and the values that have
// no direct Set Tempo encoding.
#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

// A Set Tempo event: its delta time bytes as written, then FF 51 03 and the
// microseconds per quarter note.
std::vector<uint8_t> SetTempo(std::vector<uint8_t> delta, uint32_t us) {
    // The delta bytes come in by value, so the event is built on the function's own copy. The
    // tempo goes out high byte first in 24 bits: 500000 is 0x07A120 and gives 07 A1 20. A value
    // above 0xFFFFFF would lose its top byte here, so the rows must stay within it.
    delta.insert(delta.end(), {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
    return delta;
}

// One row is one song: the header's ratio settings and the tempo blocks go in, and the exact
// conductor bytes must come out.
struct TempoCase {
    const char *name;
    // The number picks which of the three ratios counts, and 64 stands for 1.0, so 96 is 1.5. A
    // ratio of 0 or less, or a number outside 0..2, leaves the tempo as stored.
    int8_t number, r0, r1, r2;                    // tempoOffsetNumber, tempoOffset[0..2]
    // An empty inner list is a block with count 0; an empty outer list is a song without a tempo
    // block.
    std::vector<std::vector<WrkTempo>> blocks;  // one tempo map block each
    std::vector<uint8_t> conductor;             // between the prologue and the end of track
};

// Delta time of an event that falls at the start of the track or at the time of the event before
// it.
const uint8_t k0 = 0x00;

// Stored tempos are hundredths of a bpm. The expected value is 60000000 * 64 / (q * ratio),
// rounded down, where q is the tempo / 100 without its fraction: 9050 gives q 90 and 666666. With
// ratio 96, 12000 gives 333333. A q below 1, or a result above 24 bits, becomes 0xFFFFFF: q 3
// would need 20000000, while q 4 needs 15000000 and fits. Entry times are absolute, so 480 after 0
// is written as 83 60.
const TempoCase kCases[] = {
    {"120 bpm", 0, 64, 64, 64, {{{0, 12000}}}, SetTempo({k0}, 500000)},
    {"hundredths dropped", 0, 64, 64, 64, {{{0, 12050}}}, SetTempo({k0}, 500000)},
    {"90.50 bpm", 0, 64, 64, 64, {{{0, 9050}}}, SetTempo({k0}, 666666)},
    {"250 bpm", 0, 64, 64, 64, {{{0, 25000}}}, SetTempo({k0}, 240000)},
    {"largest stored tempo", 0, 64, 64, 64, {{{0, 32767}}}, SetTempo({k0}, 183486)},
    {"ratio 1.5", 0, 96, 64, 64, {{{0, 12000}}}, SetTempo({k0}, 333333)},
    {"ratio 1.25", 0, 80, 64, 64, {{{0, 12000}}}, SetTempo({k0}, 400000)},
    {"ratio 0.75", 0, 48, 64, 64, {{{0, 12000}}}, SetTempo({k0}, 666666)},
    {"ratio 0.5", 0, 32, 64, 64, {{{0, 12000}}}, SetTempo({k0}, 1000000)},
    {"ratio 127/64", 0, 127, 64, 64, {{{0, 12000}}}, SetTempo({k0}, 251968)},
    {"second ratio in force", 1, 64, 96, 32, {{{0, 12000}}}, SetTempo({k0}, 333333)},
    {"third ratio in force", 2, 64, 96, 32, {{{0, 12000}}}, SetTempo({k0}, 1000000)},
    {"ratio 0 means 1.0", 0, 0, 96, 32, {{{0, 12000}}}, SetTempo({k0}, 500000)},
    {"negative ratio means 1.0", 0, -64, 96, 32, {{{0, 12000}}}, SetTempo({k0}, 500000)},
    {"ratio number 3 means 1.0", 3, 96, 96, 32, {{{0, 12000}}}, SetTempo({k0}, 500000)},
    {"ratio number -1 means 1.0", -1, 96, 96, 32, {{{0, 12000}}}, SetTempo({k0}, 500000)},
    {"delta times", 0, 64, 64, 64, {{{0, 12000}, {480, 12000}, {960, 6000}}},
     Cat({SetTempo({k0}, 500000), SetTempo({0x83, 0x60}, 500000), SetTempo({0x83, 0x60}, 1000000)})},
    {"first entry later than 0", 0, 64, 64, 64, {{{500, 12000}}}, SetTempo({0x83, 0x74}, 500000)},
    {"count 0", 0, 64, 64, 64, {{}}, {}},
    {"no tempo block", 0, 64, 64, 64, {}, {}},
    {"deltas run on across tempo blocks", 0, 64, 64, 64,
     {{{0, 12000}, {480, 6000}}, {}, {{960, 12000}}},
     Cat({SetTempo({k0}, 500000), SetTempo({0x83, 0x60}, 1000000), SetTempo({0x83, 0x60}, 500000)})},
    {"tempo below 100: q 0", 0, 64, 64, 64, {{{0, 99}}}, SetTempo({k0}, 0xFFFFFF)},
    {"tempo 0", 0, 64, 64, 64, {{{0, 0}}}, SetTempo({k0}, 0xFFFFFF)},
    {"negative tempo", 0, 64, 64, 64, {{{0, -12000}}}, SetTempo({k0}, 0xFFFFFF)},
    {"q 3 is above 24 bits", 0, 64, 64, 64, {{{0, 300}}}, SetTempo({k0}, 0xFFFFFF)},
    {"q 4 still fits", 0, 64, 64, 64, {{{0, 400}}}, SetTempo({k0}, 15000000)},
    {"slow ratio pushes above 24 bits", 0, 32, 64, 64, {{{0, 400}}}, SetTempo({k0}, 0xFFFFFF)},
    {"slow ratio just fits", 0, 32, 64, 64, {{{0, 800}}}, SetTempo({k0}, 15000000)},
    {"q 1 with a ratio: no overflow on the way", 0, 127, 64, 64, {{{0, 100}}},
     SetTempo({k0}, 0xFFFFFF)},
    {"q 4 with ratio 127/64", 0, 127, 64, 64, {{{0, 400}}}, SetTempo({k0}, 7559055)},
    {"decreasing times stay at the previous time", 0, 64, 64, 64,
     {{{960, 12000}, {480, 6000}, {700, 12000}, {1440, 6000}}},
     Cat({SetTempo({0x87, 0x40}, 500000), SetTempo({k0}, 1000000), SetTempo({k0}, 500000),
          SetTempo({0x83, 0x60}, 1000000)})},
    {"largest delta time", 0, 64, 64, 64, {{{0x0FFFFFFF, 12000}}},
     SetTempo({0xFF, 0xFF, 0xFF, 0x7F}, 500000)},
    {"larger delta times are clamped", 0, 64, 64, 64, {{{0x10000000, 12000}, {0x7FFFFFFF, 6000}}},
     Cat({SetTempo({0xFF, 0xFF, 0xFF, 0x7F}, 500000), SetTempo({0xFF, 0xFF, 0xFF, 0x7F}, 1000000)})},
};

class TempoTest : public VokTest {};

TEST_F(TempoTest, ConductorTrackCases) {
    for (const TempoCase &c : kCases) {
        SCOPED_TRACE(c.name);
        WrkBuilder w(120, c.number, c.r0, c.r1, c.r2);
        // The blocks go in one by one, as rows with several check that the time of the last event
        // carries over from block to block.
        for (const auto &entries : c.blocks) w.Tempo(entries);
        WriteFile("song.wrk", w.End().bytes);
        VokRun r = Run({"song"});
        // All rows use the same file names, so the status also guards against comparing a song.mid
        // left by the row before.
        EXPECT_EQ(r.status, 0) << r;
        // Tempos and times that had to be clamped count as ordinary input: they give no message.
        EXPECT_EQ(r.err, "");
        const std::vector<uint8_t> mid = ReadFile("song.mid");
        EXPECT_TRUE(SameBytes(ExpectedMid(120, c.conductor), mid));
        EXPECT_EQ(CheckSmf(mid), "");
    }
}

// Other blocks around the tempo map leave no trace in the conductor track,
// and the auto-send banks come before the first tempo event, both at time 0.
TEST_F(TempoTest, OtherBlocksAndAutoSendBanks) {
    WrkBuilder w(120);
    w.Block(3, {1, 2, 3}).Sysex(3, 1, "", {0xF0, 0x41, 0x10, 0xF7}).Block(200, {});
    w.Tempo({{0, 12000}}).Block(4, {0xFF, 0, 0, 0, 0}).End();
    WriteFile("song.wrk", w.bytes);
    VokRun r = Run({"song"});
    EXPECT_EQ(r.status, 0) << r;
    // The leading 00 is the bank's delta time, and 03 counts the bytes after it, F7 included. The
    // tempo event then has delta 0 as well, since both fall at time 0.
    EXPECT_TRUE(SameBytes(ExpectedMid(120, Cat({{0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7},
                                                 SetTempo({k0}, 500000)})),
                          ReadFile("song.mid")));
}

// The count is unsigned: 32768 entries are all converted.
TEST_F(TempoTest, CountAbove32767) {
    // One more than a signed 16-bit count can hold, so a count read as signed would turn negative
    // and the entries would be lost.
    std::vector<WrkTempo> entries(32768, WrkTempo{0, 12000});
    WriteFile("song.wrk", WrkBuilder(120).Tempo(entries).End().bytes);
    VokRun r = Run({"song"});
    EXPECT_EQ(r.status, 0) << r;
    std::vector<uint8_t> conductor;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::vector<uint8_t> e = SetTempo({k0}, 500000);
        // Every entry is at time 0 with the same tempo, yet each must give its own full 7-byte
        // event; repeated tempos are not merged.
        conductor.insert(conductor.end(), e.begin(), e.end());
    }
    const std::vector<uint8_t> mid = ReadFile("song.mid");
    EXPECT_EQ(CheckSmf(mid), "");
    // The expected events alone take 32768 * 7 = 229376 bytes, so a mismatch reports just the size
    // of the output.
    EXPECT_TRUE(mid == ExpectedMid(120, conductor)) << "size " << mid.size();
}

}  // namespace
