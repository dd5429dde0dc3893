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
// Two sorts do the work. Moving each record back to its place costs
// little while a list is nearly in order: an event list recorded a little
// out of time now and then, or any short list. A long list that is not, and
// the note-offs of a long block, which are out of order wherever notes
// overlap, go to a radix sort: stable, linear in the records, and without a
// branch that depends on the data, so that a block in falling time order
// costs no more than one in rising order. A sort by buckets of the times
// followed by moving records back within the buckets was measured against
// it on long note-off lists, and took more instructions and two to three
// times as long: its moves back depend on the data and mispredict.
#include "events/order.h"

#include <cstring>

namespace {

// The most records one record of a long event list may be moved back past
// before the list is left to the radix sort.
constexpr uint32_t kInsertionReach = 64;
// Lists shorter than this are never given to the radix sort: clearing and
// summing its counters costs more than moving their records back.
constexpr uint32_t kRadixFrom = 256;

// The radix sort takes the times 11 bits at a time, from the lowest up:
// three digits cover the 25 bits of a time, and times below 2^22, those of
// most songs, take two.
constexpr int kDigitBits = 11;
constexpr uint32_t kDigits = 1u << kDigitBits;
constexpr int DigitShift(int digit) { return kTimeShift + kDigitBits * digit; }

// Counts the records of from[0..n) by the digit at `shift`.
void CountDigit(const EventRecord *from, uint32_t n, int shift, uint32_t *count) {
    std::memset(count, 0, kDigits * sizeof *count);
    const EventRecord *const end = from + n;
#pragma GCC unroll 4
    for (const EventRecord *p = from; p != end; ++p) ++count[(*p >> shift) & (kDigits - 1)];
}

// Copies from[0..n) into `to` in the order of the digit at `shift`, keeping
// the order of records with the same digit; `count` holds the records of
// each digit.
void ScatterByDigit(const EventRecord *from, uint32_t n, EventRecord *to, int shift,
                    const uint32_t *count) {
    EventRecord *at[kDigits];
    for (uint32_t d = 0; d < kDigits; ++d) {
        at[d] = to;
        to += count[d];
    }
    const EventRecord *const end = from + n;
#pragma GCC unroll 4
    for (const EventRecord *p = from; p != end; ++p) {
        const EventRecord x = *p;
        *at[(x >> shift) & (kDigits - 1)]++ = x;
    }
}

// Stable LSD radix sort of r[0..n) by time; `tmp` holds n records, and no
// time is later than `latest`. Only the digits that the latest time has are
// sorted by, and a digit that is the same in every record is skipped. The
// first two digits are counted in one pass; a third, when the times reach
// it, once the first is done with.
void RadixSortByTime(EventRecord *r, EventRecord *tmp, uint32_t n, uint32_t latest) {
    uint32_t count[2][kDigits];
    const int digits = latest >> (2 * kDigitBits) ? 3 : latest >> kDigitBits ? 2 : 1;
    if (digits == 1) {
        CountDigit(r, n, DigitShift(0), count[0]);
    } else {
        std::memset(count, 0, sizeof count);
        const EventRecord *const end = r + n;
#pragma GCC unroll 4
        for (const EventRecord *p = r; p != end; ++p) {
            const EventRecord x = *p;
            ++count[0][(x >> DigitShift(0)) & (kDigits - 1)];
            ++count[1][(x >> DigitShift(1)) & (kDigits - 1)];
        }
    }
    EventRecord *from = r, *to = tmp;
    for (int digit = 0; digit < digits; ++digit) {
        const int shift = DigitShift(digit);
        uint32_t *c = count[digit & 1];
        if (digit == 2) CountDigit(from, n, shift, c);
        if (c[(from[0] >> shift) & (kDigits - 1)] == n) continue;
        ScatterByDigit(from, n, to, shift, c);
        EventRecord *const swap = from;
        from = to;
        to = swap;
    }
    if (from != r) std::memcpy(r, from, n * sizeof(EventRecord));
}

// The latest time of r[0..n), n > 0.
uint32_t LatestTime(const EventRecord *r, uint32_t n) {
    EventRecord latest = r[0];
    for (uint32_t i = 1; i < n; ++i) latest = r[i] > latest ? r[i] : latest;
    return RecordTime(latest);
}

// Moves the record at q back to its place in the sorted r[0..q).
void MoveOneBack(EventRecord *r, EventRecord *q) {
    const EventRecord x = *q;
    if (!(x < q[-1])) return;
    if (x < r[0]) {
        std::memmove(r + 1, r, static_cast<size_t>(q - r) * sizeof(EventRecord));
        r[0] = x;
        return;
    }
    do {
        *q = q[-1];
        --q;
    } while (x < q[-1]);
    *q = x;
}

// Sorts r[0..n) by moving each record back to its place, comparing records
// as wholes: in a list as unpacked the number of the WRK event grows from
// record to record among equal times (a note-off at its note-on's time,
// which shares its number, is the larger of the two), so the order of the
// records as wholes is the order of a stable sort by time. Runs already in
// order are passed four records a step. Returns false, leaving the list in
// some order with equal times still as stored, when a record lies more than
// `reach` places after its place; a reach of n or more never fails.
//
// A record that stops within reach finds a record no larger than itself
// there, and one smaller than the first goes to the front at once: either
// way its move back needs no bound.
bool MoveBackSort(EventRecord *r, uint32_t n, uint32_t reach) {
    if (n < 2) return true;
    EventRecord *const end = r + n;
    EventRecord *p = r + 1;
    for (;;) {
        while (end - p >= 4 && !(p[0] < p[-1]) && !(p[1] < p[0]) && !(p[2] < p[1]) &&
               !(p[3] < p[2]))
            p += 4;
        while (p != end && !(p[0] < p[-1])) ++p;
        if (p == end) return true;
        if (static_cast<size_t>(p - r) > reach && *p < p[-1 - static_cast<ptrdiff_t>(reach)])
            return false;
        MoveOneBack(r, p);
        ++p;
    }
}

// Puts two records in order, without a branch.
void OrderTwo(EventRecord &a, EventRecord &b) {
    const EventRecord lo = b < a ? b : a, hi = b < a ? a : b;
    a = lo;
    b = hi;
}

// One step of MoveFoursBack: the records from p down that are larger than
// x move up `by` places, and x takes the place above the first that is not;
// p and y (the record at p) are left at that one.
inline void MoveBackBy(EventRecord *&p, EventRecord &y, EventRecord x, int by) {
    while (x < y) {
        p[by] = y;
        y = *--p;
    }
    p[by] = x;
}

// Sorts a short note-off list, as MoveBackSort does, four records at a
// time: the four are put in order among themselves, without a branch, and
// then the largest moves back past the records above it four places at a
// step, the next from where it stopped three places, and so on. Where notes
// overlap, most note-offs lie before the one ahead of them, and a record
// that the four all pass moves once instead of four times.
void MoveFoursBack(EventRecord *r, uint32_t n) {
    if (n < 2) return;
    EventRecord *const end = r + n;
    EventRecord *q = r + 1;  // r[0..q) is in order
    for (; end - q >= 4; q += 4) {
        EventRecord a = q[0], b = q[1], c = q[2], d = q[3];
        OrderTwo(a, b);
        OrderTwo(c, d);
        OrderTwo(a, c);
        OrderTwo(b, d);
        OrderTwo(b, c);
        EventRecord *p = q - 1;
        EventRecord y = *p;
        if (!(a < y) || a < r[0]) {
            // In order already, or the smallest goes to the front: one at
            // a time.
            q[0] = a;
            q[1] = b;
            q[2] = c;
            q[3] = d;
            if (a < y)
                for (EventRecord *x = q; x != q + 4; ++x) MoveOneBack(r, x);
            continue;
        }
        // r[0] <= a <= b <= c <= d bounds every move.
        MoveBackBy(p, y, d, 4);
        MoveBackBy(p, y, c, 3);
        MoveBackBy(p, y, b, 2);
        MoveBackBy(p, y, a, 1);
    }
    for (; q != end; ++q) MoveOneBack(r, q);
}

}  // namespace

void SortByTime(EventRecord *r, uint32_t n, EventRecord *scratch) {
    if (MoveBackSort(r, n, n < kRadixFrom ? n : kInsertionReach)) return;
    // Every record moved so far went back past larger ones only, so the
    // list is still in stored order among equal times: the radix sort
    // gives it the same order a sort of the stored list would.
    RadixSortByTime(r, scratch, n, LatestTime(r, n));
}

void SortNoteOffs(EventRecord *r, uint32_t n, EventRecord *scratch, uint32_t latest) {
    if (n < kRadixFrom) {
        MoveFoursBack(r, n);
        return;
    }
    // The note-offs of a long block are out of order wherever notes
    // overlap: unless they are in order already, the radix sort.
    uint32_t i = 1;
    while (i < n && !(r[i] < r[i - 1])) ++i;
    if (i < n) RadixSortByTime(r, scratch, n, latest);
}

void OrderEventBlock(EventRecord *events, EventRecord *noteOffs, UnpackState &s,
                     EventRecord *scratch) {
    if (s.disorder) SortByTime(events, s.events, scratch);
    // The latest event is the last one of the list in order, and a note
    // ends at most 65535 ticks after it.
    const uint32_t latest = s.events > 0 ? RecordTime(events[s.events - 1]) : 0;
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
