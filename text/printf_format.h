// The compiler's check of printf-style format strings. The build names the
// printf family the program is compiled against in VOK_PRINTF_STYLE when it
// is not the C library's default one (the Windows build uses the
// GNU-compatible printf, and says gnu_printf).
#pragma once

#ifndef VOK_PRINTF_STYLE
#define VOK_PRINTF_STYLE printf
#endif
#define VOK_PRINTF_FORMAT(fmt, first) __attribute__((format(VOK_PRINTF_STYLE, fmt, first)))
