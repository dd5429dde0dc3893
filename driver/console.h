// What the user sees: the progress lines on standard output, with the marks
// when a person watches them on a terminal, and the messages on standard
// error, all written through the run's Os.
//
//   Console          the record of the run's standard output and error
//   PrepareStreams   the standard streams made ready for the run
//   OpenConsole, ConsoleProgress, EndOfFileLines
//                    the progress marks, and standard output in blocks
//   Say, SayLine, SayBytes
//                    text on standard output
//   Message          a message on standard error
//   StdoutError      what became of the writes to standard output
//   ConsoleLine, ShowKept
//                    what a file's conversion says while it waits for its
//                    turn, kept and shown in match order
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os.h"
#include "vok/core.h"

// The compiler checks the formats of Say and Message as printf's. The build
// names the printf family the program is compiled against in
// VOK_PRINTF_STYLE when it is not the C library's default one (the Windows
// build uses the GNU-compatible printf, and says gnu_printf).
#ifndef VOK_PRINTF_STYLE
#define VOK_PRINTF_STYLE printf
#endif
#define VOK_PRINTF_FORMAT(fmt, first) __attribute__((format(VOK_PRINTF_STYLE, fmt, first)))

// When standard output is no terminal, its lines are held and go out
// whole: every write ends at a line end and takes at most kWriteMost bytes
// (a line longer than that alone), so that several runs writing to one
// file or pipe interleave whole lines only; a write of up to PIPE_BUF bytes
// (4096 on Linux, at least 512 anywhere) is never split by a pipe. They go
// when kHold bytes are held, before every message on standard error, at the
// end of the run, and when a file's lines end a second or more after the
// last write: a log that someone watches is at most a second and one song
// behind.
constexpr size_t kWriteMost = 4096;
constexpr size_t kHold = 64 * 1024;

// One thing a file's conversion told the console, kept while other files
// come before it (several files are converted at once): a text on standard
// output, a message on standard error, or `marks` progress marks.
struct ConsoleLine {
    enum Kind { Text, Message, Marks, EndOfFile } kind;
    std::string text;
    size_t marks = 0;
};

struct Console {
    explicit Console(const Os &o) : os(&o) {}
    // Where a console that stands for the run's, for one file converted
    // beside others, keeps what it is told (ShowKept shows it), or null for
    // the run's own console, which shows it at once.
    std::vector<ConsoleLine> *kept = nullptr;
    const Os *os;
    bool lineOpen = false;  // the last text on standard output did not end a line
    int stdoutError = 0;    // the code of the first failed write to standard output
    bool marks = false;     // standard output is a terminal that shows the marks
    bool holding = false;   // its lines are held (it is no terminal)
    size_t heldBytes = 0;   // bytes in `held`
    size_t heldWhole = 0;   // of them, the whole lines: up to the last line end
    uint64_t lastWrite = 0; // when the held lines last went out, in the Os's milliseconds
    char held[kHold];
};

// Makes standard output and standard error unbuffered, so that their texts
// and the marks reach the screen in order and a failed write is seen where
// it happens (a conversion then holds the lines of standard output when it
// is no terminal: OpenConsole); each text goes out in one write, so that a
// console gets every character whole.
void PrepareStreams();
// Shows the progress marks on standard output when it is a terminal. When
// it is not, its lines are held and go out whole, many in one write (see
// kWriteMost); a failed write is then seen when the lines go, and
// remembered as any other.
void OpenConsole(Console &c);
// The lines of one file are complete: held, they go out now when a second
// has passed since the last write, so that a file or pipe that someone
// watches keeps up with the run.
void EndOfFileLines(Console &c);
// The ProgressMark that shows one WHITE CIRCLE on standard output per track
// chunk after the conductor track, never in the output file; nothing when
// standard output is no terminal.
ProgressMark ConsoleProgress(Console &c);
// Text on standard output. A failed write is remembered (StdoutError) and
// the run goes on. A text that does not end in a line end leaves its line
// open, for the marks and for Message to end.
void Say(Console &c, const char *fmt, ...) VOK_PRINTF_FORMAT(2, 3);
// A line of a file, as Say would put it: `a`, the file's name as every line
// shows it (ShownName), then `b`; it needs no formatting.
void SayLine(Console &c, const char *a, const std::string &name, const char *b);
// Raw bytes on standard output (a listing); false when they could not all
// be written, the failure remembered.
bool SayBytes(Console &c, const void *p, size_t n);
// One message on standard error, whole lines in one write. A progress line
// still open on standard output is ended first, and the lines held go out,
// so that both read in order on a screen and the message never joins that
// line when both streams go to one file. A message that needs no
// formatting, or fits 4 KB, takes no memory.
void Message(Console &c, const char *fmt, ...) VOK_PRINTF_FORMAT(2, 3);
// The code of the first write to standard output that failed, or 0. It
// also flushes and checks standard output once more.
int StdoutError(Console &c);
// Shows what a console that kept its lines was told, on `c`, as if it had
// been told so now.
void ShowKept(Console &c, const std::vector<ConsoleLine> &lines);
