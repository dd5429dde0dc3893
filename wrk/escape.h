// How names and bytes are written out: on every line of vok (ShownName,
// declared in vok/core.h) and in the listing's text and JSON.
//
//   Utf8Length, IsUtf8  the UTF-8 characters of a name
//   TextName       a name in the text listing: bytes outside printable ASCII
//                  as \xHH
//   JsonString     bytes as a JSON string: every byte outside printable ASCII
//                  as \u00HH
//   JsonFileName   a file name in JSON: a UTF-8 name as its text
//   HexBytes       a file name in JSON as two hex digits a byte
#pragma once

#include <cstddef>
#include <string>

#include "vok/core.h"

// The length of the UTF-8 character at s[i], or 0 when the bytes there are
// none (a stray byte, a character cut short, an overlong form, a surrogate
// or a code point above U+10FFFF).
size_t Utf8Length(const std::string &s, size_t i);
bool IsUtf8(const std::string &s);
std::string TextName(const std::string &name);
std::string JsonString(const std::string &bytes);
std::string JsonFileName(const std::string &name);
std::string HexBytes(const std::string &name);
