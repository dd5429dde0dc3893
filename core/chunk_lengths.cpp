// The chunk-length patching. The header chunk is written with a track count
// of 0 and every track chunk with a length of 0, because neither is known
// until the passes are done. The chunk writers record where each length
// field lies, so every chunk gets its true length from those offsets,
// whatever bytes its data holds, and nothing is read back.
#include "core/chunk_lengths.h"

namespace {

constexpr uint64_t kTrackCountOffset = 10;

// End of chunk i: the next chunk's "MTrk", or the end of the output.
uint64_t ChunkEnd(const MidOut &out, size_t i) {
    if (i + 1 < out.chunkStart.size()) return out.chunkStart[i + 1] - 4;
    return OutTell(out);
}

}  // namespace

void WriteTrackSize(MidOut &out, int32_t n) {
    WriteWordAt(out, kTrackCountOffset, static_cast<uint16_t>(n));
    for (size_t i = 0; i < out.chunkStart.size(); ++i) {
        uint64_t start = out.chunkStart[i];
        WriteLongAt(out, start, static_cast<uint32_t>(ChunkEnd(out, i) - start - 4));
    }
}
