// Writes a corpus of work files for measuring vok:
//
//   make_corpus DIR [SMALL [HUGE]]
//
// DIR/small/ gets SMALL songs of everyday size (default 2000): a few to a
// dozen and a half tracks of a few hundred events each, mostly notes with
// controllers, bends and pressure, nearly in time order as a recording
// leaves them, a tempo map and some sysex banks. DIR/huge/ gets HUGE files
// (default 3) of eight tracks with 65535 events each, the most an event
// block can hold, half of them in falling time order, which is the worst
// case for keeping the events in time order. A fixed seed makes every run
// write the same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "wrk_builder.h"

namespace {

// splitmix64: small, fast and the same on every platform.
struct Rng {
    uint64_t state;
    uint32_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
    uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
    uint8_t Data() { return static_cast<uint8_t>(Below(128)); }
};

std::vector<uint8_t> SysexMessage(Rng &r) {
    std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x42, 0x12};
    for (uint32_t n = r.Between(3, 60); n > 0; --n) m.push_back(r.Data());
    m.push_back(0xF7);
    return m;
}

// One event of a recorded track at time t on channel ch.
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

std::vector<uint8_t> SmallSong(Rng &r) {
    static const int16_t kTimeBases[] = {96, 120, 192, 240, 480};
    const int16_t tb = kTimeBases[r.Below(5)];
    WrkBuilder w(tb);

    std::vector<WrkTempo> tempos;
    int32_t at = 0;
    for (uint32_t n = r.Between(1, 8); n > 0; --n) {
        tempos.push_back({at, static_cast<int16_t>(r.Between(6000, 18000))});
        at += static_cast<int32_t>(r.Between(4, 32) * 4 * tb);
    }
    w.Tempo(tempos);

    const int banks = static_cast<int>(r.Below(5));
    for (int b = 0; b < banks; ++b) {
        std::vector<uint8_t> data;
        for (uint32_t m = r.Between(1, 3); m > 0; --m) {
            std::vector<uint8_t> msg = SysexMessage(r);
            data.insert(data.end(), msg.begin(), msg.end());
        }
        w.Sysex(static_cast<uint8_t>(b), b == 0 ? 1 : 0, "Bank " + std::to_string(b), data);
    }

    const int tracks = static_cast<int>(r.Between(3, 16));
    for (int i = 0; i < tracks; ++i) {
        if (r.Below(4) != 0) w.TrackPatch(static_cast<int16_t>(i), static_cast<int16_t>(r.Between(1, 127)));
        if (r.Below(5) == 0)
            w.TrackOffset(static_cast<int16_t>(i), static_cast<int16_t>(r.Between(0, 120)) - 60);
    }
    for (int i = 0; i < tracks; ++i) {
        const uint8_t ch = static_cast<uint8_t>(i % 16);
        w.Track(static_cast<int16_t>(i), "Track " + std::to_string(i + 1),
                r.Below(2) ? "Instrument" : "", ch, static_cast<int8_t>(r.Below(3) == 0 ? 12 : 0),
                static_cast<int8_t>(r.Below(3) == 0 ? -5 : 0));
        std::vector<WrkEv> events;
        const uint32_t count = r.Below(8) == 0 ? r.Between(1000, 2500) : r.Between(30, 600);
        uint32_t t = r.Below(static_cast<uint32_t>(4 * tb));
        for (uint32_t e = 0; e < count; ++e) {
            t += r.Below(static_cast<uint32_t>(tb / 2 + 1));
            // A recording is nearly in time order: now and then an event
            // lands a little before the one stored ahead of it.
            uint32_t et = (r.Below(20) == 0 && t > 10) ? t - r.Between(1, 10) : t;
            events.push_back(RandomEvent(r, et, ch, banks, static_cast<uint16_t>(2 * tb)));
        }
        w.Events(static_cast<int16_t>(i), events);
    }
    w.End();
    return w.bytes;
}

std::vector<uint8_t> HugeSong(Rng &r) {
    WrkBuilder w(480);
    w.Tempo({{0, 12000}, {480 * 64, 12600}, {480 * 128, 11400}});
    w.Sysex(0, 1, "Init", SysexMessage(r));
    for (int i = 0; i < 8; ++i) {
        const uint8_t ch = static_cast<uint8_t>(i);
        w.TrackPatch(static_cast<int16_t>(i), static_cast<int16_t>(i * 8 + 1));
        w.Track(static_cast<int16_t>(i), "Long " + std::to_string(i + 1), "", ch);
        std::vector<WrkEv> events(65535);
        const bool falling = i % 2 == 0;
        for (uint32_t e = 0; e < events.size(); ++e) {
            const uint32_t step = falling ? static_cast<uint32_t>(events.size()) - 1 - e : e;
            events[e] = RandomEvent(r, step * 8, ch, 1, 240);
        }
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: make_corpus DIR [SMALL [HUGE]]\n");
        return 1;
    }
    const std::string dir = argv[1];
    const long small = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    const long huge = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 3;
    if (small < 0 || huge < 0) {
        std::fprintf(stderr, "make_corpus: counts must not be negative\n");
        return 1;
    }
    if (!MakeDir(dir) || !MakeDir(dir + "/small") || !MakeDir(dir + "/huge")) return 1;

    Rng r{20240101};
    char name[64];
    for (long i = 0; i < small; ++i) {
        std::snprintf(name, sizeof name, "/small/song%05ld.wrk", i);
        if (!WriteFile(dir + name, SmallSong(r))) return 1;
    }
    for (long i = 0; i < huge; ++i) {
        std::snprintf(name, sizeof name, "/huge/huge%02ld.wrk", i);
        if (!WriteFile(dir + name, HugeSong(r))) return 1;
    }
    return 0;
}
