// Event ordering: records are stored one by one at the end of the buffer, as
// the per-event step stores them, and must leave the block in stable time
// order (equal times in storage order), whatever order they arrive in.
#include "events/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

// One buffer for every block, as the blocks of a file use one.
EventBuffer buffer;

// Stores records with the given times the way the per-event step does and
// returns the storage index of each record in final buffer order. Each
// record carries its storage index in its three bytes.
std::vector<uint32_t> OrderOf(const std::vector<uint32_t> &times) {
    EventBuffer &b = buffer;
    b._midEvent.assign(times.size(), mid_event{});
    ReserveEventRecords(b, times.size());
    StartEventOrder(b, 0);
    for (uint32_t i = 0; i < times.size(); ++i) {
        b._midEvent[b._numEvent] = mid_event{times[i], static_cast<uint8_t>(i >> 16),
                                             static_cast<uint8_t>(i >> 8),
                                             static_cast<uint8_t>(i)};
        SortOneEvent(b);
        ++b._numEvent;
    }
    FinishEventOrder(b);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < b._numEvent; ++i) {
        const mid_event &r = b._midEvent[i];
        order.push_back((uint32_t(r.status) << 16) | (uint32_t(r.data1) << 8) | r.data2);
        EXPECT_EQ(r.time, times[order.back()]) << "record " << i << " lost its time";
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
        // Times compare as unsigned 32-bit numbers.
        {"unsigned times", {0xFFFFFFF0u, 5, 0x80000000u, 0x7FFFFFFFu}, {1, 3, 2, 0}},
    };
    for (const Case &c : cases) EXPECT_EQ(OrderOf(c.times), c.expected) << c.name;
}

// Large blocks out of time order: an insertion sort would need about n*n/2
// exchanges for the falling ones (5e9 for 100000 records). Blocks follow one
// another without a reset, as event blocks do.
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

    for (const auto &b : blocks) {
        std::vector<uint32_t> got = OrderOf(b.second);
        std::vector<uint32_t> want = StableOrder(b.second);
        ASSERT_EQ(got.size(), want.size()) << b.first;
        size_t first = 0;
        while (first < got.size() && got[first] == want[first]) ++first;
        EXPECT_EQ(first, got.size()) << b.first << ": first wrong record at " << first;
    }
}

// Note-on and note-off pairs as the per-event step stores them: the note-off
// right after its note-on, with the same status and key and velocity 0. The
// note-offs wait while later events come in, so these blocks take other
// paths than the ones above; the records must still come out in the stable
// order.
TEST(OrderTest, NotePairsGiveTheStableOrder) {
    struct Block {
        std::string name;
        uint32_t step;      // ticks between events
        uint32_t duration;  // up to this many ticks
        bool falling;
        bool controllers;   // every third event a controller, without note-off
    };
    const Block blocks[] = {
        {"overlapping notes in time order", 8, 240, false, true},
        {"notes ending where later ones start", 10, 10, false, false},
        {"notes of duration 0 at equal times", 0, 0, false, true},
        {"notes longer than the insertion reach", 1, 5000, false, false},
        {"notes in falling order", 8, 240, true, true},
    };
    uint32_t x = 99;
    // The event count of the block, as the track pass sets it before the
    // records come: a large block is ordered by the sort at its end, a small
    // one (or none given) record by record.
    for (uint16_t announced : {uint16_t(0), uint16_t(30000)})
    for (const Block &b : blocks) {
        SCOPED_TRACE("announced " + std::to_string(announced));
        EventBuffer &e = buffer;
        const uint32_t events = 30000;
        std::vector<mid_event> stored;
        e._midEvent.assign(2 * events, mid_event{});
        ReserveEventRecords(e, 2 * events);
        StartEventOrder(e, announced);
        auto store = [&](const mid_event &r) {
            e._midEvent[e._numEvent] = r;
            stored.push_back(r);
            SortOneEvent(e);
            ++e._numEvent;
        };
        for (uint32_t i = 0; i < events; ++i) {
            x = x * 1103515245u + 12345u;
            const uint32_t t = (b.falling ? events - i : i) * b.step;
            const uint8_t key = static_cast<uint8_t>((x >> 8) % 128);
            const uint8_t tag = static_cast<uint8_t>(i % 127 + 1);
            if (b.controllers && i % 3 == 0) {
                store(mid_event{t, 0xB1, key, tag});
                continue;
            }
            store(mid_event{t, 0x91, key, tag});
            store(mid_event{t + (b.duration ? (x >> 16) % (b.duration + 1) : 0), 0x91, key, 0});
        }
        FinishEventOrder(e);
        std::stable_sort(stored.begin(), stored.end(),
                         [](const mid_event &p, const mid_event &q) { return p.time < q.time; });
        ASSERT_EQ(e._numEvent, stored.size()) << b.name;
        size_t first = 0;
        while (first < stored.size() && stored[first].time == e._midEvent[first].time &&
               stored[first].status == e._midEvent[first].status &&
               stored[first].data1 == e._midEvent[first].data1 &&
               stored[first].data2 == e._midEvent[first].data2)
            ++first;
        EXPECT_EQ(first, stored.size()) << b.name << ": first wrong record at " << first;
    }
}

}  // namespace
