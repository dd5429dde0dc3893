#include "driver/console.h"

#include <cstdarg>
#include <cstdio>

void Message(const char *fmt, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fflush(stderr);
}
