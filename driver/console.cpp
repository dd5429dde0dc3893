#include "driver/console.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/platform.h"
#include "wrk/wrkfile.h"

namespace {

bool lineOpen = false;  // the last text on standard output did not end a line
int stdoutError = 0;    // errno of the first failed write to standard output
bool marks = false;     // standard output is a terminal that shows the marks
// Standard output goes out in blocks of kBlock bytes, at the latest a second
// after a file's lines end.
constexpr size_t kBlock = 64 * 1024;
bool blocks = false;
std::chrono::steady_clock::time_point lastBlock;

void NoteStdoutFailure() {
    if (stdoutError == 0) stdoutError = StreamWriteError();
}

void Flush() {
    errno = 0;
    if (std::fflush(stdout) != 0) NoteStdoutFailure();
}

// Standard output goes first so that the marks follow the "Writing" line.
// A mark that cannot be shown is no failure of the run.
void ShowMark(void *) {
    if (!marks) return;
    std::fflush(stdout);
    static const char mark[] = "\xE2\x97\x8B";
    std::fwrite(mark, 1, sizeof mark - 1, stdout);
    std::clearerr(stdout);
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
    static char block[kBlock];
    if (!marks && std::setvbuf(stdout, block, _IOFBF, kBlock) == 0) blocks = true;
}

void EndOfFileLines() {
    if (!blocks) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastBlock < std::chrono::seconds(1)) return;
    lastBlock = now;
    Flush();
}

ProgressMark ConsoleProgress() { return ProgressMark{nullptr, ShowMark}; }

namespace {

// What a text does to the line counts, whether it reached the screen or not.
void SayText(const char *text, size_t n) {
    if (n == 0) return;
    lineOpen = text[n - 1] != '\n';
    SayBytes(text, static_cast<unsigned long>(n));
    NoteOpenLine(lineOpen);
}

}  // namespace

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

void SayLine(const std::string &a, const std::string &b, const char *c) {
    std::string text;
    text.reserve(a.size() + b.size() + std::strlen(c));
    text.append(a).append(b).append(c);
    SayText(text.data(), text.size());
}

bool SayBytes(const void *p, unsigned long n) {
    if (n == 0) return true;
    errno = 0;
    if (std::fwrite(p, 1, n, stdout) == n) return true;
    NoteStdoutFailure();
    return false;
}

void Message(const char *fmt, ...) {
    if (lineOpen) Say("\n");
    // What standard output holds goes first, so that both streams read in
    // order when they go to one file.
    if (blocks) Flush();
    va_list args;
    va_start(args, fmt);
    const std::string text = FormatArgs(fmt, args);
    va_end(args);
    // In one write, so that a console gets every character whole.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int StdoutError() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStdoutFailure();
    return stdoutError;
}
