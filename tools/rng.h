// A small random number generator (splitmix64) that gives the same numbers
// on every platform and every run, for the generated songs of the tests and
// the benchmark.
#pragma once

#include <cstdint>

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
    uint8_t Data() { return static_cast<uint8_t>(Below(128)); }  // a MIDI data byte
};
