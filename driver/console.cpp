#include "driver/console.h"

#include <cstdarg>
#include <cstdio>

#include "driver/platform.h"

namespace {

// The terminal that shows progress marks, or kNoFile.
FileHandle console = kNoFile;

// Standard output goes first so that the marks follow the "Writing" line on
// the screen.
void ShowMark(void *) {
    if (console == kNoFile) return;
    std::fflush(stdout);
    static const char mark[] = "\xE2\x97\x8B";
    WriteTerminal(console, mark, sizeof mark - 1);
}

}  // namespace

void OpenConsole() { console = OpenTerminal(); }

ProgressMark ConsoleProgress() { return ProgressMark{nullptr, ShowMark}; }

void Message(const char *fmt, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}
