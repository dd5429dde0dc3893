// Event ordering. The track chunk writer turns absolute times into delta
// times, so the event buffer must be in time order, and records of equal time
// must stay in the order in which they were stored: a note's note-off comes
// right after its note-on at a duration of 0, and a note ending at t goes
// before a note that the block lists after it starting at t. The order is
// exactly that of a stable sort of the stored records by time, however it is
// reached.
//
// Records arrive nearly in order: events in file order, each note's note-off
// some way ahead of the events that follow it. Moving every event back past
// the note-offs still sounding would cost as many moves as notes overlap, so
// the buffer is kept in two parts while the block is read:
//
// - the done records, _midEvent[0.._orderDone): in final order, ending with
//   the latest time so far;
// - the pending records, _orderScratch[_pendingHead.._pendingEnd): records
//   later than every done record, in stable time order, waiting for the
//   records that will come between them (a note-off waits here for the
//   events stored after its note-on).
//
// A note-off later than its note-on becomes pending, inserted at its place
// from the back. Any other record is taken as the next event of the block:
// the pending records up to its time are done first, then it. A record
// earlier than the last done record, or one that would pass too many pending
// records, means the block is not in time order: every record is then left
// in the buffer, the done ones, then the pending ones, then the rest as they
// come, which a stable sort by time at the end of the block puts in the same
// order, since a pending record is later than every done one. The sort is a
// radix sort, stable and linear in the records, so that a block in falling
// time order costs no more than one in rising order.
//
// For a block of kSortFrom events or more the sort costs less than keeping
// the order record by record, so such a block is left to it from its first
// record; a block that comes out in order is not sorted at all. All of this
// bookkeeping lives in the EventBuffer record beside the records.
#include "events/events.h"

#include <cstring>
#include <vector>

namespace {

// The most pending records one insertion may pass over before the order is
// left to the sort at the end of the block.
constexpr uint32_t kInsertionReach = 64;
// Blocks of this many events or more are left to the sort from the start:
// for them it costs less than keeping the order record by record.
constexpr uint32_t kSortFrom = 256;

// Appends the pending records up to `time` (all of them: UINT32_MAX) to the
// done records.
void DonePendingUpTo(EventBuffer &b, uint32_t time) {
    const mid_event *p = b._orderScratch.data();
    mid_event *done = b._midEvent.data();
    uint32_t head = b._pendingHead, end = b._pendingEnd, n = b._orderDone;
    while (head < end && p[head].time <= time) done[n++] = p[head++];
    b._orderDone = n;
    if (head == end) head = end = 0;
    b._pendingHead = head;
    b._pendingEnd = end;
}

// Leaves the order to the sort: the pending records go after the done ones,
// and the record being stored, at _numEvent, stays right after them.
void DeferOrder(EventBuffer &b) {
    DonePendingUpTo(b, UINT32_MAX);
    b._orderDeferred = true;
}

// Inserts the record into the pending ones after every record of its time
// or earlier; false when it would pass more than kInsertionReach of them.
bool InsertPending(EventBuffer &b, const mid_event &r) {
    mid_event *p = b._orderScratch.data();
    const uint32_t head = b._pendingHead, end = b._pendingEnd;
    const uint32_t stop = end - head > kInsertionReach ? end - kInsertionReach : head;
    uint32_t at = end;
    while (at > stop && p[at - 1].time > r.time) {
        p[at] = p[at - 1];
        --at;
    }
    if (at == stop && at > head && p[at - 1].time > r.time) {
        // Too far: the records moved go back where they were.
        for (uint32_t i = at; i < end; ++i) p[i] = p[i + 1];
        return false;
    }
    p[at] = r;
    b._pendingEnd = end + 1;
    return true;
}

// Whether r is the note-off that the per-event step stores right after the
// note-on `before`: the same status and key, velocity 0, and later. Only such
// records wait; any other record is taken as one of the block's events in
// file order. Either way the order comes out the same; the choice only saves
// moving events past note-offs.
bool IsNoteOffOf(const mid_event &r, const mid_event &before) {
    return (r.status & 0xF0) == 0x90 && r.status == before.status && r.data1 == before.data1 &&
           r.data2 == 0 && r.time > before.time;
}

// Stable LSD radix sort of buf[0..n) by time, 11 bits at a time (three
// digits cover the 32 bits); `tmp` holds n records. A digit that is the same
// in every time is skipped, so times below 2^22, those of most songs, take
// two passes.
constexpr int kDigitBits = 11;
constexpr uint32_t kDigits = 1u << kDigitBits;

void RadixSortByTime(mid_event *buf, mid_event *tmp, uint32_t n) {
    uint32_t count[3][kDigits] = {};
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t t = buf[i].time;
        ++count[0][t & (kDigits - 1)];
        ++count[1][(t >> kDigitBits) & (kDigits - 1)];
        ++count[2][t >> (2 * kDigitBits)];
    }
    mid_event *from = buf, *to = tmp;
    for (int pass = 0; pass < 3; ++pass) {
        const int shift = kDigitBits * pass;
        uint32_t *c = count[pass];
        if (c[(from[0].time >> shift) & (kDigits - 1)] == n) continue;
        uint32_t sum = 0;
        for (uint32_t d = 0; d < kDigits; ++d) {
            uint32_t k = c[d];
            c[d] = sum;
            sum += k;
        }
        for (uint32_t i = 0; i < n; ++i) to[c[(from[i].time >> shift) & (kDigits - 1)]++] = from[i];
        mid_event *swap = from;
        from = to;
        to = swap;
    }
    if (from != buf) std::memcpy(buf, from, n * sizeof(mid_event));
}

}  // namespace

void ReserveEventRecords(EventBuffer &b, size_t records) {
    if (b._midEvent.size() < records) b._midEvent.resize(records);
    if (b._orderScratch.size() < records) b._orderScratch.resize(records);
}

void TrimEventRecords(EventBuffer &b) {
    if (b._midEvent.capacity() > (1u << 16)) std::vector<mid_event>().swap(b._midEvent);
    if (b._orderScratch.capacity() > (1u << 16)) std::vector<mid_event>().swap(b._orderScratch);
}

void StartEventOrder(EventBuffer &b, uint32_t announced) {
    b._numEvent = 0;
    b._orderDeferred = announced >= kSortFrom;
    b._orderDone = 0;
    b._pendingHead = 0;
    b._pendingEnd = 0;
}

void SortOneEvent(EventBuffer &b) {
    if (b._orderDeferred) return;
    std::vector<mid_event> &buf = b._midEvent;
    // _tempMidEvent still holds the record stored before this one.
    const mid_event r = buf[b._numEvent];
    const bool noteOff = b._numEvent > 0 && IsNoteOffOf(r, b._tempMidEvent);
    b._tempMidEvent = r;
    if (noteOff) {
        // Later than its note-on, and so than every done record.
        if (!InsertPending(b, r)) DeferOrder(b);
        return;
    }
    if (b._orderDone > 0 && r.time < buf[b._orderDone - 1].time) {
        DeferOrder(b);
        return;
    }
    if (b._pendingEnd > b._pendingHead && b._orderScratch[b._pendingHead].time <= r.time)
        DonePendingUpTo(b, r.time);
    buf[b._orderDone++] = r;
}

void FinishEventOrder(EventBuffer &b) {
    if (b._numEvent == 0) {
        b._orderDeferred = false;
        return;
    }
    if (!b._orderDeferred) {
        DonePendingUpTo(b, UINT32_MAX);
        return;
    }
    const mid_event *buf = b._midEvent.data();
    uint32_t i = 1;
    while (i < b._numEvent && buf[i - 1].time <= buf[i].time) ++i;
    if (i < b._numEvent) RadixSortByTime(b._midEvent.data(), b._orderScratch.data(), b._numEvent);
    b._orderDeferred = false;
}
