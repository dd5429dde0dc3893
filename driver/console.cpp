#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "vok/core.h"

namespace {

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

void NoteStdoutFailure(Console &c, int error) {
    if (c.stdoutError == 0) c.stdoutError = error;
}

// One write to standard output, which is unbuffered.
bool WriteOut(Console &c, const char *p, size_t n) {
    if (n == 0) return true;
    const int error = c.os->writeStdout(c.os->context, p, n);
    if (error == 0) return true;
    NoteStdoutFailure(c, error);
    return false;
}

// Writes the whole lines held, in writes of at most kWriteMost bytes that
// end at a line end, and keeps the open line; with `all`, that line too.
void WriteHeld(Console &c, bool all) {
    char *held = c.held;
    size_t done = 0;
    while (done < c.heldWhole) {
        size_t n = c.heldWhole - done;
        if (n > kWriteMost) {
            // The last line end within kWriteMost bytes, else the first.
            const char *p = held + done;
            size_t end = kWriteMost;
            while (end > 0 && p[end - 1] != '\n') --end;
            if (end == 0) end = static_cast<size_t>(
                              static_cast<const char *>(std::memchr(p, '\n', n)) - p) + 1;
            n = end;
        }
        WriteOut(c, held + done, n);
        done += n;
    }
    if (all) {
        WriteOut(c, held + done, c.heldBytes - done);
        done = c.heldBytes;
    }
    std::memmove(held, held + done, c.heldBytes - done);
    c.heldBytes -= done;
    c.heldWhole = 0;
    c.lastWrite = c.os->clockMs(c.os->context);
}

// Holds a text; a text that cannot be held even then goes out at once.
void Hold(Console &c, const char *text, size_t n) {
    if (c.heldBytes + n > kHold) WriteHeld(c, false);
    if (c.heldBytes + n > kHold) {
        WriteHeld(c, true);
        WriteOut(c, text, n);
        return;
    }
    std::memcpy(c.held + c.heldBytes, text, n);
    for (size_t i = n; i > 0; --i)
        if (text[i - 1] == '\n') {
            c.heldWhole = c.heldBytes + i;
            break;
        }
    c.heldBytes += n;
    if (c.heldWhole >= kWriteMost) WriteHeld(c, false);
}

// Standard output goes first so that the marks follow the "Writing" line.
// A mark that cannot be shown is no failure of the run.
void ShowMark(void *context, uint64_t, uint64_t) {
    Console &c = *static_cast<Console *>(context);
    if (!c.marks) return;
    if (c.kept) {
        if (c.kept->empty() || c.kept->back().kind != ConsoleLine::Marks)
            c.kept->push_back(ConsoleLine{ConsoleLine::Marks, std::string(), 0});
        ++c.kept->back().marks;
        return;
    }
    static const char mark[] = "\xE2\x97\x8B";
    c.os->writeStdout(c.os->context, mark, sizeof mark - 1);
}

// What a text does to the line counts, whether it reached the screen or not.
void SayText(Console &c, const char *text, size_t n) {
    if (n == 0) return;
    if (c.kept) {
        c.kept->push_back(ConsoleLine{ConsoleLine::Text, std::string(text, n), 0});
        return;
    }
    c.lineOpen = text[n - 1] != '\n';
    if (c.holding)
        Hold(c, text, n);
    else
        WriteOut(c, text, n);
    // Only a line that went out is left open when the run is ended: a held
    // one never goes.
    c.os->noteOpenLine(c.os->context, c.lineOpen && !c.holding);
}

void WriteErr(Console &c, const char *text, size_t n) {
    c.os->writeStderr(c.os->context, text, n);
}

// A message, formatted.
void MessageText(Console &c, const char *text, size_t n) {
    if (c.kept) {
        c.kept->push_back(ConsoleLine{ConsoleLine::Message, std::string(text, n), 0});
        return;
    }
    if (c.lineOpen) SayText(c, "\n", 1);
    // What standard output holds goes first, so that both streams read in
    // order when they go to one file.
    if (c.holding) WriteHeld(c, true);
    WriteErr(c, text, n);
}

}  // namespace

void PrepareStreams() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void OpenConsole(Console &c) {
    c.marks = c.os->stdoutIsTerminal(c.os->context);
    // On a terminal every text shows at once, the marks in between; a file
    // or a pipe takes the lines of many files in one write.
    c.holding = !c.marks;
    c.lastWrite = c.os->clockMs(c.os->context);
}

void EndOfFileLines(Console &c) {
    if (c.kept) {
        c.kept->push_back(ConsoleLine{ConsoleLine::EndOfFile, std::string(), 0});
        return;
    }
    if (!c.holding || c.heldWhole == 0) return;
    if (c.os->clockMs(c.os->context) - c.lastWrite < 1000) return;
    WriteHeld(c, false);
}

ProgressMark ConsoleProgress(Console &c) { return ProgressMark{&c, ShowMark}; }

void Say(Console &c, const char *fmt, ...) {
    // A text with nothing to format, such as a line end, goes out as it is.
    if (std::strchr(fmt, '%') == nullptr) {
        SayText(c, fmt, std::strlen(fmt));
        return;
    }
    va_list args;
    va_start(args, fmt);
    const std::string text = FormatArgs(fmt, args);
    va_end(args);
    SayText(c, text.data(), text.size());
}

void SayLine(Console &c, const char *a, const std::string &name, const char *b) {
    std::string text;
    const size_t na = std::strlen(a), nb = std::strlen(b);
    text.reserve(na + name.size() + nb);
    text.append(a, na);
    AppendShownName(text, name.data(), name.size());
    text.append(b, nb);
    SayText(c, text.data(), text.size());
}

bool SayBytes(Console &c, const void *p, size_t n) {
    if (c.holding) WriteHeld(c, true);
    return WriteOut(c, static_cast<const char *>(p), n);
}

void Message(Console &c, const char *fmt, ...) {
    // In one write, so that a console gets every character whole and runs
    // that share a log interleave whole messages. A message with nothing to
    // format, or one that fits the buffer, needs no memory: it may say that
    // memory ran out.
    if (std::strchr(fmt, '%') == nullptr) {
        MessageText(c, fmt, std::strlen(fmt));
        return;
    }
    char text[4096];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
        va_end(again);
        MessageText(c, text, static_cast<size_t>(n));
        return;
    }
    const std::string whole = FormatArgs(fmt, again);
    va_end(again);
    MessageText(c, whole.data(), whole.size());
}

int StdoutError(Console &c) {
    if (c.holding) WriteHeld(c, true);
    if (const int error = c.os->flushStdout(c.os->context)) NoteStdoutFailure(c, error);
    return c.stdoutError;
}

void ShowKept(Console &c, const std::vector<ConsoleLine> &lines) {
    for (const ConsoleLine &l : lines) {
        switch (l.kind) {
        case ConsoleLine::Text:
            SayText(c, l.text.data(), l.text.size());
            break;
        case ConsoleLine::Message:
            MessageText(c, l.text.data(), l.text.size());
            break;
        case ConsoleLine::Marks:
            for (size_t i = 0; i < l.marks; ++i) ShowMark(&c, 0, 0);
            break;
        case ConsoleLine::EndOfFile:
            EndOfFileLines(c);
            break;
        }
    }
}
