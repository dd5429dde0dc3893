// Event ordering: the records of a block must come to the track chunk
// writer in stable time order (equal times in storage order), whatever order
// they arrive in. The sort alone, and the whole way from WRK events through
// the two lists and their merge, are checked against a stable sort.
#include "events/event.h"
#include "smf/track.h"
#include "wrk/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "wrk_builder.h"

namespace {

// The two sorts: SortByTime for the event list, SortNoteOffs for the
// note-off list (given the latest time, or a later bound).
enum class Sorter { kByTime, kNoteOffs };
const Sorter kSorters[] = {Sorter::kByTime, Sorter::kNoteOffs};
const char *Name(Sorter s) { return s == Sorter::kByTime ? "SortByTime" : "SortNoteOffs"; }

// Sorts records with the given times and returns the storage index of each
// record in sorted order. Each record carries its storage index in all the
// bits below its time, so that records of one time grow as wholes in the
// order they were stored, as unpacked records do. The note-off sort is told
// `slack` more than the latest time.
std::vector<uint32_t> OrderOf(const std::vector<uint32_t> &times, Sorter sorter = Sorter::kByTime,
                              uint32_t slack = 0) {
    constexpr EventRecord kBelowTime = (EventRecord{1} << kTimeShift) - 1;
    std::vector<EventRecord> r, scratch(times.size());
    uint32_t latest = 0;
    for (uint32_t i = 0; i < times.size(); ++i) {
        r.push_back((EventRecord{times[i]} << kTimeShift) | i);
        latest = std::max(latest, times[i]);
    }
    const uint32_t n = static_cast<uint32_t>(r.size());
    if (sorter == Sorter::kByTime)
        SortByTime(r.data(), n, scratch.data());
    else
        SortNoteOffs(r.data(), n, scratch.data(), latest + slack);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < r.size(); ++i) {
        order.push_back(static_cast<uint32_t>(r[i] & kBelowTime));
        EXPECT_EQ(RecordTime(r[i]), times[order.back()]) << "record " << i << " lost its time";
    }
    return order;
}

std::vector<uint32_t> StableOrder(const std::vector<uint32_t> &times) {
    std::vector<uint32_t> idx(times.size());
    std::iota(idx.begin(), idx.end(), 0u);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](uint32_t a, uint32_t b) { return times[a] < times[b]; });
    return idx;
}

// Checks both sorts against a stable sort, naming the first record out of
// place.
void ExpectStableOrder(const std::string &name, const std::vector<uint32_t> &times,
                       uint32_t slack = 0) {
    const std::vector<uint32_t> want = StableOrder(times);
    for (Sorter sorter : kSorters) {
        const std::vector<uint32_t> got = OrderOf(times, sorter, slack);
        ASSERT_EQ(got.size(), want.size()) << name;
        size_t first = 0;
        while (first < got.size() && got[first] == want[first]) ++first;
        EXPECT_EQ(first, got.size()) << name << ", " << Name(sorter) << ": first wrong record at "
                                     << first;
    }
}

struct Case {
    std::string name;
    std::vector<uint32_t> times;      // in storage order
    std::vector<uint32_t> expected;   // storage indices in final order
};

TEST(OrderTest, SmallBlocks) {
    const Case cases[] = {
        {"a single record", {480}, {0}},
        {"equal or later stays", {0, 100, 100, 250}, {0, 1, 2, 3}},
        {"earlier than all moves to the front", {100, 200, 300, 50}, {3, 0, 1, 2}},
        // Note A at 0 lasting 960, note B at 480 lasting 240.
        {"overlapping notes", {0, 960, 480, 720}, {0, 2, 3, 1}},
        // Note A at 0 lasting 480, then note B at 480: A's note-off first.
        {"note ends where the next starts", {0, 480, 480, 960}, {0, 1, 2, 3}},
        // A note of duration 0: its note-off comes after its note-on.
        {"duration 0", {480, 480}, {0, 1}},
        {"equal times keep storage order", {7, 7, 7, 3, 7, 3}, {3, 5, 0, 1, 2, 4}},
        // The latest times a record holds (25 bits), in all three digits of
        // the radix sort.
        {"the latest times", {0x1FFFFF0u, 5, 0x1000000u, 0xFFFFFFu}, {1, 3, 2, 0}},
    };
    for (const Case &c : cases)
        for (Sorter sorter : kSorters) EXPECT_EQ(OrderOf(c.times, sorter), c.expected) << c.name;
}

// Every order of a few records, with and without equal times, and many
// orders of a few more: the short sorts move records back one or four at a
// time, to the front or not, with records left over or not.
TEST(OrderTest, EveryOrderOfAFewRecords) {
    auto check = [](const std::vector<uint32_t> &times) {
        const std::vector<uint32_t> want = StableOrder(times);
        for (Sorter sorter : kSorters) {
            if (OrderOf(times, sorter) == want) continue;
            std::string name;
            for (uint32_t t : times) name += std::to_string(t) + " ";
            ADD_FAILURE() << Name(sorter) << " of " << name;
            return false;
        }
        return true;
    };
    const std::vector<uint32_t> sets[] = {{10, 20, 30, 40, 50, 60, 70, 80},
                                          {5, 5, 9, 9, 9, 12, 12, 12},
                                          {3, 3, 3, 3, 3, 3},
                                          {1, 2},
                                          {4}};
    for (const std::vector<uint32_t> &set : sets) {
        for (size_t len = 1; len <= set.size(); ++len) {
            std::vector<uint32_t> times(set.begin(), set.begin() + static_cast<ptrdiff_t>(len));
            do {
                if (!check(times)) return;
            } while (std::next_permutation(times.begin(), times.end()));
        }
    }
    uint32_t x = 7;
    for (uint32_t round = 0; round < 20000; ++round) {
        std::vector<uint32_t> times(9 + round % 12);
        for (uint32_t &t : times) {
            x = x * 1103515245u + 12345u;
            t = (x >> 16) % (round % 3 ? 40 : 8);
        }
        if (!check(times)) return;
    }
}

// Note-off lists as the unpacking leaves them: in the order of their notes,
// each `duration` after its note-on.
std::vector<uint32_t> NoteOffTimes(uint32_t n, uint32_t start, uint32_t gap, uint32_t duration,
                                   uint32_t seed) {
    std::vector<uint32_t> times(n);
    uint32_t t = start, x = seed;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        t += gap ? (x >> 8) % (gap + 1) : 0;
        times[i] = t + (duration ? (x >> 16) % (duration + 1) : 0);
    }
    return times;
}

// The note-off sort on its own, by the way each kind of list takes: short
// lists on either side of the length where the radix sort takes over, lists
// in order, and the radix sort's digits and the ones it skips.
TEST(OrderTest, NoteOffListsGiveTheStableOrder) {
    struct List {
        std::string name;
        std::vector<uint32_t> times;
    };
    std::vector<List> lists;
    for (uint32_t n : {2u, 3u, 40u, 41u, 255u, 256u, 257u, 3000u})
        lists.push_back({"overlapping notes, " + std::to_string(n), NoteOffTimes(n, 0, 60, 960, n)});
    lists.push_back({"short notes, in order", NoteOffTimes(5000, 100, 60, 0, 1)});
    lists.push_back({"span 0", std::vector<uint32_t>(3000, 77777)});
    lists.push_back({"times below 2^11", NoteOffTimes(3000, 0, 1, 40, 2)});
    lists.push_back({"times from 2^11", NoteOffTimes(3000, 2048, 1, 40, 3)});
    lists.push_back({"times up to 2^22", NoteOffTimes(3000, (1u << 22) - 3000, 1, 900, 4)});
    lists.push_back({"times across 2^22", NoteOffTimes(3000, (1u << 22) - 1500, 1, 900, 5)});
    // The latest time a record holds, 2^25 - 1, for several records.
    std::vector<uint32_t> latest = NoteOffTimes(3000, (1u << 25) - 80000, 20, 65535, 6);
    for (uint32_t &t : latest) t = std::min(t, (1u << 25) - 1);
    lists.push_back({"times up to 2^25 - 1", latest});
    // Every time from 0 to 2^25 - 1 apart, both ends more than once.
    std::vector<uint32_t> span = NoteOffTimes(3000, 0, 11000, 65535, 7);
    for (uint32_t &t : span) t = std::min(t, (1u << 25) - 1);
    for (uint32_t i = 0; i < 4; ++i) span[i * 997] = i % 2 ? 0 : (1u << 25) - 1;
    lists.push_back({"span 2^25 - 1", span});
    // One low digit for all (times 2048 apart), and one high digit for all.
    std::vector<uint32_t> lowDigit, highDigit;
    for (uint32_t i = 0; i < 3000; ++i) {
        lowDigit.push_back(((i * 7919u) % 3000u) * 2048u + 5u);
        highDigit.push_back(6144u + (i * 7919u) % 2048u);
    }
    lists.push_back({"one low digit", lowDigit});
    lists.push_back({"one high digit", highDigit});
    for (const List &l : lists) {
        ExpectStableOrder(l.name, l.times);
        // As the ordering calls it: the latest event plus the longest note.
        ExpectStableOrder(l.name + ", bound 65535 later", l.times, 65535);
    }
}

// A long list nearly in order is sorted by moving records back, until one
// lies more than 64 places after its place; then by the radix sort. Records
// that move exactly that far, and one place more, at the front and further
// on, in lists on either side of the length where the limit starts.
TEST(OrderTest, MovingBackAsFarAsItMay) {
    for (uint32_t n : {255u, 256u, 1000u}) {
        for (uint32_t from : {0u, 1u, 3u, 400u}) {
            for (uint32_t places : {63u, 64u, 65u, 200u}) {
                if (from + places >= n) continue;
                std::vector<uint32_t> times(n);
                for (uint32_t i = 0; i < n; ++i) times[i] = 10 * i;
                // The record of `from` stored `places` later, and another
                // one of its time (stored after it) right behind it.
                std::rotate(times.begin() + from, times.begin() + from + 1,
                            times.begin() + from + places + 1);
                if (from + places + 1 < n) times[from + places + 1] = 10 * from;
                ExpectStableOrder(std::to_string(n) + " records, " + std::to_string(from) +
                                      " moved " + std::to_string(places) + " places",
                                  times);
            }
        }
    }
}

// Large blocks out of time order: an insertion sort would need about n*n/2
// exchanges for the falling ones (5e9 for 100000 records).
TEST(OrderTest, LargeBlocksGiveTheStableOrder) {
    const uint32_t n = 100000;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> blocks;

    std::vector<uint32_t> falling(n);
    for (uint32_t i = 0; i < n; ++i) falling[i] = (n - i) / 3;  // runs of 3 equal times
    blocks.push_back({"falling", falling});

    std::vector<uint32_t> random(n);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        random[i] = (x >> 8) % 5000;  // many ties
    }
    blocks.push_back({"random", random});

    // In order with note-offs a long way ahead, then falling at the end.
    std::vector<uint32_t> mixed;
    for (uint32_t i = 0; i < n / 2; ++i) {
        mixed.push_back(i * 10);
        mixed.push_back(i * 10 + (i % 7) * 100);
    }
    for (uint32_t i = 0; i < 1000; ++i) mixed[n - 1 - i] = i;
    blocks.push_back({"mixed", mixed});

    blocks.push_back({"all equal", std::vector<uint32_t>(n, 42)});

    // Times of all three digits of the radix sort, and lists on either side
    // of the length where it takes over.
    std::vector<uint32_t> wide(n);
    for (uint32_t i = 0; i < n; ++i) wide[i] = ((n - i) * 2654435761u) >> 7;
    blocks.push_back({"times up to 2^25", wide});
    for (uint32_t len : {255u, 256u, 257u}) {
        std::vector<uint32_t> shortList(len);
        for (uint32_t i = 0; i < len; ++i) shortList[i] = (len - i) / 2;
        blocks.push_back({"falling, " + std::to_string(len) + " records", shortList});
    }

    for (const auto &b : blocks) ExpectStableOrder(b.first, b.second);
}

// Whole event blocks: WRK events go through the unpacking into the two
// lists, their ordering and the writer's merge, and must come out as a
// stable sort of the records as stored (each note-on followed by its
// note-off) puts them. Blocks follow one another without a reset, as in a
// file.
TEST(OrderTest, EventBlocksGiveTheStableOrder) {
    static ConversionState cs;
    struct Block {
        std::string name;
        uint32_t events;
        uint32_t step;      // ticks between events
        uint32_t duration;  // up to this many ticks
        bool falling;
        bool controllers;   // every third event a controller, without note-off
        int16_t offset;     // the track's time offset
    };
    const Block blocks[] = {
        {"overlapping notes in time order", 30000, 8, 240, false, true, 0},
        {"notes ending where later ones start", 30000, 10, 10, false, false, 0},
        {"notes of duration 0 at equal times", 30000, 0, 0, false, true, 0},
        {"long notes", 30000, 1, 5000, false, false, 0},
        {"notes in falling order", 30000, 8, 240, true, true, 0},
        {"a small block of notes", 40, 3, 20, false, true, 0},
        {"a small block in falling order", 40, 3, 20, true, true, 0},
        {"a negative offset", 3000, 8, 240, false, true, -100},
        {"a negative offset, falling: early events land at 0", 3000, 8, 240, true, true, -4000},
    };
    InitVar(cs);
    uint32_t x = 99;
    for (const Block &b : blocks) {
        std::vector<WrkEv> events;
        for (uint32_t i = 0; i < b.events; ++i) {
            x = x * 1103515245u + 12345u;
            const uint32_t t = (b.falling ? b.events - i : i) * b.step + 10;
            const uint8_t key = static_cast<uint8_t>((x >> 8) % 128);
            const uint8_t tag = static_cast<uint8_t>(i % 127 + 1);
            const uint16_t d = static_cast<uint16_t>(b.duration ? (x >> 16) % (b.duration + 1) : 0);
            if (b.controllers && i % 3 == 0)
                events.push_back({t, 0xB1, key, tag, d});
            else
                events.push_back({t, 0x91, key, tag, d});
        }
        // The records as stored, with the offset as the block applies it.
        const uint32_t t0 = events[0].time;
        uint32_t sub = 0;
        const uint32_t m = b.offset < 0 ? uint32_t(-b.offset) : 0;
        if (m > 0) sub = m <= t0 ? m : (m - 1) % t0 + 1;
        auto at = [&](uint32_t t) { return t < sub ? 0 : t - sub; };
        std::vector<EventRecord> stored;
        for (uint32_t i = 0; i < events.size(); ++i) {
            const WrkEv &e = events[i];
            stored.push_back(MakeRecord(at(e.time), e.status, e.data1, e.data2, i));
            if (e.status == 0x91)
                stored.push_back(MakeRecord(at(e.time + e.duration), 0x91, e.data1, 0, i) |
                                 kNoteOffRecord);
        }
        std::stable_sort(stored.begin(), stored.end(), [](EventRecord p, EventRecord q) {
            return RecordTime(p) < RecordTime(q);
        });

        std::vector<uint8_t> body = WrkBuilder::EventsBody(0, events);
        WrkFile file{body.data() + 4, body.size() - 4, 0, false};
        cs._file._trackInfo.channel = 255;
        cs._file._trkOffset[0] = b.offset;
        ReserveEventRecords(cs._events, b.events);
        ASSERT_TRUE(ConvertEvents(cs, file, b.events)) << b.name;
        const EventBuffer &e = cs._events;
        ASSERT_EQ(e._numEvent + e._numNoteOff, stored.size()) << b.name;
        RecordMerge merge{e._midEvent.data(), e._noteOff.data()};
        size_t first = 0;
        while (first < stored.size() && merge.Next() == stored[first]) ++first;
        EXPECT_EQ(first, stored.size()) << b.name << ": first wrong record at " << first;
    }
}

}  // namespace
