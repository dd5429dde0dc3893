// The strict Standard MIDI File checker that the end-to-end tests and the
// fuzz target trust: it must accept what a valid file holds and name the
// first fault of every kind of invalid file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "smf_check.h"

namespace {

// Builds small MIDI files byte by byte and compares what CheckSmf says of each with the message
// expected. Chunk puts the tag and the big-endian length before a track's data, and File puts a
// header before such chunks. Where a case needs a header or chunk that these two cannot make, it
// joins raw bytes with Cat instead. The whole table is built first, then one loop checks the cases
// independently of each other, so a failing case does not stop those after it.
Bytes Chunk(const Bytes &data) { return Cat({Text("MTrk"), Be32(uint32_t(data.size())), data}); }

// A format-1 file of 96 ticks per quarter announcing `count` tracks, with
// one chunk for each entry of `chunks`.
Bytes File(const std::vector<Bytes> &chunks, int count = -1) {
    // A negative count means the header tells the truth about `chunks`. Passing a count makes it
    // disagree, as File({kEot}, 2) does with one chunk, or leaves room for a raw chunk that the
    // case appends itself.
    const size_t n = count < 0 ? chunks.size() : size_t(count);
    // The count is split into two bytes, high one first: 32768 becomes 0x80 0x00, which a signed
    // 16-bit reader takes for a negative number. The casts are needed because a braced list of
    // bytes accepts no narrowing from size_t.
    Bytes b = Cat({Text("MThd"), Be32(6), {0, 1, uint8_t(n >> 8), uint8_t(n), 0, 96}});
    for (const Bytes &c : chunks) {
        const Bytes chunk = Chunk(c);
        b.insert(b.end(), chunk.begin(), chunk.end());
    }
    return b;
}

// Delta time 0, then meta event 0x2F with length 0. Its four bytes fix many of the offsets
// expected below, so a change here shifts them.
const Bytes kEot = {0x00, 0xFF, 0x2F, 0x00};

// The expected text may stop early, which lets a case leave out details it does not care about:
// "meta event 0x51 with length 4, not 3" says nothing of the offset that may follow.
struct Case {
    std::string name;
    Bytes file;
    std::string fault;  // the start of the message; "" for a valid file
};

// Limits are tested from both sides where a valid neighbour exists: 32767 tracks pass and 32768
// fail, although the second file does hold all the chunks it announces. Where a file has two
// faults, the case fixes which one is reported: a cut delta time after an end of track counts as
// an event after the end.
TEST(SmfCheckTest, AcceptsValidFilesAndNamesTheFirstFault) {
    // The second event has no status byte and reuses 0x90, after a delta time of 0x60, or 96
    // ticks. The third has a delta time of two bytes, 0x81 0x00, which is 1 * 128 + 0 = 128 ticks,
    // and the program change takes one data byte, not two.
    const Bytes notes = {0x00, 0x90, 60, 100, 0x60, 60, 0, 0x81, 0x00, 0xC0, 5};
    // The meta events have the lengths the checker demands, 3 for 0x51 and 4 for 0x58, and 0x03
    // shows that an empty text is valid. The sysex length of 2 counts the closing F7 as well as
    // the byte 0x41.
    const Bytes metas = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x03, 0x00,
                         0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8, 0x00, 0xF0, 0x02, 0x41, 0xF7};
    // Expected offsets count from the start of the file. The header chunk takes 14 bytes, so chunk
    // 0 starts at 0xe and its data, after 8 bytes of tag and length, at 0x16. With a delta time of
    // one byte the first status is at 0x17, and a chunk after a lone kEot starts at 14 + 8 + 4 =
    // 26, or 0x1a.
    const Case cases[] = {
        {"a conductor track alone", File({kEot}), ""},
        {"running status, program change, meta and sysex events",
         File({Cat({metas, kEot}), Cat({notes, kEot})}), ""},
        {"the longest delta time", File({{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}}), ""},
        {"sequence number of length 0", File({Cat({{0x00, 0xFF, 0x00, 0x00}, kEot})}), ""},

        {"too short for a header", Text("MThd"), "file of 4 bytes has no header chunk"},
        {"another header type", Cat({Text("RIFF"), Bytes(10, 0)}), "file does not start with MThd"},
        {"header length 8", Cat({Text("MThd"), Be32(8), {0, 1, 0, 1, 0, 96, 0, 0}, Chunk(kEot)}),
         "header chunk length 8, not 6"},
        {"format 0", Cat({Text("MThd"), Be32(6), {0, 0, 0, 1, 0, 96}, Chunk(kEot)}),
         "format 0, not 1"},
        {"division 0", Cat({Text("MThd"), Be32(6), {0, 1, 0, 1, 0, 0}, Chunk(kEot)}),
         "division is 0"},
        {"SMPTE division", Cat({Text("MThd"), Be32(6), {0, 1, 0, 1, 0xE7, 0x28}, Chunk(kEot)}),
         "division 0xe728 has its top bit set"},
        {"more tracks announced than present", File({kEot}, 2),
         "header announces 2 tracks, file has 1 chunks"},
        {"fewer tracks announced than present", File({kEot, kEot}, 1),
         "header announces 1 tracks, file has 2 chunks"},
        {"32767 tracks", File(std::vector<Bytes>(32767, kEot)), ""},
        {"32768 tracks", File(std::vector<Bytes>(32768, kEot)),
         "track count 32768 is above 32767, negative to many readers"},
        {"a chunk of another type", Cat({File({kEot}, 2), Text("MTrx"), Be32(4), kEot}),
         "chunk 1 at offset 0x1a is not MTrk"},
        {"a length past the end", Cat({File({}, 1), Text("MTrk"), Be32(5), kEot}),
         "chunk 0 at offset 0xe has length 5 but only 4 bytes follow"},
        {"bytes after the last chunk", Cat({File({kEot}), {0, 0, 0}}),
         "3 bytes after the last chunk at offset 0x1a"},
        {"a chunk without an end of track", File({{0x00, 0xC0, 5}}),
         "chunk does not end with an end of track (chunk 0)"},
        {"an event after the end of track", File({Cat({kEot, {0x00, 0xC0, 5}})}),
         "event after the end of track at offset 0x1a (chunk 0)"},
        {"two ends of track", File({Cat({kEot, kEot})}), "event after the end of track"},
        {"an end of track with data", File({{0x00, 0xFF, 0x2F, 0x01, 0x00}}),
         "meta event 0x2f with length 1, not 0, at offset 0x17"},
        {"a tempo of four bytes", File({Cat({{0x00, 0xFF, 0x51, 0x04, 0, 7, 0xA1, 0x20}, kEot})}),
         "meta event 0x51 with length 4, not 3"},
        {"a time signature of three bytes", File({Cat({{0x00, 0xFF, 0x58, 0x03, 4, 2, 24}, kEot})}),
         "meta event 0x58 with length 3, not 4"},
        {"a key signature of one byte", File({Cat({{0x00, 0xFF, 0x59, 0x01, 0}, kEot})}),
         "meta event 0x59 with length 1, not 2"},
        {"a meta type with its top bit set", File({Cat({{0x00, 0xFF, 0x81, 0x00}, kEot})}),
         "meta type 0x81 not below 0x80"},
        {"a meta event past the end of the chunk", File({{0x00, 0xFF, 0x03, 0x09, 'a', 'b'}}),
         "meta event at offset 0x17 runs past the end of the chunk"},
        {"a sysex event past the end of the chunk", File({{0x00, 0xF0, 0x05, 0x41, 0xF7}}),
         "sysex event at offset 0x17 runs past the end of the chunk"},
        {"a delta time padded with 0x80", File({Cat({{0x80, 0x00, 0xC0, 5}, kEot})}),
         "delta time not in its shortest form at offset 0x16"},
        {"a meta length padded with 0x80", File({{0x00, 0xFF, 0x2F, 0x80, 0x00}}),
         "meta length not in its shortest form at offset 0x19"},
        {"a sysex length padded with 0x80", File({Cat({{0x00, 0xF0, 0x80, 0x01, 0xF7}, kEot})}),
         "sysex length not in its shortest form at offset 0x18"},
        {"a sysex event of F7 alone", File({Cat({{0x00, 0xF0, 0x01, 0xF7}, kEot})}), ""},
        {"a sysex payload with a byte of 0x90",
         File({Cat({{0x00, 0xF0, 0x04, 0x43, 0x90, 0x10, 0xF7}, kEot})}),
         "sysex data byte 0x90 not below 0x80 at offset 0x1a"},
        {"a sysex payload with an F7 inside",
         File({Cat({{0x00, 0xF0, 0x03, 0x41, 0xF7, 0xF7}, kEot})}),
         "sysex data byte 0xf7 not below 0x80 at offset 0x1a"},
        {"a sysex payload with an F0 inside",
         File({Cat({{0x00, 0xF0, 0x03, 0xF0, 0x41, 0xF7}, kEot})}),
         "sysex data byte 0xf0 not below 0x80 at offset 0x19"},
        {"a sysex event without its F7", File({Cat({{0x00, 0xF0, 0x02, 0x41, 0x10}, kEot})}),
         "sysex event at offset 0x17 does not end with F7"},
        {"a sysex event of length 0", File({Cat({{0x00, 0xF0, 0x00}, kEot})}),
         "sysex event at offset 0x17 does not end with F7"},
        {"an escape event", File({Cat({{0x00, 0xF7, 0x01, 0xF8}, kEot})}),
         "escape event F7 at offset 0x17, which vok never writes"},
        {"a delta time of five bytes", File({Cat({{0x81, 0x81, 0x81, 0x81, 0x01, 0xC0, 5}, kEot})}),
         "delta time longer than 4 bytes"},
        {"a delta time cut by the end of the chunk", File({Cat({kEot, {0x81}})}),
         "event after the end of track"},
        {"a delta time without its event", File({{0x00}}),
         "delta time without an event at offset 0x17"},
        {"a data byte with no status before it", File({Cat({{0x00, 0x3C, 0x40}, kEot})}),
         "data byte 0x3c where a status byte is needed at offset 0x17"},
        {"running status after a meta event",
         File({Cat({{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x03, 0x00, 0x00, 61, 100}, kEot})}),
         "data byte 0x3d where a status byte is needed"},
        {"running status after a sysex event",
         File({Cat({{0x00, 0xC0, 5, 0x00, 0xF0, 0x01, 0xF7, 0x00, 6}, kEot})}),
         "data byte 0x6 where a status byte is needed"},
        {"a data byte of 0x80", File({Cat({{0x00, 0x90, 60, 0x80}, kEot})}),
         "data byte 0x80 not below 0x80 at offset 0x19"},
        {"a program change cut short", File({{0x00, 0xC0}}),
         "channel event cut short by the end of the chunk"},
        {"a system common status", File({Cat({{0x00, 0xF2, 0, 0}, kEot})}),
         "status 0xf2 is not allowed in a file"},
        {"a real-time status", File({Cat({{0x00, 0xF8}, kEot})}), "status 0xf8 is not allowed"},
    };
    for (const Case &c : cases) {
        const std::string fault = CheckSmf(c.file);
        // Valid files need a branch of their own: every string starts with the empty one, so the
        // prefix test below would pass whatever fault was reported.
        if (c.fault.empty()) {
            EXPECT_EQ(fault, "") << c.name;
        } else {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test; a message found elsewhere or not at all gives npos.
            EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.name << ": got \"" << fault << "\"";
        }
    }
}

}  // namespace
