#include "driver/console.h"

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "driver/state.h"

namespace {

bool lineOpen = false;  // the last text on standard output did not end a line
int stdoutError = 0;    // errno of the first failed write to standard output
// Standard output goes out in blocks of kBlock bytes, at the latest a second
// after a file's lines end.
constexpr size_t kBlock = 64 * 1024;
bool blocks = false;
std::chrono::steady_clock::time_point lastBlock;

void NoteStdoutFailure() {
    if (stdoutError == 0) stdoutError = errno ? errno : EIO;
}

void Flush() {
    errno = 0;
    if (std::fflush(stdout) != 0) NoteStdoutFailure();
}

}  // namespace

bool PrepareStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is fd itself.
        int opened = open("/dev/null", O_RDONLY);
        if (opened != fd) return false;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}

void OpenConsole() {
    cs._console = isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
    // On a terminal every text shows at once, the marks in between; a file
    // or a pipe takes the lines of many files in one write.
    static char block[kBlock];
    if (cs._console < 0 && std::setvbuf(stdout, block, _IOFBF, kBlock) == 0) blocks = true;
}

void EndOfFileLines() {
    if (!blocks) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastBlock < std::chrono::seconds(1)) return;
    lastBlock = now;
    Flush();
}

void Say(const char *fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n <= 0) return;
    std::string large;
    const char *text = small;
    if (static_cast<size_t>(n) >= sizeof small) {
        large.resize(static_cast<size_t>(n) + 1);
        va_start(args, fmt);
        std::vsnprintf(&large[0], large.size(), fmt, args);
        va_end(args);
        text = large.c_str();
    }
    // What the text does to the line counts, whether it reached the screen
    // or not.
    lineOpen = text[n - 1] != '\n';
    SayBytes(text, static_cast<unsigned long>(n));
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
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

void StdoutFailed(int error) {
    if (stdoutError == 0) stdoutError = error;
}

int StdoutError() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStdoutFailure();
    return stdoutError;
}
