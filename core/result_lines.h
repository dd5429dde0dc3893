// The words of a result (result_lines.cpp); ResultLines itself is declared
// in vok/core.h.
//
//   MendedWords     what a conversion says of a sysex bank it mended
//   LimitText       an output limit as the messages name it
#pragma once

#include <cstdint>
#include <string>

#include "smf/syx.h"

// "sysex bank 3 mended: 2 bytes above 7F inside messages lost bit 7".
std::string MendedWords(uint8_t bank, const SyxMending &m);
// "4 GiB", "512 MiB", "1000 bytes".
std::string LimitText(uint64_t limit);
