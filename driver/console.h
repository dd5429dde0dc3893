// What the user sees: messages on standard error. The terminal that shows
// the progress marks is the platform's (driver/platform.h).
#pragma once

#include "driver/printf_format.h"

// One message on standard error, after whatever standard output holds, so
// that both read in order on a screen.
void Message(const char *fmt, ...) VOK_PRINTF_FORMAT(1, 2);
