// A strict reader of Standard MIDI Files of format 1, for checking what vok
// writes. CheckSmf returns "" for a valid file and otherwise one line that
// says what is wrong and at which offset:
//
//   EXPECT_EQ(CheckSmf(bytes), "");
//
// It asks more than a lenient player would: the header chunk is "MThd" with
// length 6, format 1, a track count equal to the number of chunks and at
// most 32767 (readers that take it as signed see no more), and a division
// in ticks per quarter (non-zero, top bit clear); every chunk is
// "MTrk" and its length reaches exactly the next chunk (or the end of the
// file); delta times are variable-length quantities of at most 4 bytes;
// variable-length quantities are in their shortest form; running status
// follows only a channel event; data bytes are below 0x80; meta events are
// FF type length data, with the fixed length of their type where it has
// one; system-exclusive events are F0 length data, the data bytes below 0x80
// up to a final F7 (escapes, F7 length data, are not written by vok and not
// taken); every chunk ends with one end of track FF 2F 00, its last event;
// nothing follows the last chunk. It does not depend on GoogleTest, so a
// fuzz driver can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace smf_check_detail {

inline std::string Hex(size_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%zx", v);
    return buf;
}

inline uint32_t Be32(const std::vector<uint8_t> &b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           uint32_t(b[at + 3]);
}

inline uint16_t Be16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// Reads a variable-length quantity at `pos` that must end before `end` and
// be in its shortest form (no leading 0x80 byte). Returns "" and advances
// `pos`, or a description.
inline std::string ReadVlq(const std::vector<uint8_t> &b, size_t &pos, size_t end,
                           uint32_t &value, const char *what) {
    value = 0;
    for (int n = 0; n < 4; ++n) {
        if (pos >= end)
            return std::string(what) + " runs past the end of the chunk at offset " + Hex(pos);
        uint8_t c = b[pos++];
        if (n == 0 && c == 0x80)
            return std::string(what) + " not in its shortest form at offset " + Hex(pos - 1);
        value = (value << 7) | (c & 0x7Fu);
        if (!(c & 0x80)) return "";
    }
    return std::string(what) + " longer than 4 bytes at offset " + Hex(pos - 4);
}

// The length that a meta event of this type must have, or -1 for any
// length. Sequence number 0x00 may also have length 0.
inline int MetaLength(uint8_t type) {
    switch (type) {
    case 0x00: return 2;
    case 0x20: case 0x21: return 1;
    case 0x2F: return 0;
    case 0x51: return 3;
    case 0x54: return 5;
    case 0x58: return 4;
    case 0x59: return 2;
    default: return -1;
    }
}

// Checks the events of one chunk, data from `pos` to `end`.
inline std::string CheckTrackEvents(const std::vector<uint8_t> &b, size_t pos, size_t end,
                                    size_t chunk) {
    const std::string where = " (chunk " + std::to_string(chunk) + ")";
    uint8_t running = 0;  // status of the last channel event, 0 after anything else
    bool ended = false;
    while (pos < end) {
        if (ended)
            return "event after the end of track at offset " + Hex(pos) + where;
        uint32_t delta;
        std::string e = ReadVlq(b, pos, end, delta, "delta time");
        if (!e.empty()) return e + where;
        if (pos >= end) return "delta time without an event at offset " + Hex(pos) + where;
        const size_t at = pos;
        uint8_t status = b[pos];
        if (status < 0x80) {
            if (!running)
                return "data byte " + Hex(status) + " where a status byte is needed at offset " +
                       Hex(at) + where;
            status = running;
        } else {
            ++pos;
        }
        if (status < 0xF0) {
            const int need = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            for (int i = 0; i < need; ++i) {
                if (pos >= end)
                    return "channel event cut short by the end of the chunk at offset " +
                           Hex(at) + where;
                if (b[pos] >= 0x80)
                    return "data byte " + Hex(b[pos]) + " not below 0x80 at offset " +
                           Hex(pos) + where;
                ++pos;
            }
            running = status;
        } else if (status == 0xFF) {
            if (pos >= end) return "meta event without a type at offset " + Hex(at) + where;
            const uint8_t type = b[pos++];
            if (type >= 0x80)
                return "meta type " + Hex(type) + " not below 0x80 at offset " + Hex(at) + where;
            uint32_t len;
            e = ReadVlq(b, pos, end, len, "meta length");
            if (!e.empty()) return e + where;
            if (len > end - pos)
                return "meta event at offset " + Hex(at) + " runs past the end of the chunk" +
                       where;
            const int need = MetaLength(type);
            if (need >= 0 && len != uint32_t(need) && !(type == 0x00 && len == 0))
                return "meta event " + Hex(type) + " with length " + std::to_string(len) +
                       ", not " + std::to_string(need) + ", at offset " + Hex(at) + where;
            if (type == 0x2F) ended = true;
            pos += len;
            running = 0;
        } else if (status == 0xF0) {
            uint32_t len;
            e = ReadVlq(b, pos, end, len, "sysex length");
            if (!e.empty()) return e + where;
            if (len > end - pos)
                return "sysex event at offset " + Hex(at) + " runs past the end of the chunk" +
                       where;
            if (len == 0 || b[pos + len - 1] != 0xF7)
                return "sysex event at offset " + Hex(at) + " does not end with F7" + where;
            for (size_t i = pos; i + 1 < pos + len; ++i)
                if (b[i] >= 0x80)
                    return "sysex data byte " + Hex(b[i]) + " not below 0x80 at offset " + Hex(i) +
                           where;
            pos += len;
            running = 0;
        } else if (status == 0xF7) {
            return "escape event F7 at offset " + Hex(at) + ", which vok never writes" + where;
        } else {
            return "status " + Hex(status) + " is not allowed in a file at offset " + Hex(at) +
                   where;
        }
    }
    if (!ended) return "chunk does not end with an end of track" + where;
    return "";
}

}  // namespace smf_check_detail

inline std::string CheckSmf(const std::vector<uint8_t> &b) {
    using namespace smf_check_detail;
    if (b.size() < 14) return "file of " + std::to_string(b.size()) + " bytes has no header chunk";
    if (std::string(b.begin(), b.begin() + 4) != "MThd") return "file does not start with MThd";
    if (Be32(b, 4) != 6) return "header chunk length " + std::to_string(Be32(b, 4)) + ", not 6";
    if (Be16(b, 8) != 1) return "format " + std::to_string(Be16(b, 8)) + ", not 1";
    const uint16_t tracks = Be16(b, 10);
    const uint16_t division = Be16(b, 12);
    if (division == 0) return "division is 0";
    if (division & 0x8000) return "division " + Hex(division) + " has its top bit set";
    if (tracks > 32767)
        return "track count " + std::to_string(tracks) + " is above 32767, negative to many readers";
    size_t pos = 14;
    size_t chunks = 0;
    while (pos < b.size()) {
        if (b.size() - pos < 8)
            return std::to_string(b.size() - pos) + " bytes after the last chunk at offset " +
                   Hex(pos);
        if (std::string(b.begin() + pos, b.begin() + pos + 4) != "MTrk")
            return "chunk " + std::to_string(chunks) + " at offset " + Hex(pos) +
                   " is not MTrk";
        const uint32_t len = Be32(b, pos + 4);
        if (len > b.size() - pos - 8)
            return "chunk " + std::to_string(chunks) + " at offset " + Hex(pos) + " has length " +
                   std::to_string(len) + " but only " + std::to_string(b.size() - pos - 8) +
                   " bytes follow";
        std::string e = CheckTrackEvents(b, pos + 8, pos + 8 + len, chunks);
        if (!e.empty()) return e;
        pos += 8 + size_t(len);
        ++chunks;
    }
    if (chunks != tracks)
        return "header announces " + std::to_string(tracks) + " tracks, file has " +
               std::to_string(chunks) + " chunks";
    return "";
}

// The chunks of a file that CheckSmf accepts: where each begins and the
// bytes after its length field. For tests that look at one track.
struct SmfChunk {
    size_t offset;              // of its "MTrk"
    std::vector<uint8_t> data;  // the bytes its length field counts
};

inline std::vector<SmfChunk> SmfChunks(const std::vector<uint8_t> &b) {
    std::vector<SmfChunk> out;
    size_t pos = 14;
    while (pos + 8 <= b.size()) {
        const size_t len = smf_check_detail::Be32(b, pos + 4);
        if (len > b.size() - pos - 8) break;
        out.push_back({pos, std::vector<uint8_t>(b.begin() + pos + 8, b.begin() + pos + 8 + len)});
        pos += 8 + len;
    }
    return out;
}
