// What the user sees: messages on standard error, and the terminal that
// shows the progress marks.
//
//   OpenConsole      opens the controlling terminal for progress marks
//   ConsoleProgress  the ProgressMark that shows them there
//   Message          one message on standard error
#pragma once

#include "state/io.h"

// Opens the controlling terminal for progress marks, if the process has one.
void OpenConsole();
// One WHITE CIRCLE on the terminal per mark, never in the output or on
// standard output; nothing without a terminal.
ProgressMark ConsoleProgress();
// One message on standard error, after whatever standard output holds, so
// that both read in order on a screen.
void Message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
