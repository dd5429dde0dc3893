#include "console.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "vok/core.h"

namespace {

bool lineOpen = false;  // the last text on standard output did not end a line
int stdoutError = 0;    // errno of the first failed write to standard output
bool marks = false;     // standard output is a terminal that shows the marks

// When standard output is no terminal, its lines are held and go out
// whole: every write ends at a line end and takes at most kWriteMost bytes
// (a line longer than that alone), so that several runs writing to one
// file or pipe interleave whole lines only; a write of up to PIPE_BUF bytes
// (4096 on Linux, at least 512 anywhere) is never split by a pipe. They go
// when that much is held, before every message on standard error, at the
// end of the run, and a second at the latest after a file's lines end.
constexpr size_t kWriteMost = 4096;
constexpr size_t kHold = 64 * 1024;
bool holding = false;
char held[kHold];
size_t heldBytes = 0;  // bytes in `held`
size_t heldWhole = 0;  // of them, the whole lines: up to the last line end
std::chrono::steady_clock::time_point lastWrite;

// printf into a string of any length.
std::string FormatArgs(const char *fmt, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

void NoteStdoutFailure() {
    if (stdoutError == 0) stdoutError = StreamWriteError();
}

// One write to standard output, which is unbuffered.
bool WriteOut(const char *p, size_t n) {
    if (n == 0) return true;
    errno = 0;
    if (std::fwrite(p, 1, n, stdout) == n) return true;
    NoteStdoutFailure();
    return false;
}

// Writes the whole lines held, in writes of at most kWriteMost bytes that
// end at a line end, and keeps the open line; with `all`, that line too.
void WriteHeld(bool all) {
    size_t done = 0;
    while (done < heldWhole) {
        size_t n = heldWhole - done;
        if (n > kWriteMost) {
            // The last line end within kWriteMost bytes, else the first.
            const char *p = held + done;
            size_t end = kWriteMost;
            while (end > 0 && p[end - 1] != '\n') --end;
            if (end == 0) end = static_cast<size_t>(
                              static_cast<const char *>(std::memchr(p, '\n', n)) - p) + 1;
            n = end;
        }
        WriteOut(held + done, n);
        done += n;
    }
    if (all) {
        WriteOut(held + done, heldBytes - done);
        done = heldBytes;
    }
    std::memmove(held, held + done, heldBytes - done);
    heldBytes -= done;
    heldWhole = 0;
    lastWrite = std::chrono::steady_clock::now();
}

// Holds a text; a text that cannot be held even then goes out at once.
void Hold(const char *text, size_t n) {
    if (heldBytes + n > kHold) WriteHeld(false);
    if (heldBytes + n > kHold) {
        WriteHeld(true);
        WriteOut(text, n);
        return;
    }
    std::memcpy(held + heldBytes, text, n);
    for (size_t i = n; i > 0; --i)
        if (text[i - 1] == '\n') {
            heldWhole = heldBytes + i;
            break;
        }
    heldBytes += n;
    if (heldWhole >= kWriteMost) WriteHeld(false);
}

// Standard output goes first so that the marks follow the "Writing" line.
// A mark that cannot be shown is no failure of the run.
void ShowMark(void *, uint64_t, uint64_t) {
    if (!marks) return;
    static const char mark[] = "\xE2\x97\x8B";
    std::fwrite(mark, 1, sizeof mark - 1, stdout);
    std::clearerr(stdout);
}

// What a text does to the line counts, whether it reached the screen or not.
void SayText(const char *text, size_t n) {
    if (n == 0) return;
    lineOpen = text[n - 1] != '\n';
    if (holding)
        Hold(text, n);
    else
        WriteOut(text, n);
    // Only a line that went out is left open when the run is ended: a held
    // one never goes.
    NoteOpenLine(lineOpen && !holding);
}

}  // namespace

bool PrepareStreams() {
    if (!PrepareStandardStreams()) return false;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void OpenConsole() {
    marks = StdoutIsTerminal();
    // On a terminal every text shows at once, the marks in between; a file
    // or a pipe takes the lines of many files in one write.
    holding = !marks;
    lastWrite = std::chrono::steady_clock::now();
}

void EndOfFileLines() {
    if (!holding || heldWhole == 0) return;
    if (std::chrono::steady_clock::now() - lastWrite < std::chrono::seconds(1)) return;
    WriteHeld(false);
}

ProgressMark ConsoleProgress() { return ProgressMark{nullptr, ShowMark}; }

void Say(const char *fmt, ...) {
    // A text with nothing to format, such as a line end, goes out as it is.
    if (std::strchr(fmt, '%') == nullptr) {
        SayText(fmt, std::strlen(fmt));
        return;
    }
    va_list args;
    va_start(args, fmt);
    const std::string text = FormatArgs(fmt, args);
    va_end(args);
    SayText(text.data(), text.size());
}

void SayLine(const char *a, const std::string &name, const char *c) {
    std::string text;
    const size_t na = std::strlen(a), nc = std::strlen(c);
    text.reserve(na + name.size() + nc);
    text.append(a, na);
    AppendShownName(text, name.data(), name.size());
    text.append(c, nc);
    SayText(text.data(), text.size());
}

bool SayBytes(const void *p, unsigned long n) {
    if (holding) WriteHeld(true);
    return WriteOut(static_cast<const char *>(p), n);
}

void Message(const char *fmt, ...) {
    if (lineOpen) SayText("\n", 1);
    // What standard output holds goes first, so that both streams read in
    // order when they go to one file.
    if (holding) WriteHeld(true);
    // In one write, so that a console gets every character whole and runs
    // that share a log interleave whole messages. A message with nothing to
    // format, or one that fits the buffer, needs no memory: it may say that
    // memory ran out.
    if (std::strchr(fmt, '%') == nullptr) {
        std::fwrite(fmt, 1, std::strlen(fmt), stderr);
        return;
    }
    static char text[4096];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
        va_end(again);
        std::fwrite(text, 1, static_cast<size_t>(n), stderr);
        return;
    }
    const std::string whole = FormatArgs(fmt, again);
    va_end(again);
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

int StdoutError() {
    if (holding) WriteHeld(true);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStdoutFailure();
    return stdoutError;
}
