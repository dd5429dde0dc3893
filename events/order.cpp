// Event ordering. The track chunk writer turns absolute times into delta
// times, so a block's records must come to it in time order, and records of
// equal time in the order in which they were stored: a note's note-off right
// after its note-on at a duration of 0, and a note ending at t before a note
// that the block lists after it starting at t. The order is exactly that of
// a stable sort of the stored records by time.
//
// A recorded block is in time order but for its note-offs, which lie some
// way ahead of the events stored after their notes. The unpacking keeps them
// apart, so that in such a block only the note-offs are sorted and the
// writer merges the two lists. A block whose events are out of order has its
// event list sorted too.
//
// Sorted by time, stably, each list is in the order of its records as wholes
// (the number of the WRK event follows the time in a record, and grows in
// the order the records were stored), and the writer's merge takes the
// smaller record first. So at equal times a note-off goes before an event
// stored after its note-on, and after one stored before: the order of a
// stable sort of all the records as stored.
//
// The sorts move each record back to its place while the list is nearly in
// order; one that would pass more than kInsertionReach others means it is
// not, and a radix sort, stable and linear in the records, orders the list,
// so that a block in falling time order costs no more than a few passes over
// it. Lists too short to pay for the radix sort's counters keep to moving
// records back; long note-off lists go to it at once.
#include "events/events.h"

#include <cstring>

namespace {

// The most records one record may be moved back past before a list is left
// to the radix sort.
constexpr uint32_t kInsertionReach = 64;
// Lists shorter than this are never given to the radix sort.
constexpr uint32_t kRadixFrom = 256;

// Stable LSD radix sort of r[0..n) by time, 11 bits at a time (three digits
// cover the 32 bits); `tmp` holds n records, `latest` is the latest time.
// A digit that is the same in every time is skipped, so times below 2^22,
// those of most songs, take two passes.
constexpr int kDigitBits = 11;
constexpr uint32_t kDigits = 1u << kDigitBits;

void RadixSortByTime(EventRecord *r, EventRecord *tmp, uint32_t n, uint32_t latest) {
    uint32_t count[3][kDigits];
    // Only the digits that the latest time has are counted and sorted by.
    const int digits = latest >> (2 * kDigitBits) ? 3 : latest >> kDigitBits ? 2 : 1;
    std::memset(count, 0, digits * sizeof count[0]);
    if (digits == 3) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t t = RecordTime(r[i]);
            ++count[0][t & (kDigits - 1)];
            ++count[1][(t >> kDigitBits) & (kDigits - 1)];
            ++count[2][t >> (2 * kDigitBits)];
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t t = RecordTime(r[i]);
            ++count[0][t & (kDigits - 1)];
            ++count[1][(t >> kDigitBits) & (kDigits - 1)];
        }
    }
    EventRecord *from = r, *to = tmp;
    for (int pass = 0; pass < digits; ++pass) {
        const int shift = kDigitBits * pass;
        uint32_t *c = count[pass];
        if (c[(RecordTime(from[0]) >> shift) & (kDigits - 1)] == n) continue;
        uint32_t sum = 0;
        for (uint32_t b = 0; b < kDigits; ++b) {
            const uint32_t k = c[b];
            c[b] = sum;
            sum += k;
        }
        for (uint32_t i = 0; i < n; ++i)
            to[c[(RecordTime(from[i]) >> shift) & (kDigits - 1)]++] = from[i];
        EventRecord *swap = from;
        from = to;
        to = swap;
    }
    if (from != r) std::memcpy(r, from, n * sizeof(EventRecord));
}

// Sorts a short list by moving each record back to its place. Records are
// compared as wholes: in a list as unpacked the number of the WRK event
// grows from record to record (a note-off at its note-on's time, which
// shares its number, is the larger of the two), so the order of the records
// as wholes is the order of a stable sort by time. A record smaller than the
// first goes to the front at once, so that every other one finds a smaller
// record ahead of it and its move back needs no bound.
void MoveBackSort(EventRecord *r, uint32_t n) {
    for (uint32_t i = 1; i < n; ++i) {
        const EventRecord x = r[i];
        if (r[i - 1] < x) continue;
        if (x < r[0]) {
            std::memmove(r + 1, r, i * sizeof(EventRecord));
            r[0] = x;
            continue;
        }
        EventRecord *p = r + i;
        do {
            *p = p[-1];
            --p;
        } while (x < p[-1]);
        *p = x;
    }
}

}  // namespace

void SortByTime(EventRecord *r, uint32_t n, EventRecord *scratch, uint32_t latest) {
    if (n < kRadixFrom) {
        MoveBackSort(r, n);
        return;
    }
    const uint32_t reach = kInsertionReach;
    for (uint32_t i = 1; i < n; ++i) {
        const EventRecord x = r[i];
        const uint32_t t = RecordTime(x);
        if (RecordTime(r[i - 1]) <= t) continue;
        const uint32_t stop = i > reach ? i - reach : 0;
        uint32_t j = i;
        do {
            r[j] = r[j - 1];
            --j;
        } while (j > stop && RecordTime(r[j - 1]) > t);
        r[j] = x;
        // Every record moved so far went back past later ones only, so the
        // list is still in stored order among equal times: the radix sort
        // gives it the same order a sort of the stored list would.
        if (j == stop && j > 0 && RecordTime(r[j - 1]) > t) {
            RadixSortByTime(r, scratch, n, latest);
            return;
        }
    }
}

void SortNoteOffs(EventRecord *r, uint32_t n, EventRecord *scratch, uint32_t latest) {
    // The note-offs of a long block are out of order wherever notes
    // overlap: the radix sort costs less than moving each back.
    if (n < kRadixFrom) {
        SortByTime(r, n, scratch, latest);
        return;
    }
    uint32_t i = 1;
    while (i < n && RecordTime(r[i - 1]) <= RecordTime(r[i])) ++i;
    if (i < n) RadixSortByTime(r, scratch, n, latest);
}

void OrderEventBlock(EventRecord *events, EventRecord *noteOffs, UnpackState &s,
                     EventRecord *scratch) {
    // The latest event: the last one of a list in order.
    uint32_t latest = s.events > 0 ? RecordTime(events[s.events - 1]) : 0;
    if (s.disorder) {
        for (uint32_t i = 0; i < s.events; ++i)
            latest = RecordTime(events[i]) > latest ? RecordTime(events[i]) : latest;
        SortByTime(events, s.events, scratch, latest);
    }
    // A note ends at most 65535 ticks after the latest event.
    if (s.noteOffs > 0) SortNoteOffs(noteOffs, s.noteOffs, scratch, latest + 65535);
    events[s.events] = kEndOfList;
    noteOffs[s.noteOffs] = kEndOfList;
}

void ReserveEventRecords(EventBuffer &b, size_t events) {
    b._midEvent.Reserve(2 * events + 1);
    b._noteOff.Reserve(events + 1);
    b._sortScratch.Reserve(2 * events);
    if (!b._keyMaps) b._keyMaps.reset(new KeyMaps);
}

void TrimEventRecords(EventBuffer &b) {
    constexpr size_t kKeep = 1u << 16;
    if (b._midEvent.size > kKeep) b._midEvent.Release();
    if (b._noteOff.size > kKeep) b._noteOff.Release();
    if (b._sortScratch.size > kKeep) b._sortScratch.Release();
}
