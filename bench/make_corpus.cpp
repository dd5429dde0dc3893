// Writes the work files that bench/run.sh measures vok on, and reads back
// the one figure of a work file that the memory bound needs:
//
//   make_corpus big FILE TRACKS        TRACKS tracks of 65535 events each,
//                                      mostly notes and controllers, in time
//                                      order
//   make_corpus block FILE ORDER       one event block of 65535 events in
//                                      ORDER "rising" or "falling" time order;
//                                      both orders hold the same events
//   make_corpus small DIR COUNT        COUNT everyday songs of a few KB each
//                                      (song00000.wrk ...), with a tempo map,
//                                      sysex banks, patches and offsets
//   make_corpus largest FILE           prints the bytes of the largest event
//                                      block's event records (8 per event)
//
// A fixed seed makes every run write the same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "rng.h"
#include "wrk_builder.h"

namespace {

constexpr uint32_t kBlockEvents = 65535;  // the most an event block holds

std::vector<uint8_t> SysexMessage(Rng &r) {
    std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x42, 0x12};
    for (uint32_t n = r.Between(3, 60); n > 0; --n) m.push_back(r.Data());
    m.push_back(0xF7);
    return m;
}

// One event of a recorded track at time t on channel ch: 70% notes, 15%
// controllers, then bends, pressure, program changes and now and then a
// bank event when the song has banks.
WrkEv RandomEvent(Rng &r, uint32_t t, uint8_t ch, int banks, uint16_t maxDuration) {
    const uint32_t kind = r.Below(100);
    if (kind < 70)
        return {t, static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(r.Between(28, 100)),
                static_cast<uint8_t>(r.Between(20, 127)),
                static_cast<uint16_t>(r.Between(1, maxDuration))};
    if (kind < 85) return {t, static_cast<uint8_t>(0xB0 | ch), r.Data(), r.Data(), 0};
    if (kind < 92) return {t, static_cast<uint8_t>(0xE0 | ch), r.Data(), r.Data(), 0};
    if (kind < 95) return {t, static_cast<uint8_t>(0xD0 | ch), r.Data(), 0, 0};
    if (kind < 97) return {t, static_cast<uint8_t>(0xA0 | ch), r.Data(), r.Data(), 0};
    if (kind < 99 || banks == 0) return {t, static_cast<uint8_t>(0xC0 | ch), r.Data(), 0, 0};
    return {t, 0xF0, static_cast<uint8_t>(r.Below(static_cast<uint32_t>(banks))), 0, 0};
}

// A track of `count` events as a recording leaves them: in time order, a few
// ticks apart, with notes of up to two beats.
std::vector<WrkEv> RecordedTrack(Rng &r, uint32_t count, uint8_t ch, int banks, int16_t tb) {
    std::vector<WrkEv> events;
    events.reserve(count);
    uint32_t t = r.Below(static_cast<uint32_t>(4 * tb));
    for (uint32_t e = 0; e < count; ++e) {
        t += r.Below(static_cast<uint32_t>(tb / 8 + 1));
        events.push_back(RandomEvent(r, t, ch, banks, static_cast<uint16_t>(2 * tb)));
    }
    return events;
}

std::vector<uint8_t> BigSong(Rng &r, int tracks) {
    WrkBuilder w(480);
    w.Tempo({{0, 12000}, {480 * 64, 12600}, {480 * 128, 11400}});
    w.Sysex(0, 1, "Init", SysexMessage(r));
    for (int i = 0; i < tracks; ++i)
        w.TrackPatch(static_cast<int16_t>(i), static_cast<int16_t>(i % 127 + 1));
    for (int i = 0; i < tracks; ++i) {
        const uint8_t ch = static_cast<uint8_t>(i % 16);
        w.Track(static_cast<int16_t>(i), "Long " + std::to_string(i + 1), "Piano", ch);
        w.Events(static_cast<int16_t>(i), RecordedTrack(r, kBlockEvents, ch, 1, 480));
    }
    w.End();
    return w.bytes;
}

// One block of 65535 events 8 ticks apart; "falling" stores the very same
// events last to first, so that only the order differs.
std::vector<uint8_t> OneBlock(Rng &r, bool falling) {
    WrkBuilder w(480);
    w.Track(0, "Block", "", 0);
    std::vector<WrkEv> events(kBlockEvents);
    for (uint32_t e = 0; e < kBlockEvents; ++e) events[e] = RandomEvent(r, e * 8, 0, 0, 240);
    if (falling) std::vector<WrkEv>(events.rbegin(), events.rend()).swap(events);
    w.Events(0, events);
    w.End();
    return w.bytes;
}

// An everyday song of a few KB: two to six tracks of 40 to 200 events.
std::vector<uint8_t> SmallSong(Rng &r) {
    static const int16_t kTimeBases[] = {96, 120, 192, 240, 480};
    const int16_t tb = kTimeBases[r.Below(5)];
    WrkBuilder w(tb);

    std::vector<WrkTempo> tempos;
    int32_t at = 0;
    for (uint32_t n = r.Between(1, 4); n > 0; --n) {
        tempos.push_back({at, static_cast<int16_t>(r.Between(6000, 18000))});
        at += static_cast<int32_t>(r.Between(4, 32) * 4 * tb);
    }
    w.Tempo(tempos);

    const int banks = static_cast<int>(r.Below(3));
    for (int b = 0; b < banks; ++b)
        w.Sysex(static_cast<uint8_t>(b), b == 0 ? 1 : 0, "Bank " + std::to_string(b),
                SysexMessage(r));

    const int tracks = static_cast<int>(r.Between(2, 6));
    for (int i = 0; i < tracks; ++i) {
        if (r.Below(4) != 0)
            w.TrackPatch(static_cast<int16_t>(i), static_cast<int16_t>(r.Between(1, 127)));
        if (r.Below(5) == 0)
            w.TrackOffset(static_cast<int16_t>(i), static_cast<int16_t>(r.Between(0, 120)) - 60);
    }
    for (int i = 0; i < tracks; ++i) {
        const uint8_t ch = static_cast<uint8_t>(i % 16);
        w.Track(static_cast<int16_t>(i), "Track " + std::to_string(i + 1),
                r.Below(2) ? "Instrument" : "", ch, static_cast<int8_t>(r.Below(3) == 0 ? 12 : 0),
                static_cast<int8_t>(r.Below(3) == 0 ? -5 : 0));
        std::vector<WrkEv> events = RecordedTrack(r, r.Between(40, 200), ch, banks, tb);
        // A recording is nearly in time order: now and then an event lands
        // a little before the one stored ahead of it.
        for (WrkEv &e : events)
            if (r.Below(20) == 0 && e.time > 10) e.time -= r.Between(1, 10);
        w.Events(static_cast<int16_t>(i), events);
    }
    w.End();
    return w.bytes;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "make_corpus: %s: cannot write\n", path.c_str());
    return ok;
}

bool MakeDir(const std::string &path) {
    if (mkdir(path.c_str(), 0755) == 0) return true;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    std::perror(path.c_str());
    return false;
}

// Walks the blocks of a well-formed work file and returns the event count
// of its largest event block, or -1 when the file cannot be read.
long LargestBlock(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::perror(path.c_str());
        return -1;
    }
    long largest = 0;
    if (std::fseek(f, 112, SEEK_SET) != 0) largest = -1;
    uint8_t head[9];
    while (largest >= 0 && std::fread(head, 1, 5, f) == 5 && head[0] != 255) {
        const long size = static_cast<long>(static_cast<uint32_t>(head[1]) | (head[2] << 8) |
                                            (head[3] << 16) | (static_cast<uint32_t>(head[4]) << 24));
        long body = size;
        if (head[0] == 2 && size >= 4 && std::fread(head + 5, 1, 4, f) == 4) {
            const long events = head[7] | (head[8] << 8);
            if (events > largest) largest = events;
            body -= 4;
        }
        if (std::fseek(f, body, SEEK_CUR) != 0) break;
    }
    std::fclose(f);
    return largest;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: make_corpus big FILE TRACKS\n"
                 "       make_corpus block FILE rising|falling\n"
                 "       make_corpus small DIR COUNT\n"
                 "       make_corpus largest FILE\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    const std::string path = argv[2];
    Rng r{20240101};
    if (mode == "largest" && argc == 3) {
        const long events = LargestBlock(path);
        if (events < 0) return 1;
        std::printf("%ld\n", events * 8);
        return 0;
    }
    if (argc != 4) return Usage();
    const std::string arg = argv[3];
    if (mode == "big") {
        const long tracks = std::strtol(arg.c_str(), nullptr, 10);
        if (tracks < 1 || tracks > 32766) return Usage();  // the most vok converts
        return WriteFile(path, BigSong(r, static_cast<int>(tracks))) ? 0 : 1;
    }
    if (mode == "block") {
        if (arg != "rising" && arg != "falling") return Usage();
        return WriteFile(path, OneBlock(r, arg == "falling")) ? 0 : 1;
    }
    if (mode == "small") {
        const long count = std::strtol(arg.c_str(), nullptr, 10);
        if (count < 0 || !MakeDir(path)) return Usage();
        char name[32];
        for (long i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "/song%05ld.wrk", i);
            if (!WriteFile(path + name, SmallSong(r))) return 1;
        }
        return 0;
    }
    return Usage();
}
