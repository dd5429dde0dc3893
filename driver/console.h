// What the user sees: messages on standard error, and the terminal that
// shows the progress marks.
#pragma once

// Opens the controlling terminal for progress marks, if the process has one.
void OpenConsole();
// One message on standard error, after whatever standard output holds, so
// that both read in order on a screen.
void Message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
