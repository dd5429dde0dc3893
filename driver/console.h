// What the user sees: the progress lines on standard output, with the marks
// when a person watches them on a terminal, and the messages on standard
// error.
//
//   PrepareStreams   the standard streams made ready for the run
//   OpenConsole, ConsoleProgress, EndOfFileLines
//                    the progress marks, and standard output in blocks
//   Say, SayLine, SayBytes
//                    text on standard output
//   Message          a message on standard error
//   StdoutError      what became of the writes to standard output
#pragma once

#include <string>

#include "vok/core.h"

// The compiler checks the formats of Say and Message as printf's. The build
// names the printf family the program is compiled against in
// VOK_PRINTF_STYLE when it is not the C library's default one (the Windows
// build uses the GNU-compatible printf, and says gnu_printf).
#ifndef VOK_PRINTF_STYLE
#define VOK_PRINTF_STYLE printf
#endif
#define VOK_PRINTF_FORMAT(fmt, first) __attribute__((format(VOK_PRINTF_STYLE, fmt, first)))

// Gives the process a standard input, output and error: a stream that is
// closed at start is opened on the null device for reading only, so that no
// file vok opens can take its number and a write to it fails as it should.
// Makes standard output and standard error unbuffered, so that their texts
// and the marks reach the screen in order and a failed write is seen where
// it happens (a conversion then holds the lines of standard output when it
// is no terminal: OpenConsole); each text goes out in one write, so that a
// console gets every character whole. False when even the null device
// cannot be opened.
bool PrepareStreams();
// Shows the progress marks on standard output when it is a terminal. When
// it is not, its lines are held and go out whole, many in one write: every
// write ends at a line end and takes at most 4096 bytes (a longer line
// alone), so that runs sharing one log file or pipe interleave whole lines
// only (see EndOfFileLines); a failed write is then seen when the lines go,
// and remembered as any other.
void OpenConsole();
// The lines of one file are complete: held, they go out now when a second
// has passed since the last write, so that a file or pipe that someone
// watches keeps up with the run.
void EndOfFileLines();
// The ProgressMark that shows one WHITE CIRCLE on standard output per track
// chunk after the conductor track, never in the output file; nothing when
// standard output is no terminal.
ProgressMark ConsoleProgress();
// Text on standard output. A failed write is remembered (StdoutError) and
// the run goes on. A text that does not end in a line end leaves its line
// open, for the marks and for Message to end.
void Say(const char *fmt, ...) VOK_PRINTF_FORMAT(1, 2);
// A line of a file, as Say would put it: `a`, the file's name as every line
// shows it (ShownName), then `c`; it needs no formatting.
void SayLine(const char *a, const std::string &name, const char *c);
// Raw bytes on standard output (a listing); false when they could not all
// be written, the failure remembered.
bool SayBytes(const void *p, unsigned long n);
// One message on standard error, whole lines in one write. A progress line
// still open on standard output is ended first, and the lines held go out,
// so that both read in order on a screen and the message never joins that
// line when both streams go to one file. A message that needs no
// formatting, or fits 4 KB, takes no memory.
void Message(const char *fmt, ...) VOK_PRINTF_FORMAT(1, 2);
// The errno of the first write to standard output that failed, or 0. It
// also flushes and checks standard output once more.
int StdoutError();
