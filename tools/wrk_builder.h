// Assembles work files block by block, so that a test or a generator reads
// like the file it makes:
//
//   WrkBuilder w(480);
//   w.Track(0, "Bass", "", 1).Events(0, {{0, 0x90, 36, 100, 240}}).End();
//   std::vector<uint8_t> file = w.bytes;
//
// Every number is appended little-endian, as work files store them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct WrkEv {
    uint32_t time;      // 24-bit absolute ticks
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint16_t duration;  // notes only
};

struct WrkTempo {
    int32_t time;
    int16_t tempo;  // beats per minute x 100
};

struct WrkBuilder {
    std::vector<uint8_t> bytes;

    // The 112-byte header record: time base and the three tempo ratios
    // (in 64ths) with the index of the one in force. Every other byte is 0,
    // the eight signature bytes at its start included: vok never reads them.
    explicit WrkBuilder(int16_t timeBase = 120, int8_t tempoOffsetNumber = 0,
                        int8_t ratio0 = 64, int8_t ratio1 = 64, int8_t ratio2 = 64) {
        bytes.assign(112, 0);
        bytes[16] = static_cast<uint8_t>(timeBase & 0xFF);
        bytes[17] = static_cast<uint8_t>((timeBase >> 8) & 0xFF);
        bytes[81] = static_cast<uint8_t>(tempoOffsetNumber);
        bytes[82] = static_cast<uint8_t>(ratio0);
        bytes[83] = static_cast<uint8_t>(ratio1);
        bytes[84] = static_cast<uint8_t>(ratio2);
    }

    static void Le16(std::vector<uint8_t> &v, int32_t x) {
        v.push_back(static_cast<uint8_t>(x & 0xFF));
        v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
    }
    static void Le32(std::vector<uint8_t> &v, int64_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>((x >> (8 * i)) & 0xFF));
    }
    static void Append(std::vector<uint8_t> &v, const std::string &s) {
        v.insert(v.end(), s.begin(), s.end());
    }

    // A block whose size field is the body's length.
    WrkBuilder &Block(uint8_t id, const std::vector<uint8_t> &body) {
        return RawBlock(id, static_cast<int32_t>(body.size()), body);
    }
    // A block with any size field, true or not.
    WrkBuilder &RawBlock(uint8_t id, int32_t size, const std::vector<uint8_t> &body) {
        bytes.push_back(id);
        Le32(bytes, size);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // Bytes as they stand, for damaged files.
    WrkBuilder &Raw(const std::vector<uint8_t> &b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }

    static std::vector<uint8_t> TrackBody(int16_t number, const std::string &name1,
                                          const std::string &name2, uint8_t channel,
                                          int8_t key = 0, int8_t vel = 0, uint8_t port = 0,
                                          uint8_t playSwitch = 0) {
        std::vector<uint8_t> b;
        Le16(b, number);
        b.push_back(static_cast<uint8_t>(name1.size()));
        Append(b, name1);
        b.push_back(static_cast<uint8_t>(name2.size()));
        Append(b, name2);
        b.push_back(channel);
        b.push_back(static_cast<uint8_t>(key));
        b.push_back(static_cast<uint8_t>(vel));
        b.push_back(port);
        b.push_back(playSwitch);
        return b;
    }
    // Track block (id 1). channel 255: events keep their own channels.
    WrkBuilder &Track(int16_t number, const std::string &name1, const std::string &name2,
                      uint8_t channel, int8_t key = 0, int8_t vel = 0, uint8_t port = 0,
                      uint8_t playSwitch = 0) {
        return Block(1, TrackBody(number, name1, name2, channel, key, vel, port, playSwitch));
    }

    static std::vector<uint8_t> EventsBody(int16_t track, const std::vector<WrkEv> &events) {
        std::vector<uint8_t> b;
        Le16(b, track);
        Le16(b, static_cast<int32_t>(events.size()));
        for (const WrkEv &e : events) {
            b.push_back(static_cast<uint8_t>(e.time & 0xFF));
            b.push_back(static_cast<uint8_t>((e.time >> 8) & 0xFF));
            b.push_back(static_cast<uint8_t>((e.time >> 16) & 0xFF));
            b.push_back(e.status);
            b.push_back(e.data1);
            b.push_back(e.data2);
            Le16(b, e.duration);
        }
        return b;
    }
    // Event block (id 2).
    WrkBuilder &Events(int16_t track, const std::vector<WrkEv> &events) {
        return Block(2, EventsBody(track, events));
    }

    // Sysex bank block (id 6).
    WrkBuilder &Sysex(uint8_t bank, uint8_t autoFlag, const std::string &name,
                      const std::vector<uint8_t> &data) {
        std::vector<uint8_t> b;
        b.push_back(bank);
        Le16(b, static_cast<int32_t>(data.size()));
        b.push_back(autoFlag);
        b.push_back(static_cast<uint8_t>(name.size()));
        Append(b, name);
        b.insert(b.end(), data.begin(), data.end());
        return Block(6, b);
    }

    // Track offset (id 9), track loop (id 12) and track patch (id 14) blocks.
    WrkBuilder &TrackOffset(int16_t track, int16_t offset) { return Pair(9, track, offset); }
    WrkBuilder &TrackLoop(int16_t unused, int16_t loop) { return Pair(12, unused, loop); }
    WrkBuilder &TrackPatch(int16_t track, int16_t patch) { return Pair(14, track, patch); }

    // Tempo map block (id 15): 18 bytes per entry.
    WrkBuilder &Tempo(const std::vector<WrkTempo> &entries) {
        std::vector<uint8_t> b;
        Le16(b, static_cast<int32_t>(entries.size()));
        for (const WrkTempo &t : entries) {
            Le32(b, t.time);
            Le32(b, 0);
            Le16(b, t.tempo);
            for (int i = 0; i < 8; ++i) b.push_back(0);
        }
        return Block(15, b);
    }

    // End block (id 255) with an empty body.
    WrkBuilder &End() { return Block(255, {}); }

private:
    WrkBuilder &Pair(uint8_t id, int16_t a, int16_t b) {
        std::vector<uint8_t> body;
        Le16(body, a);
        Le16(body, b);
        return Block(id, body);
    }
};
