// The formatting of the core's words.
#include "text/format.h"

#include <cstdio>

std::string FormatArgs(const char *fmt, va_list args) {
    // Most texts fit the first buffer; a longer one is formatted again, whole.
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    std::string text;
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

std::string Format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = FormatArgs(fmt, args);
    va_end(args);
    return text;
}

const char *Plural(size_t n) { return n == 1 ? "" : "s"; }
