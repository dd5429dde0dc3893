// The words of the core's messages: printf into a string, and the plural
// of a count. The bottom floor: it includes nothing of the project.
//
//   Format, FormatArgs  printf into a string
//   Plural              "s" after a count other than 1
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "text/printf_format.h"

// printf into a string (of any length).
std::string Format(const char *fmt, ...) VOK_PRINTF_FORMAT(1, 2);
// The same for arguments already gathered.
std::string FormatArgs(const char *fmt, va_list args);
// "s" after a count other than 1, for the words of messages: "1 byte", "2 bytes".
const char *Plural(size_t n);
