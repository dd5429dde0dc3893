#include "driver/console.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>

#include "driver/state.h"

void OpenConsole() { cs._console = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

void Message(const char *fmt, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}
