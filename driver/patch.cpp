// Output patching. The header chunk is written with a track count of 0 and
// every track chunk with a length of 0, because neither is known until the
// passes are done. The chunk writers record where each length field lies, so
// every chunk gets its true length from those offsets, whatever bytes its
// data holds, and nothing is read back.
#include "driver/convert.h"
#include "smf/smf.h"

namespace {

constexpr uint64_t kTrackCountOffset = 10;

// End of chunk i: the next chunk's "MTrk", or the end of the output.
uint64_t ChunkEnd(size_t i) {
    if (i + 1 < cs._chunkStart.size()) return cs._chunkStart[i + 1] - 4;
    return OutTell(*cs._midFile);
}

}  // namespace

void WriteTrackSize(int32_t n) {
    MidOut &file = *cs._midFile;
    PatchWord(file, kTrackCountOffset, static_cast<uint16_t>(n));
    for (size_t i = 0; i < cs._chunkStart.size(); ++i) {
        uint64_t start = cs._chunkStart[i];
        PatchLong(file, start, static_cast<uint32_t>(ChunkEnd(i) - start - 4));
    }
}
