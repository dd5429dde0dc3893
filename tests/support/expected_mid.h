// The bytes vok writes, built for a test to compare with, and the
// comparison that shows both sides when they differ.
//
//   ExpectedMid  the whole output for a conductor track and track chunks
//   SameBytes    EXPECT_TRUE(SameBytes(expected, actual)), with hex listings
//   HexDump      16 bytes a line, each line led by its offset
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"

// A hex listing, 16 bytes a line, each line starting with its offset.
inline std::string HexDump(const std::vector<uint8_t> &b) {
    std::string s;
    char buf[32];
    for (size_t i = 0; i < b.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof buf, "%s%06zx:", i ? "\n" : "", i);
            s += buf;
        }
        std::snprintf(buf, sizeof buf, " %02X", b[i]);
        s += buf;
    }
    return s.empty() ? "(empty)" : s;
}

// EXPECT_TRUE(SameBytes(expected, actual)): on a mismatch both sides are
// listed, with the first differing offset.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t> &expected,
                                            const std::vector<uint8_t> &actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    char at[32];
    std::snprintf(at, sizeof at, "0x%zx", i);
    return ::testing::AssertionFailure()
           << "bytes differ at offset " << at << " (expected " << expected.size()
           << " bytes, got " << actual.size() << ")\nexpected:\n"
           << HexDump(expected) << "\nactual:\n"
           << HexDump(actual);
}

// The text of the marker event in every conductor track.
inline const std::string kVokMaker = "Converted by vok from a WRK work file to SMF";

// The end of track, the whole data of a track chunk without names or events.
inline const std::vector<uint8_t> kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// The file vok writes: the header chunk, the conductor track (its fixed
// prologue, then `conductor`, then its end of track) and one chunk for each
// entry of `tracks`, which holds the bytes after that chunk's length field,
// end of track included.
inline std::vector<uint8_t> ExpectedMid(uint16_t division, const std::vector<uint8_t> &conductor = {},
                                        const std::vector<std::vector<uint8_t>> &tracks = {}) {
    const size_t count = tracks.size() + 1;
    std::vector<uint8_t> v = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, uint8_t(count >> 8),
                              uint8_t(count & 0xFF), uint8_t(division >> 8), uint8_t(division & 0xFF)};
    std::vector<uint8_t> c = {0x00, 0xFF, 0x59, 0x02, 0x00, 0x00,                    // key signature
                              0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,        // time signature
                              0x00, 0xFF, 0x06, uint8_t(kVokMaker.size())};          // marker
    c.insert(c.end(), kVokMaker.begin(), kVokMaker.end());
    c.insert(c.end(), conductor.begin(), conductor.end());
    c.insert(c.end(), kEndOfTrack.begin(), kEndOfTrack.end());
    auto chunk = [&](const std::vector<uint8_t> &data) {
        const Bytes head = Cat({Text("MTrk"), Be32(uint32_t(data.size()))});
        v.insert(v.end(), head.begin(), head.end());
        v.insert(v.end(), data.begin(), data.end());
    };
    chunk(c);
    for (const auto &t : tracks) chunk(t);
    return v;
}

