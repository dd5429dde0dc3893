// Event conversion: WRK events of one event block go through the track
// pass's conversion with a track's settings, and the records the writer
// takes are compared with those expected, in order. Every case starts from
// a freshly reset state.
#include "events/event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "smf/track.h"
#include "wrk/blocks.h"
#include "wrk/passes.h"
#include "wrk_builder.h"

namespace {

ConversionState cs;

struct Rec {
    uint32_t time;
    uint8_t status, data1, data2;
    bool operator==(const Rec &o) const {
        return time == o.time && status == o.status && data1 == o.data1 && data2 == o.data2;
    }
};

void PrintTo(const Rec &r, std::ostream *os) {
    char b[48];
    std::snprintf(b, sizeof b, "(%u: %02X %02X %02X)", r.time, r.status, r.data1, r.data2);
    *os << b;
}

struct Setting {
    int16_t channel = 255;
    int16_t key = 0;
    int16_t vel = 0;
    int16_t ctn = 0;
    int16_t trackNumber = 0;
    int16_t offset = 0;  // the track offset of trackNumber
};

std::vector<uint8_t> EventBytes(const std::vector<WrkEv> &events) {
    std::vector<uint8_t> body = WrkBuilder::EventsBody(0, events);
    return std::vector<uint8_t>(body.begin() + 4, body.end());
}

void Reset(const Setting &s, size_t events) {
    InitVar(cs);
    FileState &f = cs._file;
    f._trackInfo.channel = s.channel;
    f._trackInfo.key = s.key;
    f._trackInfo.vel = s.vel;
    f._ctn = s.ctn;
    f._trackNumber = s.trackNumber;
    // A track number outside the table has no offset: the entry its low
    // byte names is set as bait.
    f._trkOffset[s.trackNumber & 0xFF] = s.offset;
    ReserveEventRecords(cs._events, events);
}

// The block's records as the track chunk writer takes them.
std::vector<Rec> Records() {
    std::vector<Rec> out;
    const EventBuffer &b = cs._events;
    RecordMerge merge{b._midEvent.data(), b._noteOff.data()};
    for (uint32_t i = 0; i < b._numEvent + b._numNoteOff; ++i) {
        const EventRecord r = merge.Next();
        const uint8_t status = RecordStatus(r);
        out.push_back({RecordTime(r), status, status >= 0xF0 ? RecordBank(r) : RecordData1(r),
                       RecordData2(r)});
    }
    return out;
}

// Converts the events as the track pass does one event block.
std::vector<Rec> Convert(const Setting &s, const std::vector<WrkEv> &events) {
    const std::vector<uint8_t> bytes = EventBytes(events);
    Reset(s, events.size());
    WrkFile file{bytes.data(), bytes.size(), 0, false};
    EXPECT_TRUE(ConvertEvents(cs, file, static_cast<uint32_t>(events.size())));
    return Records();
}

Setting Channel(int16_t channel) {
    Setting s;
    s.channel = channel;
    return s;
}
Setting KeyVel(int16_t key, int16_t vel, int16_t ctn = 0) {
    Setting s;
    s.key = key;
    s.vel = vel;
    s.ctn = ctn;
    return s;
}
Setting Offset(int16_t offset, int16_t trackNumber = 0) {
    Setting s;
    s.offset = offset;
    s.trackNumber = trackNumber;
    s.ctn = trackNumber;
    return s;
}

struct Case {
    std::string name;
    Setting setting;
    std::vector<WrkEv> events;
    std::vector<Rec> expected;
};

const WrkEv kNote = {480, 0x92, 0x3C, 0x64, 240};  // E0 01 00 92 3C 64 F0 00

TEST(EventsTest, GetEventUnpacksTheEightBytes) {
    struct Unpacked {
        std::vector<uint8_t> bytes;
        WorkEvent event;
        bool note;
    } cases[] = {
        {{0xE0, 0x01, 0x00, 0x92, 0x3C, 0x64, 0xF0, 0x00}, {480, 0x92, 60, 100, 240}, true},
        {{0x56, 0x34, 0x12, 0x9F, 0x00, 0x00, 0xFF, 0xFF}, {0x123456, 0x9F, 0, 0, 65535}, true},
        {{0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0x80, 0x34, 0x12}, {0xFFFFFF, 0x80, 255, 128, 0x1234}, false},
        {{0x00, 0x00, 0x00, 0xF5, 0xC8, 0x00, 0x00, 0x00}, {0, 0xF5, 200, 0, 0}, false},
    };
    for (const Unpacked &c : cases) {
        WorkEvent w;
        const bool note = GetEvent(c.bytes.data(), w);
        const std::string at = ::testing::PrintToString(c.bytes);
        EXPECT_EQ(w.time, c.event.time) << at;
        EXPECT_EQ(w.status, c.event.status) << at;
        EXPECT_EQ(w.data1, c.event.data1) << at;
        EXPECT_EQ(w.data2, c.event.data2) << at;
        EXPECT_EQ(w.duration, c.event.duration) << at;
        EXPECT_EQ(note, c.note) << at;
    }
}

TEST(EventsTest, ConversionTable) {
    const std::vector<Case> cases = {
        {"note, channel 255", Channel(255), {kNote}, {{480, 0x92, 60, 100}, {720, 0x92, 60, 0}}},
        {"note, channel 5", Channel(5), {kNote}, {{480, 0x95, 60, 100}, {720, 0x95, 60, 0}}},
        {"channel 255 whatever _ctn is", [] { Setting s = Channel(255); s.ctn = 7; return s; }(),
         {kNote}, {{480, 0x92, 60, 100}, {720, 0x92, 60, 0}}},
        {"channel 16 counts as 255", Channel(16), {kNote},
         {{480, 0x92, 60, 100}, {720, 0x92, 60, 0}}},
        {"channel 200 counts as 255", Channel(200), {{0, 0xB4, 7, 100, 0}}, {{0, 0xB4, 7, 100}}},
        {"key -12, vel +40", KeyVel(-12, 40), {kNote}, {{480, 0x92, 48, 127}, {720, 0x92, 48, 0}}},
        {"key and vel only for the track's own block",
         [] { Setting s = KeyVel(-12, 40, 1); s.channel = 5; return s; }(), {kNote},
         {{480, 0x95, 60, 100}, {720, 0x95, 60, 0}}},
        {"velocity clamped to 0", KeyVel(0, -120), {kNote},
         {{480, 0x92, 60, 0}, {720, 0x92, 60, 0}}},
        {"velocity 0 stays 0", KeyVel(0, 40), {{480, 0x92, 60, 0, 240}},
         {{480, 0x92, 60, 0}, {720, 0x92, 60, 0}}},
        {"only note-ons are transposed", KeyVel(12, 10),
         {{0, 0x80, 60, 64, 0}, {1, 0xA0, 60, 64, 0}},
         {{0, 0x80, 60, 64}, {1, 0xA0, 60, 64}}},
        {"duration 0", Channel(255), {{480, 0x92, 60, 100, 0}},
         {{480, 0x92, 60, 100}, {480, 0x92, 60, 0}}},
        {"duration FFFF", Channel(255), {{480, 0x92, 60, 100, 0xFFFF}},
         {{480, 0x92, 60, 100}, {66015, 0x92, 60, 0}}},
        {"program change gets the channel, no note-off", Channel(7), {{100, 0xC3, 5, 0, 500}},
         {{100, 0xC7, 5, 0}}},
        {"bank event gets the channel", Channel(3), {{100, 0xF0, 2, 0, 0}}, {{100, 0xF3, 2, 0}}},
        {"note ends where the next starts", Channel(255),
         {{0, 0x90, 60, 100, 480}, {480, 0x90, 62, 100, 480}},
         {{0, 0x90, 60, 100}, {480, 0x90, 60, 0}, {480, 0x90, 62, 100}, {960, 0x90, 62, 0}}},
        // A note of velocity 0 and duration 0 gives a note-on and a
        // note-off of the same bytes; sorting them with the rest of a block
        // out of order must keep them apart and whole.
        {"silent note of no duration in a block out of order", Channel(255),
         {{10, 0x90, 60, 0, 0}, {5, 0xB0, 3, 3, 0}, {10, 0x90, 61, 0, 0}, {2, 0xB0, 4, 4, 0}},
         {{2, 0xB0, 4, 4}, {5, 0xB0, 3, 3}, {10, 0x90, 60, 0}, {10, 0x90, 60, 0},
          {10, 0x90, 61, 0}, {10, 0x90, 61, 0}}},
        {"equal times keep file order", Channel(255),
         {{10, 0xB0, 1, 1, 0}, {10, 0xB0, 2, 2, 0}, {5, 0xB0, 3, 3, 0}},
         {{5, 0xB0, 3, 3}, {10, 0xB0, 1, 1}, {10, 0xB0, 2, 2}}},

        // Time offsets.
        {"offset -999 moves a note and its note-off", Offset(-999), {kNote},
         {{441, 0x92, 60, 100}, {681, 0x92, 60, 0}}},
        {"negative offset, first event at 0", Offset(-240),
         {{0, 0xB0, 7, 1, 0}, {720, 0xB0, 7, 2, 0}}, {{0, 0xB0, 7, 1}, {720, 0xB0, 7, 2}}},
        {"offset -32768", Offset(-32768), {{480, 0xB0, 7, 1, 0}, {720, 0xB0, 7, 2, 0}},
         {{352, 0xB0, 7, 1}, {592, 0xB0, 7, 2}}},
        {"offset -32768 in full", Offset(-32768), {{40000, 0xB0, 7, 1, 0}, {40240, 0xB0, 7, 2, 0}},
         {{7232, 0xB0, 7, 1}, {7472, 0xB0, 7, 2}}},
        {"an event before the offset lands at 0", Offset(-240),
         {{480, 0xB0, 7, 1, 0}, {100, 0xB0, 7, 2, 0}}, {{0, 0xB0, 7, 2}, {240, 0xB0, 7, 1}}},
        {"offset +100 on the largest time", Offset(100), {{0xFFFFFF, 0xB0, 7, 1, 0}},
         {{0xFFFFFF + 100, 0xB0, 7, 1}}},
        {"track number 300 has no offset", Offset(100, 300), {{480, 0xB0, 7, 1, 0}},
         {{480, 0xB0, 7, 1}}},
        {"track number -1 has no offset", Offset(-240, -1), {{480, 0xB0, 7, 1, 0}},
         {{480, 0xB0, 7, 1}}},

        // Events that no MIDI file can carry are left out, a note with its
        // note-off; the events around them stay.
        // A key transposed out of range moves by octaves into it, and its
        // note-off moves with it.
        {"transposed above 127", KeyVel(20, 0),
         {{0, 0x90, 0x70, 100, 100}, {50, 0xB0, 7, 100, 0}},
         {{0, 0x90, 0x78, 100}, {50, 0xB0, 7, 100}, {100, 0x90, 0x78, 0}}},
        {"transposed to 127 stays", KeyVel(7, 0), {{0, 0x90, 120, 100, 10}},
         {{0, 0x90, 127, 100}, {10, 0x90, 127, 0}}},
        {"transposed below 0", KeyVel(-12, 0),
         {{0, 0x90, 5, 100, 100}, {50, 0x90, 12, 100, 10}},
         {{0, 0x90, 5, 100}, {50, 0x90, 0, 100}, {60, 0x90, 0, 0}, {100, 0x90, 5, 0}}},
        {"transposed far below 0", KeyVel(-128, 0), {{0, 0x90, 0, 100, 10}},
         {{0, 0x90, 4, 100}, {10, 0x90, 4, 0}}},
        {"key not applied to another track's block", KeyVel(20, 0, 1),
         {{0, 0x90, 0x70, 100, 100}}, {{0, 0x90, 0x70, 100}, {100, 0x90, 0x70, 0}}},
        // Stored data bytes above 0x7F lose bit 7 on every track, before
        // the track's transposition and velocity offset.
        {"velocity above 127 in the track's own block", KeyVel(0, 10),
         {{0, 0x90, 60, 200, 10}}, {{0, 0x90, 60, 82}, {10, 0x90, 60, 0}}},
        {"key above 127 in the track's own block", KeyVel(12, 0),
         {{0, 0x90, 0x80, 100, 10}}, {{0, 0x90, 12, 100}, {10, 0x90, 12, 0}}},
        {"velocity above 127 in another track's block", KeyVel(0, 0, 1),
         {{0, 0x90, 60, 200, 10}, {20, 0xC0, 1, 0, 0}},
         {{0, 0x90, 60, 72}, {10, 0x90, 60, 0}, {20, 0xC0, 1, 0}}},
        {"key above 127 in another track's block", KeyVel(0, 0, 1),
         {{0, 0x90, 0x80, 100, 10}}, {{0, 0x90, 0, 100}, {10, 0x90, 0, 0}}},
        {"status below 0x80", Channel(255), {{0, 0x45, 1, 2, 0}, {1, 0x00, 0, 0, 0}}, {}},
        {"status below 0x80 with a channel", Channel(5), {{0, 0x7F, 1, 2, 0}}, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(Convert(c.setting, c.events), c.expected) << c.name;
}

// The offset table for a block whose first event lies at 480.
TEST(EventsTest, NegativeOffsetTable) {
    const struct {
        int16_t offset;
        uint32_t first, later;
    } rows[] = {
        {0, 480, 720},     {100, 580, 820}, {-240, 240, 480}, {-480, 0, 240},
        {-481, 479, 719},  {-960, 0, 240},  {-999, 441, 681}, {-1440, 0, 240},
        {-1441, 479, 719},
    };
    for (const auto &r : rows) {
        std::vector<Rec> got =
            Convert(Offset(r.offset), {{480, 0xB0, 7, 1, 0}, {720, 0xB0, 7, 2, 0}});
        EXPECT_EQ(got, (std::vector<Rec>{{r.first, 0xB0, 7, 1}, {r.later, 0xB0, 7, 2}}))
            << "offset " << r.offset;
    }
}

// Every data byte that a channel event stores above 0x7F loses bit 7; a bank
// event's data1 names the bank and stays whole (its data2 is never written,
// and the record keeps 7 bits of it).
TEST(EventsTest, DataBytesAbove127LoseBit7) {
    const struct {
        WrkEv event;
        Rec want;
    } rows[] = {
        {{0, 0x80, 0x80, 0, 0}, {0, 0x80, 0, 0}},       {{0, 0x80, 1, 0x80, 0}, {0, 0x80, 1, 0}},
        {{0, 0xA0, 1, 0x90, 0}, {0, 0xA0, 1, 0x10}},    {{0, 0xB0, 0x80, 1, 0}, {0, 0xB0, 0, 1}},
        {{0, 0xB0, 1, 0xFF, 0}, {0, 0xB0, 1, 0x7F}},    {{0, 0xC0, 0x85, 0, 0}, {0, 0xC0, 5, 0}},
        {{0, 0xD0, 0xFF, 0, 0}, {0, 0xD0, 0x7F, 0}},    {{0, 0xE0, 0x80, 0xC0, 0}, {0, 0xE0, 0, 0x40}},
        {{0, 0xE0, 0x7F, 0x7F, 0}, {0, 0xE0, 0x7F, 0x7F}},
        {{0, 0xF0, 200, 0xFF, 0}, {0, 0xF0, 200, 0x7F}}, {{0, 0xFF, 0xFF, 0xFF, 0}, {0, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto &r : rows) {
        const WrkEv &e = r.event;
        EXPECT_EQ(Convert(Channel(255), {e}), std::vector<Rec>{r.want})
            << ::testing::PrintToString(std::vector<int>{e.status, e.data1, e.data2});
    }
}

// A file that ends inside an event: the complete events stay, the cut one
// adds nothing.
TEST(EventsTest, FileEndingInsideAnEvent) {
    std::vector<uint8_t> bytes = EventBytes({kNote, {600, 0x90, 1, 2, 3}});
    bytes.resize(8 + 5);
    Reset(Channel(255), 2);
    WrkFile file{bytes.data(), bytes.size(), 0, false};
    EXPECT_FALSE(ConvertEvents(cs, file, 2));
    EXPECT_TRUE(file.cut);
    EXPECT_EQ(Records(), (std::vector<Rec>{{480, 0x92, 60, 100}, {720, 0x92, 60, 0}}));
}

}  // namespace
