// System-exclusive banks. A bank holds raw messages, each from an F0 to an
// F7 byte, as the work file stores them. Each message becomes one sysex event
// F0 <length> <bytes after the F0, up to and including the F7>, and all the
// messages of a bank lie at one time: the delta time between them is 0.
//
// The bytes are counted from the last F0 (or from the start of the bank, as
// if it began with one) to each F7, so bytes after the last F7 are dropped,
// and a bank without an F7 writes nothing at all.
#include "smf/smf.h"

#include <cstring>

bool SyxHasMessage(const uint8_t *buf, uint32_t num) {
    return num > 0 && buf != nullptr && std::memchr(buf, 0xF7, num) != nullptr;
}

namespace {

// Walks the bank's messages and returns the bytes they take in the output;
// writes them too when `out` is given. sFlag 0: the caller has written the
// delta time of the first message.
uint64_t EncodeSyx(MidOut *out, const uint8_t *buf, uint32_t num, int16_t sFlag) {
    uint64_t size = 0;
    uint32_t syxNum = 0;
    for (uint32_t i = 0; i < num; ++i) {
        if (buf[i] == 0xF0) {
            syxNum = 0;
        } else if (buf[i] == 0xF7) {
            bool delta = sFlag != 0;
            sFlag = 1;
            uint8_t length[4];
            size += (delta ? 1 : 0) + 1 + EncodeVarLen(length, syxNum) + syxNum;
            if (out) {
                if (delta) PutByte(*out, 0x00);
                PutByte(*out, 0xF0);
                WriteVarLen(*out, syxNum);
                PutBytes(*out, buf + i - syxNum + 1, syxNum);
            }
        }
        ++syxNum;
    }
    return size;
}

// Banks are the one part of a work file that the output can repeat: every
// bank event writes its whole bank again, and repeated F7 bytes make a
// bank's messages grow with the square of its size. A damaged file of a few
// kilobytes could so ask for terabytes, and one chunk for more than its
// 32-bit length field holds. Sysex output therefore never carries the
// output past its limit (for a file 4 GiB, which keeps every chunk length
// in range too), and is measured before it is written.
bool RoomInOutput(const MidOut &out, uint64_t n) {
    return OutTell(out) + n + 4 <= out.limit;  // the end of track still follows
}

}  // namespace

void WriteSyx(MidOut &out, const uint8_t *buf, uint32_t num, int16_t sFlag) {
    if (out.tooLarge) return;
    if (!RoomInOutput(out, EncodeSyx(nullptr, buf, num, sFlag))) {
        out.tooLarge = true;
        return;
    }
    EncodeSyx(&out, buf, num, sFlag);
}
