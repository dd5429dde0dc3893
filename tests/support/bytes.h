// Byte strings for tests: Cat({a, b, c}) joins them, Text("MTrk") spells one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A 32-bit number, most significant byte first, as MIDI files hold it.
inline Bytes Be32(uint32_t n) {
    return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}
