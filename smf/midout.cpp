// The output stream and the encoders of the Standard MIDI File format. Every
// number wider than a byte leaves the program through here, most significant
// byte first.
#include "smf/smf.h"

#include <cerrno>

#include "driver/platform.h"

namespace {

// Bytes collected before they are handed to the file.
constexpr size_t kFlushSize = 1 << 16;

}  // namespace

void OpenMidOut(MidOut &file, int fd) {
    file.fd = fd;
    file.buf.clear();
    if (fd >= 0) file.buf.reserve(kFlushSize);
    file.flushed = 0;
    file.error = 0;
}

bool FlushMidOut(MidOut &file) {
    if (file.fd < 0 || file.buf.empty()) return file.error == 0;
    int error = 0;
    if (file.error == 0 && !WriteAt(file.fd, file.buf.data(), file.buf.size(), file.flushed, error))
        file.error = error ? error : EIO;
    file.flushed += file.buf.size();
    file.buf.clear();
    return file.error == 0;
}

void PutByte(MidOut &file, uint8_t b) {
    file.buf.push_back(b);
    if (file.fd >= 0 && file.buf.size() >= kFlushSize) FlushMidOut(file);
}

void PutBytes(MidOut &file, const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    file.buf.insert(file.buf.end(), b, b + n);
    if (file.fd >= 0 && file.buf.size() >= kFlushSize) FlushMidOut(file);
}

uint64_t OutTell(const MidOut &file) { return file.flushed + file.buf.size(); }

namespace {

// The bytes before `flushed` are in the file and are patched there with one
// write; the rest are still in the buffer.
void PatchBytes(MidOut &file, uint64_t offset, const uint8_t *b, size_t n) {
    size_t inFile = 0;
    if (offset < file.flushed) inFile = file.flushed - offset < n ? file.flushed - offset : n;
    int error = 0;
    if (inFile > 0 && file.error == 0 && !WriteAt(file.fd, b, inFile, offset, error))
        file.error = error ? error : EIO;
    for (size_t i = inFile; i < n; ++i) file.buf[offset + i - file.flushed] = b[i];
}

}  // namespace

void PatchWord(MidOut &file, uint64_t offset, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    PatchBytes(file, offset, b, 2);
}

void PatchLong(MidOut &file, uint64_t offset, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    PatchBytes(file, offset, b, 4);
}

void WriteWord(MidOut &file, int16_t n) {
    uint16_t u = static_cast<uint16_t>(n);
    PutByte(file, static_cast<uint8_t>(u >> 8));
    PutByte(file, static_cast<uint8_t>(u));
}

void WriteLong(MidOut &file, int32_t n) {
    uint32_t u = static_cast<uint32_t>(n);
    PutByte(file, static_cast<uint8_t>(u >> 24));
    PutByte(file, static_cast<uint8_t>(u >> 16));
    PutByte(file, static_cast<uint8_t>(u >> 8));
    PutByte(file, static_cast<uint8_t>(u));
}

size_t EncodeVarLen(uint8_t *p, uint32_t t) {
    // Four groups of seven bits are all the format can carry.
    if (t > 0x0FFFFFFF) t = 0x0FFFFFFF;
    if (t < 0x80) {
        p[0] = static_cast<uint8_t>(t);
        return 1;
    }
    uint32_t buf = t & 0x7F;
    while ((t >>= 7) != 0) {
        buf <<= 8;
        buf |= 0x80;
        buf += t & 0x7F;
    }
    size_t n = 0;
    for (;;) {
        p[n++] = static_cast<uint8_t>(buf);
        if (!(buf & 0x80)) break;
        buf >>= 8;
    }
    return n;
}

void WriteVarLen(MidOut &file, uint32_t t) {
    uint8_t b[4];
    PutBytes(file, b, EncodeVarLen(b, t));
}

void WriteEOT(MidOut &file) {
    const uint8_t eot[4] = {0x00, 0xFF, 0x2F, 0x00};
    PutBytes(file, eot, 4);
}

void BeginTrackChunk(MidOut &file) {
    PutBytes(file, "MTrk", 4);
    cs._chunkStart.push_back(OutTell(file));
    WriteLong(file, 0);
}
