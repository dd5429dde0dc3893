// The output stream and the encoders of the Standard MIDI File format. Every
// number wider than a byte leaves the program through here, most significant
// byte first.
#include "smf/smf.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Bytes collected before they are handed to the file.
constexpr size_t kFlushSize = 1 << 16;

bool WriteAll(int fd, const uint8_t *p, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;  // no progress: never spin on it
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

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
    if (file.error == 0 && !WriteAll(file.fd, file.buf.data(), file.buf.size(), file.flushed))
        file.error = errno ? errno : EIO;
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
    if (inFile > 0 && file.error == 0 && !WriteAll(file.fd, b, inFile, offset))
        file.error = errno ? errno : EIO;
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
    // The groups, lowest first, one to a byte; every group but the lowest
    // carries the continuation bit.
    const uint32_t groups = (t & 0x7F) | ((t << 1) & 0x7F00) | ((t << 2) & 0x7F0000) |
                            ((t << 3) & 0x7F000000);
    const size_t n = 1 + (t >= 1u << 7) + (t >= 1u << 14) + (t >= 1u << 21);
    const uint32_t marks = 0x80808000u & static_cast<uint32_t>((uint64_t{1} << (8 * n)) - 1);
    // The highest group goes first: all four bytes are stored, n are used.
    const uint32_t v = (groups | marks) << (8 * (4 - n));
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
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
