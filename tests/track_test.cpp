// Whole songs through the built vok: work files assembled block by block are
// converted in a temporary directory, and the output is compared byte for
// byte with the file expected, header chunk and conductor track included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_vok.h"
#include "smf/track.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

const Bytes &kEot = kEndOfTrack;

// Name metas for a track chunk: 00 FF 03 len name, 00 FF 04 len name.
Bytes Names(const std::string &track, const std::string &instrument = "") {
    Bytes out;
    if (!track.empty()) out = Cat({{0x00, 0xFF, 0x03, uint8_t(track.size())}, Text(track)});
    if (!instrument.empty())
        out = Cat({out, {0x00, 0xFF, 0x04, uint8_t(instrument.size())}, Text(instrument)});
    return out;
}

class TrackTest : public VokTest {
protected:
    // Converts `work` as `name`.wrk and returns the output, which must be a
    // valid file made by a clean run.
    Bytes Convert(const WrkBuilder &work, const std::string &name = "song") {
        WriteFile(name + ".wrk", work.bytes);
        VokRun r = Run({name + ".wrk"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "") << r;
        Bytes out = ReadFile(name + ".mid");
        EXPECT_EQ(CheckSmf(out), "");
        return out;
    }
};

// A track with events at 0, 96, 100, 120 and 200, channel 1, patch 33 and a
// bank of two messages called up at 100.
TEST_F(TrackTest, WorkedExampleOfATrackChunk) {
    WrkBuilder w(480);
    w.Track(0, "Bass", "", 1)
        .TrackPatch(0, 33)
        .Sysex(2, 0, "", {0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x42, 0xF7})
        .Events(0, {{0, 0x91, 0x3C, 0x64, 96},
                    {0, 0x91, 0x40, 0x64, 96},
                    {100, 0xF0, 0x02, 0x00, 0},
                    {120, 0x91, 0x43, 0x64, 80}})
        .End();
    const Bytes track = {
        0x00, 0xFF, 0x03, 0x04, 0x42, 0x61, 0x73, 0x73,                    // track name
        0x00, 0xC1, 0x21,                                                  // program change
        0x00, 0x91, 0x3C, 0x64,                                            // first event
        0x00, 0x40, 0x64,                                                  // running status
        0x60, 0x3C, 0x00,                                                  // delta 96
        0x00, 0x40, 0x00,                                                  // equal time
        0x04, 0xF0, 0x03, 0x41, 0x10, 0xF7, 0x00, 0xF0, 0x02, 0x42, 0xF7,  // bank 2
        0x14, 0x91, 0x43, 0x64,                                            // status again
        0x50, 0x43, 0x00,                                                  // delta 80
        0x00, 0xFF, 0x2F, 0x00,                                            // end of track
    };
    ASSERT_EQ(track.size(), 46u);
    EXPECT_TRUE(SameBytes(ExpectedMid(480, {}, {track}), Convert(w)));
}

// Event blocks without events still give a chunk each: names and end of
// track, never a program change. A file without event blocks gives none.
TEST_F(TrackTest, EventBlocksWithoutEvents) {
    WrkBuilder w(96);
    w.TrackPatch(0, 5)
        .Track(0, "", "", 0)
        .Events(0, {})
        .Track(1, "Pad", "Strings", 2)
        .TrackPatch(1, 7)
        .Events(1, {})
        .End();
    EXPECT_TRUE(SameBytes(ExpectedMid(96, {}, {kEot, Cat({Names("Pad", "Strings"), kEot})}), Convert(w)));

    WrkBuilder none(96);
    none.Track(0, "Lead", "", 0).TrackPatch(0, 5).End();
    EXPECT_TRUE(SameBytes(ExpectedMid(96, {}, {}), Convert(none, "none")));
}

// Names of any length are written whole, the track name first, with their
// length as a variable-length quantity; the fields after a name are read in
// their place (channel 3 reaches the note).
TEST_F(TrackTest, NamesAreKeptWhole) {
    const std::string n127(127, 'a'), n128(128, 'b'), n200(200, 'c'), n255(255, 'd');
    const struct {
        std::string name1, name2;
        Bytes metas;
    } cases[] = {
        {"Lead", "Piano", Names("Lead", "Piano")},
        {"", "Piano", Names("", "Piano")},
        {std::string("A\0B", 3), "", Cat({{0x00, 0xFF, 0x03, 0x03}, {'A', 0x00, 'B'}})},
        {n127, "", Cat({{0x00, 0xFF, 0x03, 0x7F}, Text(n127)})},
        {n128, "", Cat({{0x00, 0xFF, 0x03, 0x81, 0x00}, Text(n128)})},
        {n200, "x",
         Cat({{0x00, 0xFF, 0x03, 0x81, 0x48}, Text(n200), {0x00, 0xFF, 0x04, 0x01, 'x'}})},
        {n255, n200, Cat({{0x00, 0xFF, 0x03, 0x81, 0x7F}, Text(n255),
                          {0x00, 0xFF, 0x04, 0x81, 0x48}, Text(n200)})},
    };
    int i = 0;
    for (const auto &c : cases) {
        WrkBuilder w(120);
        w.Track(0, c.name1, c.name2, 3).Events(0, {{0, 0x90, 60, 100, 10}}).End();
        const Bytes track = Cat({c.metas, {0x00, 0x93, 0x3C, 0x64, 0x0A, 0x3C, 0x00}, kEot});
        EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {track}), Convert(w, "names" + std::to_string(i++))))
            << "names of " << c.name1.size() << " and " << c.name2.size() << " bytes";
    }
}

// The track block's own bytes: channel 9, key +12, vel -12; they act on
// every event block until the next track block, and key and vel only on the
// blocks of the track they belong to.
TEST_F(TrackTest, TrackSettingsActOnTheEventBlocksThatFollow) {
    const WrkEv note = {0, 0x90, 60, 100, 10};
    WrkBuilder w(120);
    w.Block(1, {0x00, 0x00, 0x00, 0x00, 0x09, 0x0C, 0xF4, 0x00, 0x01})
        .Events(0, {note})
        .Events(0, {note})
        .Events(1, {note})
        .End();
    const Bytes own = Cat({{0x00, 0x99, 0x48, 0x58, 0x0A, 0x48, 0x00}, kEot});
    const Bytes other = Cat({{0x00, 0x99, 0x3C, 0x64, 0x0A, 0x3C, 0x00}, kEot});
    EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {own, own, other}), Convert(w)));
}

TEST_F(TrackTest, RunningStatus) {
    const struct {
        const char *name;
        uint8_t channel;
        int16_t patch;
        std::vector<WrkEv> events;
        Bytes data;  // after the names
    } cases[] = {
        {"first event at 500", 255, 0, {{500, 0xB0, 7, 100, 0}}, {0x83, 0x74, 0xB0, 0x07, 0x64}},
        {"same status written once", 255, 0,
         {{0, 0xB1, 7, 1, 0}, {0, 0xB1, 7, 2, 0}, {5, 0xB1, 10, 3, 0}},
         {0x00, 0xB1, 0x07, 0x01, 0x00, 0x07, 0x02, 0x05, 0x0A, 0x03}},
        {"91 B1 91", 255, 0,
         {{0, 0x91, 60, 100, 100}, {10, 0xB1, 7, 100, 0}, {20, 0x91, 62, 100, 100}},
         {0x00, 0x91, 0x3C, 0x64, 0x0A, 0xB1, 0x07, 0x64, 0x0A, 0x91, 0x3E, 0x64, 0x50, 0x3C,
          0x00, 0x14, 0x3E, 0x00}},
        {"program change, then C1", 1, 10, {{0, 0xC1, 5, 0, 0}, {0, 0xC1, 6, 0, 0}},
         {0x00, 0xC1, 0x0A, 0x00, 0xC1, 0x05, 0x00, 0x06}},
        {"status again after a bank event", 255, 0,
         {{0, 0xB1, 7, 1, 0}, {10, 0xF0, 2, 0x55, 0}, {20, 0xB1, 7, 2, 0}},
         {0x00, 0xB1, 0x07, 0x01, 0x0A, 0xF0, 0x02, 0x41, 0xF7, 0x0A, 0xB1, 0x07, 0x02}},
        {"one and two data bytes", 255, 0,
         {{0, 0xC2, 5, 0x11, 0}, {0, 0xD2, 6, 0x22, 0}, {0, 0xE2, 0, 0x40, 0}, {0, 0xA2, 60, 9, 0}},
         {0x00, 0xC2, 0x05, 0x00, 0xD2, 0x06, 0x00, 0xE2, 0x00, 0x40, 0x00, 0xA2, 0x3C, 0x09}},
    };
    int i = 0;
    for (const auto &c : cases) {
        WrkBuilder w(120);
        w.Sysex(2, 0, "", {0xF0, 0x41, 0xF7})
            .TrackPatch(0, c.patch)
            .Track(0, "", "", c.channel)
            .Events(0, c.events)
            .End();
        const Bytes got = Convert(w, "rs" + std::to_string(i++));
        EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {Cat({c.data, kEot})}), got)) << c.name;
    }
}

// A bank event whose bank gives no message writes nothing, and its delta
// time goes into the next event's. Every bank number is served.
TEST_F(TrackTest, BankEvents) {
    const struct {
        const char *name;
        std::vector<WrkEv> events;
        Bytes data;  // the chunk's data before its end of track
    } cases[] = {
        {"empty bank", {{0, 0xB3, 7, 1, 0}, {100, 0xF0, 5, 0, 0}, {150, 0xC3, 3, 0, 0}},
         {0x00, 0xB3, 0x07, 0x01, 0x81, 0x16, 0xC3, 0x03}},
        {"bank without F7", {{0, 0xB3, 7, 1, 0}, {100, 0xF0, 6, 0, 0}, {150, 0xC3, 3, 0, 0}},
         {0x00, 0xB3, 0x07, 0x01, 0x81, 0x16, 0xC3, 0x03}},
        {"two empty banks in a row",
         {{0, 0xB3, 7, 1, 0}, {50, 0xF0, 5, 0, 0}, {80, 0xF0, 6, 0, 0}, {100, 0xC3, 3, 0, 0}},
         {0x00, 0xB3, 0x07, 0x01, 0x64, 0xC3, 0x03}},
        {"empty bank first", {{100, 0xF0, 5, 0, 0}, {150, 0xC3, 3, 0, 0}},
         {0x81, 0x16, 0xC3, 0x03}},
        {"empty bank last", {{0, 0xB3, 7, 1, 0}, {100, 0xF0, 5, 0, 0}}, {0x00, 0xB3, 0x07, 0x01}},
        {"bank of size 0", {{10, 0xF0, 11, 0, 0}, {20, 0xC3, 3, 0, 0}}, {0x14, 0xC3, 0x03}},
        {"bank 200", {{10, 0xF0, 200, 0, 0}}, {0x0A, 0xF0, 0x02, 0x7E, 0xF7}},
        {"bank 255", {{10, 0xF0, 255, 0, 0}}, {0x0A, 0xF0, 0x02, 0x7F, 0xF7}},
        {"the later block for a bank wins", {{10, 0xF0, 4, 0, 0}}, {0x0A, 0xF0, 0x02, 0x02, 0xF7}},
        {"an auto-send bank also serves a track", {{0, 0xF0, 9, 0, 0}},
         {0x00, 0xF0, 0x02, 0x09, 0xF7}},
    };
    int i = 0;
    for (const auto &c : cases) {
        WrkBuilder w(120);
        w.Sysex(6, 0, "", {0xF0, 0x41, 0x10})
            .Sysex(11, 1, "none", {})
            .Sysex(200, 0, "", {0xF0, 0x7E, 0xF7})
            .Sysex(255, 0, "", {0xF0, 0x7F, 0xF7})
            .Sysex(4, 0, "", {0xF0, 0x01, 0xF7})
            .Sysex(4, 0, "", {0xF0, 0x02, 0xF7})
            .Sysex(9, 1, "", {0xF0, 0x09, 0xF7})
            .Track(0, "", "", 3)
            .Events(0, c.events)
            .End();
        const Bytes conductor = {0x00, 0xF0, 0x02, 0x09, 0xF7};
        EXPECT_TRUE(SameBytes(ExpectedMid(120, conductor, {Cat({c.data, kEot})}),
                              Convert(w, "bank" + std::to_string(i++))))
            << c.name;
    }
}

// Auto-send banks reach the conductor track at time 0 in the order of their
// blocks, before the tempo events, whatever the block order of the file.
TEST_F(TrackTest, AutoSendBanksInTheConductorTrack) {
    WrkBuilder w(480);
    w.Tempo({{0, 12000}})
        .Sysex(3, 1, "", {0xF0, 0x41, 0x10, 0xF7})
        .Sysex(1, 1, "synth1", {0xF0, 0x42, 0xF7})
        .Sysex(20, 0, "", {0xF0, 0x43, 0xF7})
        .Sysex(21, 2, "", {0xF0, 0x44, 0xF7})
        .Sysex(22, 1, "empty", {})
        .Sysex(23, 1, "", {0xF0, 0x45, 0xF7})
        .Sysex(24, 1, "", {0xF0, 0x46, 0xF7, 0xF0, 0x47, 0xF7})
        .End();
    const Bytes conductor = {
        0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7,              // bank 3
        0x00, 0xF0, 0x02, 0x42, 0xF7,                    // bank 1, after its 6-byte name
        0x00, 0xF0, 0x02, 0x45, 0xF7,                    // bank 23, after an empty bank
        0x00, 0xF0, 0x02, 0x46, 0xF7, 0x00, 0xF0, 0x02, 0x47, 0xF7,  // bank 24
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo 120
    };
    EXPECT_TRUE(SameBytes(ExpectedMid(480, conductor, {}), Convert(w)));
}

// The settings pass: offsets and patches per track, blocks given as their
// bytes; the later block for a track wins; the loop block changes nothing.
TEST_F(TrackTest, SettingsPass) {
    WrkBuilder w(480);
    w.Block(9, {0x02, 0x00, 0x10, 0xFF})  // track 2: offset -240
        .Block(14, {0x01, 0x00, 0x19, 0x00})  // track 1: patch 25
        .TrackPatch(3, 25)
        .TrackPatch(3, 40)
        .TrackOffset(3, -240)
        .TrackOffset(3, 10)
        .Track(0, "", "", 4)
        .Events(2, {{480, 0xB0, 7, 1, 0}, {720, 0xB0, 7, 2, 0}})
        .Events(1, {{0, 0xB0, 7, 1, 0}})
        .Events(3, {{0, 0xB0, 7, 1, 0}})
        .End();
    const std::vector<Bytes> tracks = {
        {0x81, 0x70, 0xB4, 0x07, 0x01, 0x81, 0x70, 0x07, 0x02, 0x00, 0xFF, 0x2F, 0x00},
        {0x00, 0xC4, 0x19, 0x00, 0xB4, 0x07, 0x01, 0x00, 0xFF, 0x2F, 0x00},
        {0x00, 0xC4, 0x28, 0x0A, 0xB4, 0x07, 0x01, 0x00, 0xFF, 0x2F, 0x00},
    };
    const Bytes expected = ExpectedMid(480, {}, tracks);
    EXPECT_TRUE(SameBytes(expected, Convert(w)));

    WrkBuilder loop(480);
    loop.bytes.insert(loop.bytes.end(), w.bytes.begin() + 112, w.bytes.end() - 5);
    loop.Block(12, {0x05, 0x00, 0x03, 0x00}).End();
    EXPECT_TRUE(SameBytes(expected, Convert(loop, "loop")));
}

// A track offset or patch block for a track number outside 0..255 is read
// and ignored, and an event block with such a number has neither: the
// entries that its low byte would name stay out of it.
TEST_F(TrackTest, TrackNumbersOutsideTheTables) {
    const WrkEv ev = {0, 0xB0, 7, 1, 0};
    const Bytes plain = Cat({{0x00, 0xB0, 0x07, 0x01}, kEot});

    WrkBuilder ignored(120);
    ignored.TrackPatch(300, 7)
        .TrackOffset(300, 50)
        .TrackPatch(-1, 7)
        .TrackOffset(-1, 50)
        .Track(0, "", "", 0)
        .Events(44, {ev})
        .Events(255, {ev})
        .End();
    EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {plain, plain}), Convert(ignored, "ignored")));

    WrkBuilder none(120);
    none.TrackPatch(44, 7)
        .TrackOffset(44, 50)
        .TrackPatch(255, 7)
        .TrackOffset(255, 50)
        .Track(0, "", "", 0)
        .Events(300, {ev})
        .Events(-1, {ev})
        .End();
    EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {plain, plain}), Convert(none, "none")));
}

// The program change is written only where a MIDI file can carry it: a
// channel 0..15 and a program (the patch's low 8 bits) 0..127.
TEST_F(TrackTest, ProgramChanges) {
    const struct {
        uint8_t channel;
        int16_t patch;
        Bytes program;
    } cases[] = {
        {1, 33, {0x00, 0xC1, 0x21}}, {15, 127, {0x00, 0xCF, 0x7F}}, {0, 1, {0x00, 0xC0, 0x01}},
        {1, 0, {}},                  {1, 0x85, {0x00, 0xC1, 0x05}}, {1, 0x105, {0x00, 0xC1, 0x05}},
        {1, -1, {0x00, 0xC1, 0x7F}}, {255, 5, {}},                  {16, 5, {}},
    };
    WrkBuilder w(120);
    std::vector<Bytes> tracks;
    int16_t t = 0;
    for (const auto &c : cases) {
        w.TrackPatch(t, c.patch).Track(t, "", "", c.channel).Events(t, {{0, 0xB0, 7, 1, 0}});
        const uint8_t status = c.channel <= 15 ? uint8_t(0xB0 + c.channel) : 0xB0;
        tracks.push_back(Cat({c.program, {0x00, status, 0x07, 0x01}, kEot}));
        ++t;
    }
    w.End();
    EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, tracks), Convert(w)));
}

// Each event block prepares its negative offset from its own first event,
// also for the same track number: -600 gives 120 for a block starting at
// 480 and 600 for one starting at 960; both start at 360.
TEST_F(TrackTest, EachEventBlockPreparesItsOwnOffset) {
    WrkBuilder w(480);
    w.TrackOffset(0, -600)
        .Track(0, "", "", 255)
        .Events(0, {{480, 0xB0, 7, 1, 0}, {500, 0xB0, 7, 2, 0}})
        .Events(0, {{960, 0xB0, 7, 3, 0}})
        .Events(0, {{0, 0xB0, 7, 4, 0}, {700, 0xB0, 7, 5, 0}})
        .End();
    const std::vector<Bytes> tracks = {
        {0x82, 0x68, 0xB0, 0x07, 0x01, 0x14, 0x07, 0x02, 0x00, 0xFF, 0x2F, 0x00},
        {0x82, 0x68, 0xB0, 0x07, 0x03, 0x00, 0xFF, 0x2F, 0x00},
        {0x00, 0xB0, 0x07, 0x04, 0x85, 0x3C, 0x07, 0x05, 0x00, 0xFF, 0x2F, 0x00},
    };
    EXPECT_TRUE(SameBytes(ExpectedMid(480, {}, tracks), Convert(w)));
}

// Counts above 32767 are counts: every note and note-off is written, with
// running status all the way.
TEST_F(TrackTest, LongEventBlocks) {
    for (uint32_t n : {40000u, 65535u}) {
        std::vector<WrkEv> notes;
        for (uint32_t i = 0; i < n; ++i) notes.push_back({2 * i, 0x90, 60, 100, 1});
        WrkBuilder w(480);
        w.Track(0, "", "", 255).Events(0, notes).End();
        Bytes track = {0x00, 0x90, 0x3C, 0x64, 0x01, 0x3C, 0x00};
        const Bytes next = {0x01, 0x3C, 0x64, 0x01, 0x3C, 0x00};
        for (uint32_t i = 1; i < n; ++i) track.insert(track.end(), next.begin(), next.end());
        track.insert(track.end(), kEot.begin(), kEot.end());
        EXPECT_TRUE(SameBytes(ExpectedMid(480, {}, {track}), Convert(w, "long" + std::to_string(n))))
            << n << " notes";
    }
}

// One rule for the data bytes of a note, in the track's own event block
// and in another track's: a stored byte loses bit 7 first; then, in its own
// block only, the track's transposition moves the key (by octaves back into
// range) and its velocity offset moves a velocity that is not 0 (kept to
// 0..127).
TEST_F(TrackTest, StoredDataBytesLoseBit7BeforeTheTrackSettings) {
    const struct {
        int8_t key, vel;
        uint8_t data1, data2;
        uint8_t own1, own2;      // in the block of track 0, whose settings they are
        uint8_t other1, other2;  // in the block of track 1
    } rows[] = {
        {0, 0, 0x80, 0xC8, 0x00, 0x48, 0x00, 0x48},
        {12, 60, 0x80, 0xC8, 0x0C, 0x7F, 0x00, 0x48},
        {-12, -100, 0x80, 0xC8, 0x00, 0x00, 0x00, 0x48},
        {12, 10, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F},
        {13, 0, 0xFF, 0x40, 0x74, 0x40, 0x7F, 0x40},
        {0, 10, 0xBC, 0x80, 0x3C, 0x00, 0x3C, 0x00},
        {-1, -1, 0x81, 0x82, 0x00, 0x01, 0x01, 0x02},
        {5, 5, 0x3C, 0x64, 0x41, 0x69, 0x3C, 0x64},
    };
    int i = 0;
    for (const auto &r : rows) {
        WrkBuilder w(120);
        w.Track(0, "", "", 255, r.key, r.vel)
            .Events(0, {{0, 0x90, r.data1, r.data2, 10}})
            .Events(1, {{0, 0x90, r.data1, r.data2, 10}})
            .End();
        const Bytes own = Cat({{0x00, 0x90, r.own1, r.own2, 0x0A, r.own1, 0x00}, kEot});
        const Bytes other = Cat({{0x00, 0x90, r.other1, r.other2, 0x0A, r.other1, 0x00}, kEot});
        EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {own, other}), Convert(w, "data" + std::to_string(i++))))
            << "key " << int(r.key) << ", vel " << int(r.vel) << ", stored "
            << ::testing::PrintToString(std::vector<int>{r.data1, r.data2});
    }
}

// The writer stages events in a buffer of kStageSize bytes. Every kind of
// event must find room there: here the stage is filled to r bytes short of
// its end (r = 0..7) by controllers at time 0 and one controller with a
// 4-byte delta time, and then comes a bank event or a note whose delta time
// takes 1 to 4 bytes, and one more controller. Each case is one track of
// the song of its r.
TEST_F(TrackTest, EveryEventFindsRoomAtTheEndOfTheStage) {
    const uint32_t jump = 1u << 21;  // a 4-byte delta time
    const struct {
        uint32_t delta;
        Bytes encoded;
    } deltas[] = {{0, {0x00}}, {0x80, {0x81, 0x00}}, {0x4000, {0x81, 0x80, 0x00}},
                  {0x200000, {0x81, 0x80, 0x80, 0x00}}};
    const Bytes bankMessage = {0xF0, 0x03, 0x41, 0x10, 0xF7};
    for (size_t r = 0; r <= 7; ++r) {
        // Staged bytes before the controller with the long delta time (7
        // bytes): C0 05 with running status after it for an odd count; two
        // controllers first, then C0 05 and running status for an even one.
        const size_t fill = kStageSize - r - 7;
        std::vector<WrkEv> head;
        Bytes staged;
        if (fill % 2 == 0) {
            head = {{0, 0xB0, 7, 1, 0}, {0, 0xB0, 7, 2, 0}};
            staged = {0x00, 0xB0, 0x07, 0x01, 0x00, 0x07, 0x02};
        }
        head.push_back({0, 0xC0, 5, 0, 0});
        staged = Cat({staged, {0x00, 0xC0, 0x05}});
        while (staged.size() < fill) {
            head.push_back({0, 0xC0, 6, 0, 0});
            staged = Cat({staged, {0x00, 0x06}});
        }
        ASSERT_EQ(staged.size(), fill);
        head.push_back({jump, 0xB1, 7, 3, 0});
        staged = Cat({staged, {0x81, 0x80, 0x80, 0x00, 0xB1, 0x07, 0x03}});

        WrkBuilder w(120);
        w.Sysex(1, 0, "", {0xF0, 0x41, 0x10, 0xF7}).Track(0, "", "", 255);
        std::vector<Bytes> tracks;
        for (const auto &d : deltas) {
            const uint32_t at = jump + d.delta;
            std::vector<WrkEv> bank = head, note = head;
            bank.push_back({at, 0xF0, 1, 0, 0});
            bank.push_back({at + 1, 0xB1, 7, 4, 0});
            note.push_back({at, 0x92, 60, 100, 1});
            note.push_back({at + 1, 0xB1, 7, 4, 0});
            w.Events(0, bank).Events(0, note);
            tracks.push_back(Cat({staged, d.encoded, bankMessage, {0x01, 0xB1, 0x07, 0x04}, kEot}));
            tracks.push_back(Cat({staged, d.encoded, {0x92, 0x3C, 0x64, 0x01, 0x3C, 0x00},
                                  {0x00, 0xB1, 0x07, 0x04}, kEot}));
        }
        w.End();
        EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, tracks), Convert(w, "edge" + std::to_string(r))))
            << r << " bytes left on the stage";
    }
}

// A second file converts as if it were the first: nothing of the first
// file's track record, banks, patches or offsets reaches it.
TEST_F(TrackTest, SecondFileInheritsNothing) {
    WrkBuilder first(480);
    first.Track(0, "Lead", "Strings", 4, 12, 10)
        .TrackPatch(0, 5)
        .TrackOffset(0, 100)
        .Sysex(7, 0, "", {0xF0, 0x41, 0xF7})
        .Sysex(8, 1, "", {0xF0, 0x42, 0xF7})
        .Events(0, {{0, 0x90, 60, 100, 10}})
        .End();
    WrkBuilder second(480);
    second.Events(0, {{0, 0x90, 60, 100, 10}, {20, 0xF0, 7, 0, 0}, {30, 0xF0, 8, 0, 0}}).End();
    WriteFile("a.wrk", first.bytes);
    WriteFile("b.wrk", second.bytes);
    VokRun r = Run({"a.wrk", "b.wrk"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    const Bytes afterFirst = ReadFile("b.mid");

    MakeDir("alone");
    WriteFile("alone/b.wrk", second.bytes);
    RunOptions opt;
    opt.cwd = "alone";
    VokRun alone = Run({"b.wrk"}, opt);
    EXPECT_EQ(alone.status, 0) << alone;
    EXPECT_TRUE(SameBytes(ReadFile("alone/b.mid"), afterFirst));
    // Without a track block, no name, no program change and no bank.
    EXPECT_TRUE(SameBytes(ExpectedMid(480, {}, {Cat({{0x00, 0x90, 0x3C, 0x64, 0x0A, 0x3C, 0x00}, kEot})}),
                          afterFirst));
}

// The bytes "MTrk" inside names and banks are data like any other.
TEST_F(TrackTest, MTrkInsideData) {
    const std::string fake = std::string("MTrk\0\0\0\x04", 8);
    std::string longName;
    for (int i = 0; i < 40; ++i) longName += fake;  // 320 bytes: kept to 255
    longName.resize(255);
    const Bytes bank = Cat({{0xF0}, Text(fake), {0xF7}});
    WrkBuilder w(480);
    w.Sysex(0, 1, "", bank)
        .Track(0, fake, longName, 255)
        .Events(0, {{0, 0xF0, 0, 0, 0}, {1, 0x90, 0x4D, 0x54, 0x72}})
        .End();
    const Bytes sysex = Cat({{0xF0, 0x09}, Text(fake), {0xF7}});
    const Bytes track = Cat({{0x00, 0xFF, 0x03, 0x08}, Text(fake), {0x00, 0xFF, 0x04, 0x81, 0x7F},
                             Text(longName), {0x00}, sysex,
                             {0x01, 0x90, 0x4D, 0x54, 0x72, 0x4D, 0x00}, kEot});
    EXPECT_TRUE(SameBytes(ExpectedMid(480, Cat({{0x00}, sysex}), {track}), Convert(w)));
}

// A file that ends inside an event block: the complete events before the
// cut still make the chunk, which is closed; the file is reported damaged.
TEST_F(TrackTest, FileEndingInsideAnEventBlock) {
    WrkBuilder w(120);
    w.Track(0, "", "", 255)
        .Events(0, {{0, 0xB0, 7, 1, 0}, {10, 0x90, 60, 100, 5}, {20, 0xB0, 7, 2, 0}});
    w.bytes.resize(w.bytes.size() - 3);  // 5 bytes of the third event remain
    WriteFile("cut.wrk", w.bytes);
    VokRun r = Run({"cut.wrk"});
    EXPECT_EQ(r.status, 2) << r;
    // The event block starts at 0x7e; 25 of its 28 body bytes are there.
    EXPECT_EQ(r.err,
              "vok: cut.wrk: offset 0x7e: block size 28 runs past the end of the file (25 bytes "
              "left); converted up to there\n")
        << r;
    const Bytes track = {0x00, 0xB0, 0x07, 0x01, 0x0A, 0x90, 0x3C, 0x64,
                         0x05, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {track}), ReadFile("cut.mid")));
}

}  // namespace
