// What a pass did on its walk over the data blocks, recorded as it walks
// when it is asked to: the record that the --dump listing is made from, so
// that the listing shows exactly what the passes did.
//
//   Visit    one block of the walk: where it starts and where the pass went
//            on from it
//   WalkLog  one pass's walk: its blocks and where and how it ended
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The `next` of a block at which the pass stopped.
constexpr size_t kStoppedHere = SIZE_MAX;

struct Visit {
    size_t start;  // file offset of the block's id byte
    size_t next;   // where the pass read the next block header, or kStoppedHere
};

struct WalkLog {
    std::vector<Visit> visits;  // in file order (every walk moves forward)
    size_t end = 0;             // where the walk ended: its last block, the end
                                // block, or where the next block header was
                                // to be
    bool endBlock = false;      // it ended at the end block, at `end`
};
