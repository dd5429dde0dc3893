// The escapes of names and bytes.
#include "wrk/escape.h"

#include <cstdint>
#include <cstdio>

namespace {

// Bytes in quotes: printable ASCII as it is, a quote or a backslash after a
// backslash, every other byte through `escape` (a printf format of it).
std::string Quoted(const std::string &bytes, const char *escape) {
    std::string s = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, escape, c);
            s += hex;
        }
    }
    return s + "\"";
}

}  // namespace

// A name in the text listing; bytes outside printable ASCII as \xHH.
std::string TextName(const std::string &name) { return Quoted(name, "\\x%02x"); }

// A JSON string; every byte b outside printable ASCII as \u00bb, so that
// the string is always valid UTF-8 and its code points are the bytes.
std::string JsonString(const std::string &bytes) { return Quoted(bytes, "\\u%04x"); }

size_t Utf8Length(const std::string &s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsUtf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A file name in JSON: a name that is UTF-8 as its text, with only what
// JSON requires escaped; any other name byte by byte, as a name is.
std::string JsonFileName(const std::string &name) {
    if (!IsUtf8(name)) return JsonString(name);
    std::string s = "\"";
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

// A file name in JSON as bytes: two hex digits for each, for a name that
// the "file" field cannot give back.
std::string HexBytes(const std::string &name) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "\"";
    for (unsigned char c : name) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s + "\"";
}

void AppendShownName(std::string &out, const char *name, size_t length) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    // Most names are printable ASCII, which needs no closer look.
    size_t i = 0;
    while (i < length && p[i] >= 0x20 && p[i] < 0x7F) ++i;
    out.append(name, i);
    if (i == length) return;
    const std::string rest(name + i, length - i);
    for (size_t k = 0; k < rest.size();) {
        const unsigned char c = static_cast<unsigned char>(rest[k]);
        const size_t n = Utf8Length(rest, k);
        const bool control = n == 1 ? (c < 0x20 || c == 0x7F)
                             : n == 2 ? c == 0xC2 && static_cast<unsigned char>(rest[k + 1]) < 0xA0
                                      : n == 0 && c >= 0x80 && c < 0xA0;
        const size_t bytes = n > 0 ? n : 1;
        if (!control) {
            out.append(rest, k, bytes);
        } else {
            for (size_t b = 0; b < bytes; ++b) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(rest[k + b]));
                out += hex;
            }
        }
        k += bytes;
    }
}

std::string ShownName(const std::string &name) {
    std::string s;
    s.reserve(name.size());
    AppendShownName(s, name.data(), name.size());
    return s;
}
