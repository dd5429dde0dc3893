// The output stream and the encoders of the Standard MIDI File format. Every
// number wider than a byte leaves the program through here, most significant
// byte first.
#include "smf/midout.h"

namespace {

// Bytes collected before they are handed to the sink.
constexpr size_t kFlushSize = 1 << 16;

bool HasSink(const MidOut &out) { return out.sink.write != nullptr; }

// Hands n bytes at `offset` to the sink, unless a write failed before.
void SinkWrite(MidOut &out, uint64_t offset, const uint8_t *p, size_t n) {
    if (out.error != 0 || n == 0) return;
    out.error = out.sink.write(out.sink.context, offset, p, n);
}

}  // namespace

void OpenMidOut(MidOut &out, const OutputSink &sink, uint64_t limit) {
    out.sink = sink;
    out.buf.clear();
    if (HasSink(out)) out.buf.reserve(kFlushSize);
    out.flushed = 0;
    out.limit = limit;
    out.tooLarge = false;
    out.error = 0;
    out.chunkStart.clear();
    // Room for the chunks of most songs at once.
    out.chunkStart.reserve(64);
}

void OpenMemoryMidOut(MidOut &out) { OpenMidOut(out, OutputSink{nullptr, nullptr}, UINT64_MAX); }

bool FlushMidOut(MidOut &out) {
    if (!HasSink(out) || out.buf.empty()) return out.error == 0;
    // An output past its limit is refused whole: nothing more of it is
    // written.
    if (OutTell(out) > out.limit) out.tooLarge = true;
    if (!out.tooLarge) SinkWrite(out, out.flushed, out.buf.data(), out.buf.size());
    out.flushed += out.buf.size();
    out.buf.clear();
    return out.error == 0;
}

void PutByte(MidOut &out, uint8_t b) {
    out.buf.push_back(b);
    if (out.buf.size() >= kFlushSize && HasSink(out)) FlushMidOut(out);
}

void PutBytes(MidOut &out, const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    out.buf.insert(out.buf.end(), b, b + n);
    if (out.buf.size() >= kFlushSize && HasSink(out)) FlushMidOut(out);
}

namespace {

// The bytes before `flushed` are in the sink and are written there with one
// write; the rest are still in the buffer.
void WriteBytesAt(MidOut &out, uint64_t offset, const uint8_t *b, size_t n) {
    size_t inSink = 0;
    if (offset < out.flushed) inSink = out.flushed - offset < n ? out.flushed - offset : n;
    if (inSink > 0 && !out.tooLarge) SinkWrite(out, offset, b, inSink);
    for (size_t i = inSink; i < n; ++i) out.buf[offset + i - out.flushed] = b[i];
}

}  // namespace

void WriteWordAt(MidOut &out, uint64_t offset, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    WriteBytesAt(out, offset, b, 2);
}

void WriteLongAt(MidOut &out, uint64_t offset, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    WriteBytesAt(out, offset, b, 4);
}

void WriteWord(MidOut &out, int16_t n) {
    uint16_t u = static_cast<uint16_t>(n);
    PutByte(out, static_cast<uint8_t>(u >> 8));
    PutByte(out, static_cast<uint8_t>(u));
}

void WriteLong(MidOut &out, int32_t n) {
    uint32_t u = static_cast<uint32_t>(n);
    PutByte(out, static_cast<uint8_t>(u >> 24));
    PutByte(out, static_cast<uint8_t>(u >> 16));
    PutByte(out, static_cast<uint8_t>(u >> 8));
    PutByte(out, static_cast<uint8_t>(u));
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

void WriteVarLen(MidOut &out, uint32_t t) {
    uint8_t b[4];
    PutBytes(out, b, EncodeVarLen(b, t));
}

void WriteEOT(MidOut &out) {
    const uint8_t eot[4] = {0x00, 0xFF, 0x2F, 0x00};
    PutBytes(out, eot, 4);
}

void BeginTrackChunk(MidOut &out) {
    PutBytes(out, "MTrk", 4);
    out.chunkStart.push_back(OutTell(out));
    WriteLong(out, 0);
}
