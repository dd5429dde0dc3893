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

#include "state/io.h"
#include "state/printf_format.h"

// Gives the process a standard input, output and error: a stream that is
// closed at start is opened on the null device for reading only, so that no
// file vok opens can take its number and a write to it fails as it should.
// Makes standard output and standard error unbuffered, so that their texts
// and the marks reach the screen in order and a failed write is seen where
// it happens (a conversion then writes standard output in blocks when it is
// no terminal: OpenConsole); each text goes out in one write, so that a
// console gets every character whole. False when even the null device
// cannot be opened.
bool PrepareStreams();
// Shows the progress marks on standard output when it is a terminal. When
// it is not, its texts go out in blocks (see EndOfFileLines); a failed write
// is then seen when a block goes, and remembered as any other.
void OpenConsole();
// The lines of one file are complete: in blocks, they go out now when a
// second has passed since the last block went, so that a file or pipe that
// someone watches keeps up with the run.
void EndOfFileLines();
// The ProgressMark that shows one WHITE CIRCLE on standard output per track
// chunk after the conductor track, never in the output file; nothing when
// standard output is no terminal.
ProgressMark ConsoleProgress();
// Text on standard output. A failed write is remembered (StdoutError) and
// the run goes on. A text that does not end in a line end leaves its line
// open, for the marks and for Message to end.
void Say(const char *fmt, ...) VOK_PRINTF_FORMAT(1, 2);
// The three parts of a text, one after the other, as Say would put it:
// for the lines of every file, which need no formatting.
void SayLine(const std::string &a, const std::string &b, const char *c);
// Raw bytes on standard output (a listing); false when they could not all
// be written, the failure remembered.
bool SayBytes(const void *p, unsigned long n);
// One message on standard error. A progress line still open on standard
// output is ended first, so that both read in order on a screen and the
// message never joins that line when both streams go to one file.
void Message(const char *fmt, ...) VOK_PRINTF_FORMAT(1, 2);
// The errno of the first write to standard output that failed, or 0. It
// also flushes and checks standard output once more.
int StdoutError();
