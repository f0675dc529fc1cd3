// Formatted output of the DOS runtime, apart from the C names so that the Linux
// tests can compare it with the C library's.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats into `out` (`size` bytes with the NUL; the text is cut to fit) as vsnprintf
// does. Conversions: d i u x X o c s p f F % with the flags - 0 + space #, width and
// precision (also *), and the lengths hh h l z (long and size_t are 32 bits on DOS).
// %f is exact up to 60 fraction digits; more are zeros. Returns the length the whole
// text would have, or -1 for a conversion not understood (the text is cut there).
int format_text(char* out, size_t size, const char* format, va_list args);
