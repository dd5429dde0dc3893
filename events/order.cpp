// Event ordering. The track chunk writer turns absolute times into delta
// times, so the event buffer must be in time order, and records of equal time
// must stay in the order in which they were stored: a note's note-off comes
// right after its note-on at a duration of 0, and a note ending at t goes
// before a note that the block lists after it starting at t.
//
// Records arrive nearly in order (events in file order, each note-off soon
// after), so each new record is moved back to its place by insertion. A
// record that would have to move far means the block is not in time order;
// the buffer is then sorted once, stably, when the block is complete, which
// gives the same order in O(n log n) instead of quadratic time.
#include "events/events.h"

#include <algorithm>

namespace {

// The most records one insertion may pass over before the sort is left to
// the end of the block.
constexpr uint32_t kInsertionReach = 64;

}  // namespace

void SortOneEvent() {
    if (cs._orderDeferred) return;
    std::vector<mid_event> &buf = cs._midEvent;
    uint32_t i = cs._numEvent;
    uint32_t reach = 0;
    while (i > 0 && buf[i].time < buf[i - 1].time) {
        if (++reach > kInsertionReach) {
            cs._orderDeferred = true;
            return;
        }
        cs._tempMidEvent = buf[i - 1];
        buf[i - 1] = buf[i];
        buf[i] = cs._tempMidEvent;
        --i;
    }
}

void FinishEventOrder() {
    if (!cs._orderDeferred) return;
    std::stable_sort(cs._midEvent.begin(), cs._midEvent.begin() + cs._numEvent,
                     [](const mid_event &a, const mid_event &b) { return a.time < b.time; });
    cs._orderDeferred = false;
}
